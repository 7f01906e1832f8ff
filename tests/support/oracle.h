// Test support: independent checks of the images we write (fsck.fat, mtools, 7-Zip) and host
// file helpers. POSIX only (runs Linux tools): link it from HOST_ONLY suites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

struct CommandResult {
    int exitCode = -1;  // -1 when the program could not be started or was killed
    std::string output; // stdout and stderr, interleaved
};

// Runs argv[0] (looked up in PATH) with the arguments; extraEnv entries are "NAME=value".
CommandResult RunCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {});

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
uint64_t FileSize(const std::string& path); // 0 when missing

// First entry of the partition table in sector 0 of an image file.
struct PartitionEntry {
    bool valid = false; // signature 0x55AA present and a non-zero type
    uint8_t bootIndicator = 0;
    uint8_t type = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    uint64_t tableOffset = 0;
    uint64_t offset() const { return tableOffset + uint64_t(firstSector) * 512; }
    uint64_t size() const { return uint64_t(sectorCount) * 512; }
};
// tableOffset: byte offset of the partition table sector (0, or the size of a loader area in
// front of the disk); offset() and size() then count from the start of the file.
PartitionEntry ReadFirstPartition(const std::string& image, uint64_t tableOffset = 0);

// Copies size bytes of image from byte offset into out; bytes past the image's end become zeros
// (the copy is cut or extended to exactly size bytes, as truncate -s does).
bool CopyPartition(const std::string& image, uint64_t offset, uint64_t size,
                   const std::string& out);

// fsck.fat -n -v -V on a zero-padded copy of the partition.
struct FsckReport {
    CommandResult run;
    std::vector<std::string> findings; // every line that is not fsck's own progress or geometry
    int fatBits = 0;                   // 12, 16, 32 from "2 FATs, N bit entries"
    uint32_t bytesPerCluster = 0;
    uint32_t dataClusters = 0;
    uint64_t totalSectors = 0;
    bool Clean() const { return run.exitCode == 0 && findings.empty(); }
    // True when fsck's only complaint is the boot-sector label of a FAT12/16 volume that was
    // formatted and never labelled ("No NAME" with no label entry in the root).
    bool OnlyUnlabelledFinding() const { return OnlyExpected(true, false); }
    // True when every finding is one of the allowed ones: the never-labelled FAT12/16 label
    // (neverLabelled), and the FAT32 FSInfo free count left "unknown" (0xFFFFFFFF), which fsck
    // reports as "Free cluster summary uninitialized (should be N)" with exit 0
    // (unknownFreeCount). With both false this is Clean().
    bool OnlyExpected(bool neverLabelled, bool unknownFreeCount) const;
    std::string Describe() const; // the findings and the exit code, for failure messages
};
FsckReport FsckPartition(const std::string& image, uint64_t offset, uint64_t size);
// Partition from the image's partition table (at tableOffset, see ReadFirstPartition).
FsckReport FsckImage(const std::string& image, uint64_t tableOffset = 0);

// minfo -i image@@offset (MTOOLS_SKIP_CHECK=1).
struct MinfoReport {
    CommandResult run;
    uint32_t sectorSize = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fats = 0;
    uint32_t rootEntries = 0;   // "max available root directory slots"
    uint64_t totalSectors = 0;  // small size or big size
    uint32_t sectorsPerFat = 0; // FAT12/16 "sectors per fat" or FAT32 "big size ... sectors"
    uint32_t media = 0;
    std::string diskType; // e.g. "FAT16   "
    std::string label;    // boot sector label field
};
MinfoReport Minfo(const std::string& image, uint64_t offset);

// mdir [-/] -a -i image@@offset <path>; path like "::/" or "::/dir".
CommandResult Mdir(const std::string& image, uint64_t offset, const std::string& path = "::/",
                   bool recursive = false);
// mcopy -s -n -i image@@offset ::/ destDir: the whole volume into destDir.
CommandResult McopyAll(const std::string& image, uint64_t offset, const std::string& destDir);

// 7zz l -slt image, with the values of the FAT level picked out.
struct SevenZipListing {
    CommandResult run;
    std::string fileSystem; // "FAT12", "FAT16", "FAT32" of the FAT level
    uint32_t clusterSize = 0;
    uint64_t physicalSize = 0; // of the FAT level
    uint64_t partitionOffset = 0;
    std::vector<std::string> paths; // entries listed inside the volume
};
SevenZipListing SevenZipList(const std::string& image);
// 7zz x -y -o<destDir> image.
CommandResult SevenZipExtract(const std::string& image, const std::string& destDir);

// Empty when both trees hold the same folders and files with the same bytes; otherwise one line
// per difference.
std::string CompareTrees(const std::string& expectedDir, const std::string& actualDir);

} // namespace oracle
