// kt48pack: what a volume of a given image size holds and what a tree needs on it, computed the
// way the plug-in formats and fills it, so that a build that cannot fit stops with numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "packer/imagerules.h"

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
    std::string problem; // a folder that cannot hold its entries, or empty
};

// Clusters the tree takes: files rounded up to clusters, every folder with its "." and ".."
// entries and one long-name run per entry (folders grow by doubling their clusters), and on
// FAT32 the root folder's own clusters. The root also holds the label entry when the label
// is not blank.
Needs TreeNeeds(const PlannedFolder& root, const VolumeGeometry& g, bool labelEntry);

} // namespace kt48pack
