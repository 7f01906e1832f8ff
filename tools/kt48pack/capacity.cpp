// kt48pack: volume geometry and what a tree needs on it.
#include "tools/kt48pack/capacity.h"

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// The plug-in's choice by image size, every bound inclusive (sectors of the whole image).
struct SizeRow {
    uint64_t maxImageSectors;
    int fatBits;
    uint32_t sectorsPerCluster;
};
// The first row that fits wins, so the bounds must rise from row to row. 8000 sectors give FAT12
// with 4 sectors per cluster, 8001 give 8, and 8401 give FAT16 with 2. The last bound fits every
// size, so the search can't come up empty.
constexpr SizeRow kSizeTable[] = {
    {4000, 12, 1},  {6400, 12, 2},     {8000, 12, 4},      {8400, 12, 8},      {32680, 16, 2},
    {63488, 16, 4}, {1048576, 16, 16}, {33554432, 32, 16}, {67108864, 32, 32}, {UINT64_MAX, 32, 64},
};

// Cluster-count limits of the FAT types (Microsoft FAT specification).
constexpr int64_t kMinFat16Clusters = 4085;
constexpr int64_t kMinFat32Clusters = 65525;

// A folder other than a FAT12/FAT16 root may grow until it holds 2 MiB.
constexpr uint64_t kMaxFolderBytes = 2u << 20;
constexpr uint64_t kEntryBytes = 32;
constexpr uint64_t kFixedRootEntries = 512;

// A long-name slot holds 13 UTF-16 units. 13 units need one slot plus the short entry, so 2; 14
// units need 3. The name must not be empty, or units - 1 would wrap round.
uint64_t SlotsForName(const std::string& utf8) {
    const uint64_t units = Utf8ToUtf16(utf8).size();
    return (units - 1) / 13 + 2; // long-name slots plus the short entry
}

// Counts direct children only; a subfolder counts by its name, not by its contents.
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
    // With 4096-byte clusters one cluster holds 128 entries, so 300 slots go from 1 to 2 to 4
    // clusters. Past 1 MiB another doubling would break the 2 MiB limit, so the function gives up.
    // clusterBytes must not be zero, or the loop would not end.
    while (clusters * clusterBytes / kEntryBytes < slots) {
        if (clusters * clusterBytes > kMaxFolderBytes / 2)
            return false;
        clusters *= 2;
    }
    return true;
}

// Adds the clusters of everything below the folder, but not the folder's own: those are added by
// the caller, which is this function for a subfolder and TreeNeeds for the root.
void AddFolder(const PlannedFolder& folder, const std::string& path, const VolumeGeometry& g,
               Needs& needs) {
    const uint64_t cb = g.ClusterBytes();
    // Rounded up to whole clusters: with 4096-byte clusters, 4097 bytes take 2 and an empty file
    // takes none.
    for (const auto& file : folder.files)
        needs.clusters += (file.second + cb - 1) / cb;
    for (const auto& [name, sub] : folder.folders) {
        const std::string subPath = path + "\\" + name;
        uint64_t clusters = 0;
        // The 2 extra slots are the "." and ".." entries. FolderClusters must stay the first
        // operand, because it also sets clusters, which is needed even when a problem is already
        // noted. Only the first problem is kept.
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
    // A forced type bypasses the size table, and only then does selector count.
    if (forcedType == 1 || forcedType == 2) {
        g.fatBits = forcedType == 1 ? 16 : 32;
        g.sectorsPerCluster = selector == 0 ? 16 : selector == 1 ? 32 : 64;
    } else {
        for (const SizeRow& row : kSizeTable) {
            if (imageSectors <= row.maxImageSectors) {
                g.fatBits = row.fatBits;
                g.sectorsPerCluster = row.sectorsPerCluster;
                break;
            }
        }
    }
    // Too small an image returns with clusters not worked out, which FormatProblem is there to
    // report.
    if (imageSectors <= kPartitionFirstSector)
        return g;
    g.partitionSectors = static_cast<uint32_t>(imageSectors - kPartitionFirstSector);
    // The format's layout: FAT size as in the Microsoft FAT specification, two FATs.
    g.reservedSectors = g.fatBits == 32 ? 32 : 1;
    g.rootEntries = g.fatBits == 32 ? 0 : kFixedRootEntries;
    const int64_t rootSectors = int64_t(g.rootEntries) * kEntryBytes / 512;
    // d is the number of sectors one FAT sector accounts for: 256 two-byte entries' worth of
    // clusters, plus a sector in each of the two FATs. FAT32 entries are twice as long, so it is
    // halved. For FAT16 with 4 sectors per cluster and a 40000-sector partition, rest is 39967 and
    // d is 1026, giving 39 FAT sectors and 9972 clusters.
    int64_t d = 256 * int64_t(g.sectorsPerCluster) + 2;
    if (g.fatBits == 32)
        d /= 2;
    const int64_t rest = int64_t(g.partitionSectors) - g.reservedSectors - rootSectors;
    if (rest <= 0)
        return g;
    g.fatSectors = static_cast<uint32_t>((rest + d - 1) / d);
    g.clusters = (rest - 2 * int64_t(g.fatSectors)) / g.sectorsPerCluster;
    return g;
}

std::string FormatProblem(const VolumeGeometry& g) {
    if (g.clusters <= 0)
        return "leaves no room for any cluster";
    const std::string what = "FAT" + std::to_string(g.fatBits) + " with " +
                             std::to_string(g.sectorsPerCluster) + " sectors per cluster gives " +
                             std::to_string(g.clusters) + " clusters, ";
    if (g.fatBits == 12 && g.clusters >= kMinFat16Clusters)
        return what + "more than FAT12 allows (4084)";
    if (g.fatBits == 16 && g.clusters < kMinFat16Clusters)
        return what + "fewer than FAT16 needs (4085)";
    if (g.fatBits == 16 && g.clusters >= kMinFat32Clusters)
        return what + "more than FAT16 allows (65524)";
    if (g.fatBits == 32 && g.clusters < kMinFat32Clusters)
        return what + "fewer than FAT32 needs (65525)";
    return "";
}

Needs TreeNeeds(const PlannedFolder& root, const VolumeGeometry& g, bool labelEntry) {
    Needs needs;
    const uint64_t rootSlots = EntriesOf(root) + (labelEntry ? 1 : 0);
    // A FAT32 root is an ordinary cluster chain and is charged like a folder, but has no "." and
    // ".." entries. The FAT12/FAT16 root lies outside the clusters, so only its entry limit
    // matters.
    if (g.fatBits == 32) {
        uint64_t clusters = 0;
        if (!FolderClusters(rootSlots, g.ClusterBytes(), clusters))
            needs.problem = "the root folder holds more entries than a FAT folder can";
        needs.clusters += clusters;
    } else if (rootSlots > kFixedRootEntries) {
        needs.problem = "the root folder needs " + std::to_string(rootSlots) +
                        " directory entries; a FAT" + std::to_string(g.fatBits) +
                        " root folder holds " + std::to_string(kFixedRootEntries);
    }
    AddFolder(root, "", g, needs);
    return needs;
}

} // namespace kt48pack
