// kt48pack: a FAT volume of an image file, read through the FAT library's reader calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "packer/imagerules.h"
#include "tools/kt48pack/image/image_disk.h"

namespace kt48pack {

// Where a packing mode can put the image's own sector 0: right at the start of the file, or
// after the loader area of a mode that packs in front, in the order of the mode table.
std::vector<uint64_t> TableOffsets();
// The mode whose loader area ends at offset, or null.
const kt48::PackingMode* ModeInFrontAt(uint64_t offset);

// Where the volume was found and what its boot sector says.
struct ImageLayout {
    enum class Kind { Table, WholeVolume } kind = Kind::Table;
    uint64_t diskOffset = 0; // file offset of the image's sector 0 (after any loader area)
    std::vector<FatPartitionInfo> partitions; // as the library lists the table's partitions
    int chosen = -1;                          // index into partitions of the mounted one
    uint64_t volumeOffset = 0;                // file offset of the volume's boot sector
    FatGeometry geometry{};
    // Loader area: in front of the image (diskOffset > 0) or between the table sector and
    // the partition (diskOffset 0).
    uint64_t loaderOffset = 0;
    uint64_t loaderSize = 0;
    uint64_t loaderUsed = 0; // up to and including its last non-zero byte
};

struct VolumeEntry {
    std::u16string name; // long name, or the short name when there is no long name
    // The name that finds the entry when a path is walked: the long name, or the short name's
    // bytes as stored, one per unit (the library matches short names on their low 8 bits).
    std::u16string walkName;
    std::string shortName; // 8.3 form as text ("README.TXT"), bytes as stored
    uint8_t attributes = 0;
    uint32_t size = 0;
    uint32_t firstCluster = 0;
    uint16_t writeTime = 0; // FAT packed time and date
    uint16_t writeDate = 0;
    uint32_t orphanSlots = 0; // long-name slots before it that belong to no entry
    bool IsFolder() const { return (attributes & kAttrDirectory) != 0; }
};

struct TreeNode {
    VolumeEntry entry;              // empty name for the root
    std::vector<TreeNode> children; // in directory order
    bool read = false;              // a folder whose entries were read
    int64_t dot = -1;               // first cluster its "." entry names; -1 when it has none
    int64_t dotDot = -1;            // the same for ".."
};

struct TreeTotals {
    uint64_t folders = 0; // below the root
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Finds the volume of an image and mounts it read-only (FatInit .. FatExit); one session at a
// time.
class VolumeSession {
  public:
    VolumeSession() = default;
    ~VolumeSession();
    VolumeSession(const VolumeSession&) = delete;
    VolumeSession& operator=(const VolumeSession&) = delete;

    // Looks for the partition table at byte 0, 16 KiB and 8 KiB, then for a volume without a
    // table, and mounts the first FAT volume found. false with a message naming what is wrong.
    bool Open(ImageFile& file, ImageLayout& layout, std::string& error);

    // Entries of a folder ("" for the root; walk names separated by backslashes), without
    // "." and "..", deleted entries and the volume label.
    bool List(const std::u16string& folder, std::vector<VolumeEntry>& out, std::string& error,
              TreeNode* dots = nullptr);
    // Reads a file, handing the bytes to sink in pieces; sink returns false to stop. Messages
    // name the file as shown.
    bool ReadFile(const std::u16string& path, const std::string& shown, uint32_t expectedSize,
                  const std::function<bool(const uint8_t*, size_t)>& sink, std::string& error);
    // The whole tree below the root. With warnings, a folder that cannot be read (or that
    // shares its clusters with another) is a warning and is left out; without, it is an error.
    bool ReadTree(TreeNode& root, std::string& error, std::vector<std::string>* warnings = nullptr);

  private:
    // One attempt: the disk at offset, its partitions listed and the first FAT one mounted.
    bool TryDisk(ImageFile& file, uint64_t offset, bool hideTable, ImageLayout& layout,
                 std::string& failure, bool& sawTable);
    void Close();
    // A damaged folder: a warning (true) while warnings are collected, else the error (false).
    bool FolderDamage(const std::string& text, std::string& error);
    bool ReadTreeBelow(TreeNode& node, const std::u16string& path, int depth,
                       std::map<uint32_t, std::u16string>& folders, std::string& error);

    std::unique_ptr<ImageDisk> disk_;
    bool initialised_ = false;
    bool diskOpen_ = false;
    bool mounted_ = false;
    uint32_t rootCluster_ = 0; // FAT32; the fixed FAT12/FAT16 root has none
    std::vector<std::string>* warnings_ = nullptr;
};

void AddTotals(const TreeNode& node, TreeTotals& totals);

// A name that can be a single component of a host path inside an extraction folder.
bool IsSafeComponent(const std::u16string& name);

// A walk name that names one component (no separator inside).
bool IsWalkable(const std::u16string& walkName);

// "A:" joined with the components of a folder path.
std::u16string VolumePath(const std::u16string& relative);

std::string FatErrorText(FatResult code);
// "boot sector: FAT count is 0": the field a mount refused, with the value that stands there.
std::string BootFieldText(FatResult code, const FatGeometry& geometry);

} // namespace kt48pack
