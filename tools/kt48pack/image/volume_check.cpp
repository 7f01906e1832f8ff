// kt48pack: damage that a read of a volume meets, found through the library's chain calls.
#include "tools/kt48pack/image/volume_check.h"

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

const char16_t kDrive[] = u"A:";

std::string Quoted(const std::string& path) {
    return "'" + (path.empty() ? std::string("/") : path) + "'";
}

std::string BreakText(const FatChainInfo& info) {
    switch (info.end) {
    case FatEntryFree:
        return "a free entry";
    case FatEntryBad:
        return "a cluster marked bad";
    default:
        return "a link to no cluster (" + std::to_string(info.link) + ")";
    }
}

// Marks the chain's clusters; the first one another chain holds already, or 0.
uint32_t TakeChain(uint32_t first, uint32_t activeFat, const FatChainInfo& info, ClusterMap& map) {
    uint32_t shared = 0;
    uint32_t cluster = first;
    for (uint32_t i = 0; i < info.clusters; ++i) {
        if (!map.Take(cluster) && shared == 0)
            shared = cluster;
        uint32_t next = 0;
        if (FatReadFatEntry(kDrive, activeFat, cluster, &next) != FatEntryLink &&
            i + 1 < info.clusters)
            break;
        cluster = next;
    }
    return shared;
}

void ScanChain(const std::string& path, uint32_t first, uint64_t size, bool folder,
               const FatGeometry& g, ClusterMap& map, std::vector<std::string>& findings,
               ChainScanOptions options) {
    FatChainInfo info{};
    const FatResult r = FatWalkChain(kDrive, first, &info);
    if (r != FatOk) {
        findings.push_back(Quoted(path) + ": its chain cannot be read: " + FatErrorText(r));
        return;
    }
    if (info.end == FatChainLoop)
        findings.push_back(Quoted(path) + ": its cluster chain loops (" +
                           std::to_string(info.clusters) + " clusters, then back to cluster " +
                           std::to_string(info.link) + ")");
    else if (info.end != FatEntryEnd)
        findings.push_back(Quoted(path) + ": its cluster chain breaks after " +
                           std::to_string(info.clusters) + " clusters at " + BreakText(info));
    const uint64_t held = uint64_t(info.clusters) * g.bytesPerCluster;
    const uint64_t needed = (size + g.bytesPerCluster - 1) / g.bytesPerCluster;
    if (!folder && size > held)
        findings.push_back(Quoted(path) + ": " + std::to_string(size) + " bytes, but its chain " +
                           "holds " + std::to_string(info.clusters) + " clusters (" +
                           std::to_string(held) + " bytes)");
    else if (!folder && options.longChains && info.end == FatEntryEnd && info.clusters > needed)
        findings.push_back(Quoted(path) + ": its chain holds " + std::to_string(info.clusters) +
                           " clusters, its size of " + std::to_string(size) + " bytes needs " +
                           std::to_string(needed));
    const uint32_t shared = TakeChain(first, g.activeFat, info, map);
    if (shared != 0)
        findings.push_back(Quoted(path) + ": cluster " + std::to_string(shared) +
                           " is also in another chain (cross-linked)");
}

void ScanBelow(const TreeNode& node, const std::string& prefix, const FatGeometry& g,
               ClusterMap& map, std::vector<std::string>& findings, ChainScanOptions options) {
    for (const TreeNode& child : node.children) {
        const std::string path = prefix + Utf16ToUtf8(child.entry.name);
        if (child.entry.orphanSlots > 0)
            findings.push_back(Quoted(path) + ": " + std::to_string(child.entry.orphanSlots) +
                               " long-name slots before its entry belong to no entry");
        ScanChain(path, child.entry.firstCluster, child.entry.size, child.entry.IsFolder(), g, map,
                  findings, options);
        if (child.entry.IsFolder())
            ScanBelow(child, path + "/", g, map, findings, options);
    }
}

} // namespace

bool ClusterMap::Take(uint32_t cluster) {
    if (cluster >= taken_.size())
        return true;
    const bool before = taken_[cluster];
    taken_[cluster] = true;
    return !before;
}

void ScanTreeChains(const TreeNode& root, const FatGeometry& g, ClusterMap& map,
                    std::vector<std::string>& findings, ChainScanOptions options) {
    if (g.fatType == FatType32)
        ScanChain("", g.rootCluster, 0, true, g, map, findings, options);
    ScanBelow(root, "", g, map, findings, options);
}

} // namespace kt48pack
