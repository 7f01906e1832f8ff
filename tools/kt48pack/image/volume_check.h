// kt48pack: damage that a read of a volume meets, found through the library's chain calls:
// chains that loop, break or hold fewer clusters than their file's size needs, clusters that
// two chains share, and long-name slots that belong to no entry. inspect reports these as
// warnings; check adds the volume-wide findings (FAT copies, lost clusters, FSInfo, clean bit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "tools/kt48pack/image/volume_session.h"

namespace kt48pack {

// Which clusters the chains walked so far hold.
class ClusterMap {
  public:
    explicit ClusterMap(uint32_t clusterCount) : taken_(size_t(clusterCount) + 2, false) {}
    // Marks cluster; false when it was marked already.
    bool Take(uint32_t cluster);
    bool Taken(uint32_t cluster) const { return cluster < taken_.size() && taken_[cluster]; }

  private:
    std::vector<bool> taken_;
};

struct ChainScanOptions {
    bool longChains = false; // also report chains longer than their file's size needs
};

// Walks the chain of every file and folder of the tree (and the FAT32 root folder), marks
// their clusters in map, and adds a line per damage found ("'docs/a.txt': ...").
void ScanTreeChains(const TreeNode& root, const FatGeometry& geometry, ClusterMap& map,
                    std::vector<std::string>& findings, ChainScanOptions options = {});

} // namespace kt48pack
