// kt48pack: volume geometry and what a tree needs on it.
#include "tools/kt48pack/plan/capacity.h"

#include "fatvol/fat.h"
#include "packer/imagerules.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// A folder other than a FAT12/FAT16 root may grow until it holds 2 MiB.
constexpr uint64_t kMaxFolderBytes = 2u << 20;
constexpr uint64_t kEntryBytes = 32;

uint64_t SlotsForName(const std::string& utf8) {
    const uint64_t units = Utf8ToUtf16(utf8).size();
    return (units - 1) / 13 + 2; // long-name slots plus the short entry
}

uint64_t EntriesOf(const PlannedFolder& folder) {
    uint64_t slots = 0;
    for (const auto& [name, sub] : folder.folders)
        slots += SlotsForName(name);
    for (const auto& file : folder.files)
        slots += SlotsForName(file.first);
    return slots;
}

// Clusters of a folder that starts with one cluster and doubles when full.
bool FolderClusters(uint64_t slots, uint64_t clusterBytes, uint64_t& clusters) {
    clusters = 1;
    while (clusters * clusterBytes / kEntryBytes < slots) {
        if (clusters * clusterBytes > kMaxFolderBytes / 2)
            return false;
        clusters *= 2;
    }
    return true;
}

void AddFolder(const PlannedFolder& folder, const std::string& path, const VolumeGeometry& g,
               Needs& needs) {
    const uint64_t cb = g.ClusterBytes();
    for (const auto& file : folder.files)
        needs.clusters += (file.second + cb - 1) / cb;
    for (const auto& [name, sub] : folder.folders) {
        const std::string subPath = path + "\\" + name;
        uint64_t clusters = 0;
        if (!FolderClusters(EntriesOf(sub) + 2, cb, clusters) && needs.problem.empty())
            needs.problem = "folder '" + subPath + "' holds more entries than a FAT folder can";
        needs.clusters += clusters;
        AddFolder(sub, subPath, g, needs);
    }
}

} // namespace

uint64_t VolumeGeometry::DataOffset() const {
    const uint64_t rootSectors = uint64_t(rootEntries) * kEntryBytes / 512;
    return (uint64_t(kPartitionFirstSector) + reservedSectors + 2ull * fatSectors + rootSectors) *
           512;
}

VolumeGeometry ChooseGeometry(uint64_t imageSectors, uint32_t forcedType, uint32_t selector) {
    VolumeGeometry g;
    const kt48::FormatChoice choice = kt48::ChooseFormat(imageSectors, forcedType, selector);
    g.fatBits = choice.fatType == FatType12 ? 12 : choice.fatType == FatType16 ? 16 : 32;
    g.sectorsPerCluster = choice.sectorsPerCluster;
    if (imageSectors <= kPartitionFirstSector)
        return g;
    g.partitionSectors = static_cast<uint32_t>(imageSectors - kPartitionFirstSector);
    // The library's own layout, so that the figures are those the format writes.
    const FatFormatParams params = {choice.fatType, choice.sectorsPerCluster};
    FatFormatLayout layout = {};
    g.formatResult = FatPlanFormat(g.partitionSectors, &params, &layout);
    g.reservedSectors = layout.reservedSectors;
    g.rootEntries = layout.rootEntries;
    g.fatSectors = layout.fatSectors;
    g.clusters = layout.clusterCount;
    return g;
}

std::string FormatProblem(const VolumeGeometry& g) {
    if (g.formatResult == 0)
        return "";
    if (g.clusters <= 0)
        return "leaves no room for any cluster";
    const std::string what = "FAT" + std::to_string(g.fatBits) + " with " +
                             std::to_string(g.sectorsPerCluster) + " sectors per cluster gives " +
                             std::to_string(g.clusters) + " clusters, ";
    const bool tooMany = g.formatResult == FatErrTooManyClusters;
    switch (g.fatBits) {
    case 12:
        return what + "more than FAT12 allows (" + std::to_string(FatMaxClusters12) + ")";
    case 16:
        return tooMany
                   ? what + "more than FAT16 allows (" + std::to_string(FatMaxClusters16) + ")"
                   : what + "fewer than FAT16 needs (" + std::to_string(FatMaxClusters12 + 1) + ")";
    default:
        return what + "fewer than FAT32 needs (" + std::to_string(FatMaxClusters16 + 1) + ")";
    }
}

Needs TreeNeeds(const PlannedFolder& root, const VolumeGeometry& g, bool labelEntry) {
    Needs needs;
    const uint64_t rootSlots = EntriesOf(root) + (labelEntry ? 1 : 0);
    if (g.fatBits == 32) {
        uint64_t clusters = 0;
        if (!FolderClusters(rootSlots, g.ClusterBytes(), clusters))
            needs.problem = "the root folder holds more entries than a FAT folder can";
        needs.clusters += clusters;
    } else if (rootSlots > g.rootEntries) {
        needs.problem = "the root folder needs " + std::to_string(rootSlots) +
                        " directory entries; a FAT" + std::to_string(g.fatBits) +
                        " root folder holds " + std::to_string(g.rootEntries);
    }
    AddFolder(root, "", g, needs);
    return needs;
}

} // namespace kt48pack
