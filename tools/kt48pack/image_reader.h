// kt48pack: read-only access to an image file for the FAT library.
//
// The image is never written or extended: bytes past the end of the file read as zeros, and
// sectors the library writes (a mount clears the clean-shutdown bit, closing a file stamps its
// access date) are kept in memory for the rest of the session, so the library sees a consistent
// disk and the file stays as it was.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fatvol/fat.h"

namespace kt48pack {

constexpr uint32_t kSectorBytes = 512;

// Partition table sector: four 16-byte entries from byte 446, signature 0x55 0xAA at 510.
constexpr uint32_t kTableEntriesOffset = 446;
constexpr uint32_t kTableEntryBytes = 16;
constexpr uint32_t kTableEntryBoot = 0;   // 8-bit boot indicator, 0x00 or 0x80
constexpr uint32_t kTableEntryType = 4;   // 8-bit partition type
constexpr uint32_t kTableEntryStart = 8;  // 32-bit first sector
constexpr uint32_t kTableEntryCount = 12; // 32-bit number of sectors
constexpr uint32_t kSignatureOffset = 510;

// Where a loader area can put the image's own sector 0 (the packing layouts): right at the
// start of the file, or after a 16 KiB or 8 KiB loader area.
constexpr uint64_t kTableOffsets[] = {0, 16384, 8192};

struct TableEntry {
    int index = 0; // 0-3
    uint8_t boot = 0;
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

// What a FAT boot sector says, decoded once (offsets from the Microsoft FAT specification).
struct BootSector {
    std::string oemName;
    uint32_t bytesPerSector = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntries = 0;
    uint32_t totalSectors = 0;
    uint32_t media = 0;
    uint32_t fatSectors = 0;
    uint32_t rootCluster = 0;  // FAT32 only
    uint32_t fsInfoSector = 0; // FAT32 only
    uint32_t backupBoot = 0;   // FAT32 only
    uint32_t serial = 0;
    bool hasSerial = false; // extended boot signature 0x29 present
    std::string label;      // 11 bytes as stored
    std::string typeText;   // "FAT16   " etc. as stored
    int fatBits = 0;        // 12, 16 or 32, from the cluster count
    uint32_t firstDataSector = 0;
    uint32_t clusterCount = 0;
};

// Decodes a boot sector; false when it is not a FAT boot sector this program can read.
bool ParseBootSector(const uint8_t* sector, BootSector& out);

struct ImageLayout {
    enum class Kind { Table, WholeVolume } kind = Kind::Table;
    uint64_t diskOffset = 0; // file offset of the image's sector 0 (after any loader area)
    std::vector<TableEntry> entries;
    int chosenEntry = -1;      // index into entries of the first FAT partition
    uint64_t volumeOffset = 0; // file offset of the volume's boot sector
    BootSector boot;
    // Loader area: in front of the image (diskOffset > 0) or between the table sector and
    // the partition (diskOffset 0).
    uint64_t loaderOffset = 0;
    uint64_t loaderSize = 0;
    uint64_t loaderUsed = 0; // up to and including its last non-zero byte
};

class ImageFile {
  public:
    // Opens path for reading; false with a message in error() when it cannot.
    bool Open(const std::string& path);
    uint64_t length() const { return length_; }
    const std::string& error() const { return error_; }
    // Reads count bytes from offset; bytes past the end of the file are zeros.
    bool ReadAt(uint64_t offset, void* buffer, size_t count);
    // Offset of the last non-zero byte in [offset, offset + count) plus 1, relative to offset.
    uint64_t UsedLength(uint64_t offset, uint64_t count);

  private:
    std::ifstream stream_;
    uint64_t length_ = 0;
    std::string error_;
};

// Finds the partition table and the first FAT partition it lists. false with a message when
// the file holds no FAT volume this program can find.
bool DetectLayout(ImageFile& file, ImageLayout& layout, std::string& error);

// The disk the FAT library sees: sector s of the image at file offset diskOffset + s * 512,
// reads past the end as zeros, writes kept in memory. One disk at a time (the library's driver
// calls carry no context).
class ReadOnlyDisk {
  public:
    ReadOnlyDisk(ImageFile& file, const ImageLayout& layout);
    ~ReadOnlyDisk();
    ReadOnlyDisk(const ReadOnlyDisk&) = delete;
    ReadOnlyDisk& operator=(const ReadOnlyDisk&) = delete;

    // Registers the driver in slot 0 (after FatInit).
    static FatResult Register();

  private:
    static FatResult FillOps(FatDriverOps* ops);
    static FatResult Open(const void* parameter);
    static FatResult Close();
    static FatResult GetDiskInfo(FatDiskInfo* info);
    static FatResult ReadSectors(uint32_t first, uint32_t count, void* buffer);
    static FatResult WriteSectors(uint32_t first, uint32_t count, const void* buffer);
    static FatResult Flush();
    void PresentTable(uint8_t* sector) const;

    ImageFile& file_;
    ImageLayout layout_;
    std::map<uint32_t, std::array<uint8_t, kSectorBytes>> written_;
    static ReadOnlyDisk* current_;
};

} // namespace kt48pack
