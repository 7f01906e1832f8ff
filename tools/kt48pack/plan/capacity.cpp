// kt48pack: volume geometry and what a tree needs on it.
#include "tools/kt48pack/plan/capacity.h"

#include <algorithm>

#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "packer/packing_rules.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// The library's own rule for the slots of a name.
uint64_t SlotsForName(const std::string& utf8) {
    return FatPlanNameSlots(uint32_t(Utf8ToUtf16(utf8).size()));
}

uint64_t EntriesOf(const PlannedFolder& folder) {
    uint64_t slots = 0;
    for (const auto& [name, sub] : folder.folders)
        slots += SlotsForName(name);
    for (const auto& file : folder.files)
        slots += SlotsForName(file.first);
    return slots;
}

// What a folder of more slots than any folder holds is told: how many entries it has, the limit,
// and the fewest slots one of its names takes.
std::string TooManyEntries(const PlannedFolder& folder, const std::string& who) {
    uint64_t fewest = 0;
    auto take = [&](const std::string& name) {
        const uint64_t slots = SlotsForName(name);
        fewest = fewest == 0 || slots < fewest ? slots : fewest;
    };
    for (const auto& entry : folder.folders)
        take(entry.first);
    for (const auto& file : folder.files)
        take(file.first);
    return who + " holds " + std::to_string(folder.folders.size() + folder.files.size()) +
           " entries of 32-byte slots; a folder holds at most " +
           std::to_string(unsigned(kLargestFolderSlots)) + " (each of these names takes " +
           std::to_string(fewest) + " or more)";
}

// Clusters of a folder as the library grows it; false when no folder holds that many slots.
bool FolderClusters(uint64_t slots, uint64_t clusterBytes, uint64_t& clusters) {
    uint32_t planned = 0;
    const FatResult result = FatPlanFolderClusters(slots, uint32_t(clusterBytes), &planned);
    clusters = planned;
    return result == 0;
}

void AddFolder(const PlannedFolder& folder, const std::string& path, const VolumeGeometry& g,
               Needs& needs) {
    const uint64_t cb = g.ClusterBytes();
    for (const auto& file : folder.files)
        needs.clusters += (file.second + cb - 1) / cb;
    for (const auto& [name, sub] : folder.folders) {
        const std::string subPath = path + "\\" + name;
        uint64_t clusters = 0;
        if (!FolderClusters(EntriesOf(sub) + 2, cb, clusters) && needs.problem.empty()) {
            std::string shown = subPath.substr(1);
            std::replace(shown.begin(), shown.end(), '\\', '/');
            needs.problem = TooManyEntries(sub, "'" + shown + "'");
        }
        needs.clusters += clusters;
        AddFolder(sub, subPath, g, needs);
    }
}

} // namespace

uint64_t VolumeGeometry::DataOffset() const {
    const uint64_t rootSectors = uint64_t(rootEntries) * kDirEntrySize / kSectorSize;
    return (uint64_t(kPartitionFirstSector) + reservedSectors + 2ull * fatSectors + rootSectors) *
           512;
}

VolumeGeometry ChooseGeometry(uint64_t imageSectors, uint32_t forcedType, uint32_t selector) {
    VolumeGeometry g;
    const kt48::FormatChoice choice = kt48::ChooseFormat(imageSectors, forcedType, selector);
    g.fatBits = int(FatTypeBits(choice.fatType));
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
            needs.problem = TooManyEntries(root, "the root folder");
        needs.clusters += clusters;
    } else if (rootSlots > g.rootEntries) {
        needs.rootFull = true;
        needs.problem = "the root folder needs " + std::to_string(rootSlots) +
                        " directory entries; a FAT" + std::to_string(g.fatBits) +
                        " root folder holds " + std::to_string(g.rootEntries);
    }
    AddFolder(root, "", g, needs);
    return needs;
}

namespace {

// Sizes become kilobytes (x 1024) and sectors (x 2048) in 32 bits inside the plug-in.
constexpr uint64_t kLargestDeviceMB = UINT32_MAX / 1024;

} // namespace

uint64_t SystemImageMB(const DeviceSizes& sizes) {
    return kt48::RaisedSystemMB(uint32_t(sizes.total), uint32_t(sizes.system));
}

int64_t UserImageKB(const DeviceSizes& sizes) {
    return (int64_t(sizes.total) - int64_t(sizes.reserved) - int64_t(SystemImageMB(sizes))) * 1024 -
           int64_t(kt48::LoaderAreaInFrontKB(sizes.mode));
}

FitSearch::FitSearch(ImageTree user, std::optional<ImageTree> system, uint32_t forcedType,
                     uint32_t selector)
    : user_(user), system_(system), forcedType_(forcedType), selector_(selector) {}

bool FitSearch::Holds(const ImageTree& image, uint64_t imageSectors, Known& known) {
    if (imageSectors <= kPartitionFirstSector || imageSectors > UINT32_MAX)
        return false;
    const VolumeGeometry g = ChooseGeometry(imageSectors, forcedType_, selector_);
    if (!FormatProblem(g).empty())
        return false;
    // What a tree needs depends on the cluster size and the fixed root's entries only.
    const std::array<uint32_t, 3> layout = {uint32_t(g.fatBits), g.sectorsPerCluster,
                                            g.rootEntries};
    auto it = known.find(layout);
    if (it == known.end()) {
        const Needs needs = TreeNeeds(*image.tree, g, image.labelEntry);
        it = known
                 .emplace(layout, needs.problem.empty() ? std::optional<uint64_t>(needs.clusters)
                                                        : std::nullopt)
                 .first;
    }
    return it->second && *it->second <= uint64_t(g.clusters);
}

bool FitSearch::Fits(const DeviceSizes& sizes) {
    if (sizes.total > kLargestDeviceMB || sizes.reserved + sizes.system > sizes.total)
        return false;
    const int64_t userKB = UserImageKB(sizes);
    if (userKB <= 0 || !Holds(user_, uint64_t(userKB) * 2, userKnown_))
        return false;
    if (!system_)
        return true;
    return Holds(*system_, SystemImageMB(sizes) * 2048, systemKnown_);
}

std::optional<DeviceSizes> FitSearch::Smallest(DeviceSizes sizes, bool growSystem) {
    // A megabyte at a time: which FAT type and cluster size a size gets jumps at thresholds, so
    // a larger size may hold less; the figures are cheap once the needs are counted.
    const uint64_t extra = growSystem ? sizes.total - sizes.system : 0;
    for (;;) {
        if (Fits(sizes))
            return sizes;
        // With the FAT type and cluster size fixed, a larger image only has more clusters: once
        // there are more than the type allows, no larger size formats.
        const int64_t userKB = UserImageKB(sizes);
        const uint64_t sectors = growSystem   ? SystemImageMB(sizes) * 2048
                                 : userKB > 0 ? uint64_t(userKB) * 2
                                              : 0;
        if (forcedType_ != 0 && sectors > kPartitionFirstSector &&
            ChooseGeometry(sectors, forcedType_, selector_).formatResult == FatErrTooManyClusters)
            return std::nullopt;
        if (growSystem)
            ++sizes.system;
        sizes.total = growSystem ? sizes.system + extra : sizes.total + 1;
        if (sizes.total > kLargestDeviceMB)
            return std::nullopt;
    }
}

} // namespace kt48pack
