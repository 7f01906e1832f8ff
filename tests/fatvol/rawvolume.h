// Reads a FAT volume's raw bytes the way the on-disk format lays them out, independently of the
// library: boot sector fields, FAT entries, clusters, directory entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct RawEntry {
    bool found = false;
    Bytes entry;          // the 32-byte short entry
    uint32_t cluster = 0; // its first cluster
    uint64_t offset = 0;  // byte offset of the short entry in the volume
};

class RawVolume {
  public:
    explicit RawVolume(Bytes volume);
    int fatBits() const { return fatBits_; }
    uint32_t reserved() const { return reserved_; }
    uint32_t fatCount() const { return fatCount_; }
    uint32_t fatSectors() const { return fatSectors_; }
    uint32_t clusterBytes() const { return clusterBytes_; }
    uint32_t clusterCount() const { return clusterCount_; }
    // 0 for the fixed FAT12/16 root.
    uint32_t RootCluster() const { return rootCluster_; }
    uint32_t FatEntry(uint32_t n, uint32_t copy = 0) const;
    Bytes FatRegion(uint32_t copy) const;
    uint64_t ClusterOffset(uint32_t n) const;
    Bytes Cluster(uint32_t n) const;
    // The directory starting at cluster (0: the fixed root), its chain followed (bounded).
    Bytes Directory(uint32_t cluster) const;
    // Byte offsets of the directory's bytes, one per 32-byte entry.
    std::vector<uint64_t> EntryOffsets(uint32_t cluster) const;
    RawEntry Find(uint32_t directoryCluster, const std::string& name11) const;
    const Bytes& bytes() const { return volume_; }
    static uint32_t EntryCluster(const uint8_t* entry);

  private:
    Bytes volume_;
    int fatBits_ = 0;
    uint32_t reserved_ = 0, fatCount_ = 0, fatSectors_ = 0, rootEntries_ = 0;
    uint32_t clusterBytes_ = 0, clusterCount_ = 0, rootCluster_ = 0;
    uint64_t rootOffset_ = 0, dataOffset_ = 0;
};
