// kt48pack: a FAT volume of an image file, read through the FAT library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "tools/kt48pack/image_reader.h"

namespace kt48pack {

// Directory entry attribute bits.
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;

struct VolumeEntry {
    std::u16string name; // long name, or the short name when there is no long name
    // The name that finds the entry when a path is walked: the long name, or the short name's
    // bytes one per unit (the library matches short names on their low 8 bits).
    std::u16string walkName;
    std::string shortName; // 8.3 form as text ("README.TXT"), bytes as stored
    uint8_t attributes = 0;
    uint32_t size = 0;
    uint32_t firstCluster = 0;
    uint16_t writeTime = 0; // FAT packed time and date
    uint16_t writeDate = 0;
    bool IsFolder() const { return (attributes & kAttrDirectory) != 0; }
};

struct TreeNode {
    VolumeEntry entry;              // empty name for the root
    std::vector<TreeNode> children; // in directory order
};

struct TreeTotals {
    uint64_t folders = 0; // below the root
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Mounts the chosen volume of an image (FatInit .. FatExit); one session at a time.
class VolumeSession {
  public:
    VolumeSession() = default;
    ~VolumeSession();
    VolumeSession(const VolumeSession&) = delete;
    VolumeSession& operator=(const VolumeSession&) = delete;

    bool Open(ImageFile& file, const ImageLayout& layout, std::string& error);

    bool Info(FatVolumeInfo& info, std::string& error);
    // The label entry of the root folder, as stored (11 bytes) or empty when there is none.
    bool RootLabel(std::string& label, bool& present, std::string& error);
    // Entries of a folder ("" for the root; walk names separated by backslashes), without
    // "." and "..", deleted entries and the volume label.
    bool List(const std::u16string& folder, std::vector<VolumeEntry>& out, std::string& error);
    // Reads a file, handing the bytes to sink in pieces; sink returns false to stop.
    bool ReadFile(const std::u16string& path, uint32_t expectedSize,
                  const std::function<bool(const uint8_t*, size_t)>& sink, std::string& error);
    // The whole tree below the root.
    bool ReadTree(TreeNode& root, std::string& error);

  private:
    bool ReadTreeBelow(TreeNode& node, const std::u16string& path, int depth,
                       std::map<uint32_t, std::u16string>& folders, std::string& error);

    std::unique_ptr<ReadOnlyDisk> disk_;
    bool initialised_ = false;
    bool diskOpen_ = false;
    bool mounted_ = false;
    uint32_t rootCluster_ = 0; // FAT32; the fixed FAT12/FAT16 root has none
};

void AddTotals(const TreeNode& node, TreeTotals& totals);

// A name that can be a single component of a host path inside an extraction folder.
bool IsSafeComponent(const std::u16string& name);

// A walk name that names one component (no separator inside).
bool IsWalkable(const std::u16string& walkName);

// "A:" joined with the components of a folder path.
std::u16string VolumePath(const std::u16string& relative);

std::string FatErrorText(FatResult code);

} // namespace kt48pack
