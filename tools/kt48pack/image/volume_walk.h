// kt48pack: the one reading of a mounted volume that inspect, check and extract share.
//
// A walk goes through every folder depth first and yields each entry where it lies (its
// folder's cluster, the cluster and slot of its short entry) with its chain walked, and every
// finding met on the way. It keeps a cursor per open folder (the library holds nothing between
// calls), so the depth is bounded by memory alone; what it holds besides is one bit per cluster
// and the names of the folders being read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "tools/kt48pack/image/finding.h"
#include "tools/kt48pack/image/volume_session.h"

namespace kt48pack {

// One bit per cluster of the volume: which clusters the chains walked so far hold.
class ClusterMap {
  public:
    explicit ClusterMap(uint32_t clusterCount) : bits_((size_t(clusterCount) + 2 + 63) / 64) {}
    // Marks cluster; false when it was marked already.
    bool Take(uint32_t cluster);
    bool Taken(uint32_t cluster) const {
        return cluster / 64 < bits_.size() && (bits_[cluster / 64] >> (cluster % 64) & 1) != 0;
    }

  private:
    std::vector<uint64_t> bits_;
};

// An entry as the walk yields it.
struct WalkItem {
    VolumeEntry entry;
    std::string path; // "docs/a.txt", names shown typable, '/' between them
    std::vector<std::u16string>* names = nullptr; // the names from the root to it (host paths)
    int depth = 0;                                // 0 for the root folder's entries
    uint32_t folderCluster = 0; // first cluster of the folder that holds it (0: the root)
    uint32_t slotCluster = 0;   // cluster holding its short entry (0: the FAT12/16 root area)
    uint32_t slot = 0;          // slot of its short entry in that folder
    FatChainInfo chain{};       // its chain as the FAT links it
    FatCursor cursor{};         // a file: opened on its chain, ready for FatReadFileAt
    // What is wrong with it (its findings' kinds; empty when sound). A file's data then is what
    // its chain holds: up to the damage, and never more than its size.
    std::vector<std::string> damage;
    uint32_t readable = 0; // a file's bytes that its chain holds (cursor.limit)
    // Why its name cannot be a name on the host: not a FAT name, a dot name, or the second
    // entry of one name in a folder. Empty when it can.
    std::string refusal;
    bool entered = false; // a folder whose entries follow (not one that shares its clusters)
};

class WalkVisitor {
  public:
    virtual ~WalkVisitor() = default;
    // A file, or a folder before its entries.
    virtual void Entry(const WalkItem& item) = 0;
    // A folder after its entries (each folder Entry has one).
    virtual void Leave(const WalkItem& folder) = 0;
    // A finding, as soon as it is known; findings that need the whole tree (cross-links, lost
    // clusters) come after the last entry.
    virtual void Found(const Finding& finding) = 0;
};

struct WalkOptions {
    bool volumeChecks = true; // also the FAT, FSInfo, boot sector and label checks
};

struct WalkTotals {
    uint64_t folders = 0; // below the root
    uint64_t files = 0;
    uint64_t bytes = 0;
};

// Walks the volume mounted as "A:" whose geometry is given.
class VolumeWalk {
  public:
    VolumeWalk(const FatGeometry& geometry, WalkOptions options = {});
    ~VolumeWalk();
    VolumeWalk(const VolumeWalk&) = delete;
    VolumeWalk& operator=(const VolumeWalk&) = delete;

    // Every entry to visitor, then the findings that need the whole tree. False (error set) when
    // the root folder cannot be read at all.
    bool Run(WalkVisitor& visitor, std::string& error);
    const WalkTotals& totals() const { return totals_; }

  private:
    struct Level;
    struct Pass;
    bool Walk(Pass& pass, std::string& error);
    bool OpenRoot(Pass& pass, std::string& error);
    void ReadEntry(Pass& pass, Level& folder, const FatDirEntry& e);
    void ReadLabelEntry(Pass& pass, Level& folder, const FatDirEntry& e);
    void ReportSlots(Pass& pass, const FatDirEntry& e, const std::string& path,
                     const std::string& where);
    void CheckNames(Pass& pass, Level& folder, const FatDirEntry& e, WalkItem& item,
                    const std::string& shownName);
    void
    OpenChain(const FatDirEntry& e, WalkItem& item, FatCursor& cursor,
              const std::function<void(const std::string&, int64_t, const std::string&)>& damage);
    void Yield(Pass& pass, Level& folder, WalkItem item, const FatCursor& cursor);
    void CheckDots(Pass& pass, Level& folder, const FatDirEntry& e, int64_t number);
    void Finish(Pass& pass, Level& folder);
    void TakeChain(Pass& pass, const std::string& path, uint32_t first, const FatChainInfo& chain);
    void ReportCrossLinks(Pass& pass);

    FatGeometry geometry_;
    WalkOptions options_;
    WalkTotals totals_;
    // Clusters two chains share: the cluster -> the paths of the chains that met it taken.
    std::map<uint32_t, std::vector<std::string>> shared_;
    // Found by the second pass: the chain that took each shared cluster first.
    std::map<uint32_t, std::string> owners_;
};

// Why a volume name cannot be a file name on the host, or empty: the rule it breaks as a FAT
// name ("holds '\'"), a dot name, a lone surrogate.
std::string HostNameRefusal(const std::u16string& name);

// A FAT time stamp as the host's clock counts it: the volume keeps local time, in 2-second
// steps. 0 for a date of 0 or a time that does not exist.
uint64_t FatTimeToFileTime(uint16_t date, uint16_t time);

} // namespace kt48pack
