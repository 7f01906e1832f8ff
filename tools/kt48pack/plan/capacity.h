// kt48pack: what a volume of a given image size holds and what a tree needs on it, computed the
// way the plug-in formats and fills it, so that a build that cannot fit stops with numbers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "packer/packing_rules.h"

namespace kt48pack {

// The FAT type and cluster size the plug-in picks for an image, and the volume that results.
struct VolumeGeometry {
    int fatBits = 0; // 12, 16 or 32
    uint32_t sectorsPerCluster = 0;
    uint32_t partitionSectors = 0;
    uint32_t reservedSectors = 0;
    uint32_t rootEntries = 0; // FAT12/FAT16 fixed root; 0 on FAT32
    uint32_t fatSectors = 0;
    int64_t clusters = 0; // data clusters; may come out below the type's minimum
    int32_t formatResult = FatErrTooFewClusters; // what the library's format would return
    uint64_t ClusterBytes() const { return uint64_t(sectorsPerCluster) * 512; }
    // File offset (within the image, after any loader area) where the data area starts.
    uint64_t DataOffset() const;
};

using kt48::kPartitionFirstSector;

// forcedType: 0 by size, 1 FAT16, 2 FAT32 (as the format code carries it); selector: 0, 1, other
// for 16, 32, 64 sectors per cluster. imageSectors is the whole image, table and gap included.
VolumeGeometry ChooseGeometry(uint64_t imageSectors, uint32_t forcedType, uint32_t selector);

// Why the plug-in's format would refuse this geometry, or empty when it formats.
std::string FormatProblem(const VolumeGeometry& g);

// A folder of a volume as the build will create it.
struct PlannedFolder {
    std::map<std::string, PlannedFolder> folders;        // by name (UTF-8)
    std::vector<std::pair<std::string, uint64_t>> files; // name (UTF-8), size in bytes
};

struct Needs {
    uint64_t clusters = 0;
    std::string problem;   // a folder that cannot hold its entries, or empty
    bool rootFull = false; // the problem is a FAT12/FAT16 root's fixed number of entries
};

// Clusters the tree takes: files rounded up to clusters, every folder with its "." and ".."
// entries and one long-name run per entry (folders grow by doubling their clusters), and on
// FAT32 the root folder's own clusters. The root also holds the label entry when the label
// is not blank.
Needs TreeNeeds(const PlannedFolder& root, const VolumeGeometry& g, bool labelEntry);

// The sizes of a device in megabytes, as Configure takes them.
struct DeviceSizes {
    uint64_t total = 0, reserved = 0, system = 0; // system: as given, before any raise
    uint32_t mode = 0;
};

// The system image's megabytes as the plug-in builds it (raised on large devices).
uint64_t SystemImageMB(const DeviceSizes& sizes);
// The user image's kilobytes as the plug-in sizes it: what the reserved region, the system
// image and a loader area in front leave of the device; zero or below when nothing is left.
int64_t UserImageKB(const DeviceSizes& sizes);

// A tree an image must hold.
struct ImageTree {
    const PlannedFolder* tree = nullptr;
    bool labelEntry = false;
};

// Whether the build fits at other sizes: every image formats as forcedType and selector ask
// and holds its tree. Each tree's needs are counted once per cluster layout, so that trying many
// sizes costs a few figures each.
class FitSearch {
  public:
    FitSearch(ImageTree user, std::optional<ImageTree> system, uint32_t forcedType,
              uint32_t selector);
    bool Fits(const DeviceSizes& sizes);
    // The smallest device that fits, from sizes on up to the largest the plug-in takes, the
    // other sizes as they are; with growSystem the system image grows and the total with it
    // (the user image keeps its size). Empty when none fits.
    std::optional<DeviceSizes> Smallest(DeviceSizes sizes, bool growSystem);

  private:
    // Clusters a tree needs per layout (FAT bits, sectors per cluster, fixed root entries);
    // empty where a folder cannot hold its entries.
    using Known = std::map<std::array<uint32_t, 3>, std::optional<uint64_t>>;
    bool Holds(const ImageTree& image, uint64_t imageSectors, Known& known);
    ImageTree user_;
    std::optional<ImageTree> system_;
    uint32_t forcedType_, selector_;
    Known userKnown_, systemKnown_;
};

} // namespace kt48pack
