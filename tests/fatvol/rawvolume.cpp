/*
 * Decodes a FAT volume image held in memory. The constructor derives the layout once from the boot
 * sector, and the const methods use it to turn cluster numbers into byte offsets. Directory and
 * Find both go through EntryOffsets, which follows a folder's chain with FatEntry. Sectors are
 * taken as 512 bytes, and the image must cover the whole layout its boot sector describes.
 */
#include "rawvolume.h"

#include <cstring>

namespace {

uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t Le32(const uint8_t* p) {
    return Le16(p) | Le16(p + 2) << 16;
}

} // namespace

RawVolume::RawVolume(Bytes volume) : volume_(std::move(volume)) {
    const uint8_t* bs = volume_.data();
    const uint32_t sectorsPerCluster = bs[13];
    reserved_ = Le16(bs + 14);
    fatCount_ = bs[16];
    rootEntries_ = Le16(bs + 17);
    // A 16-bit total of 0 means the count is in the 32-bit field at offset 32; the FAT size below
    // works the same way.
    const uint32_t total = Le16(bs + 19) != 0 ? Le16(bs + 19) : Le32(bs + 32);
    fatSectors_ = Le16(bs + 22) != 0 ? Le16(bs + 22) : Le32(bs + 36);
    const uint32_t rootSectors = (rootEntries_ * 32 + 511) / 512;
    const uint32_t dataStart = reserved_ + fatCount_ * fatSectors_ + rootSectors;
    clusterBytes_ = sectorsPerCluster * 512;
    clusterCount_ = (total - dataStart) / sectorsPerCluster;
    // The cluster count alone decides the type: 4084 clusters make FAT12, 4085 FAT16 and 65525
    // FAT32.
    fatBits_ = clusterCount_ < 4085 ? 12 : clusterCount_ < 65525 ? 16 : 32;
    rootCluster_ = fatBits_ == 32 ? Le32(bs + 44) : 0;
    rootOffset_ = uint64_t(reserved_ + fatCount_ * fatSectors_) * 512;
    dataOffset_ = uint64_t(dataStart) * 512;
}

uint32_t RawVolume::FatEntry(uint32_t n, uint32_t copy) const {
    const uint8_t* fat = volume_.data() + uint64_t(reserved_ + copy * fatSectors_) * 512;
    switch (fatBits_) {
    case 12: {
        // Two entries share three bytes: entry 2 is the low 12 bits of the word at byte 3, entry 3
        // the high 12 bits of the word at byte 4.
        const uint32_t word = Le16(fat + n + n / 2);
        return n % 2 != 0 ? word >> 4 : word & 0xFFF;
    }
    case 16:
        return Le16(fat + 2 * n);
    default:
        return Le32(fat + 4 * n) & 0x0FFFFFFF;
    }
}

Bytes RawVolume::FatRegion(uint32_t copy) const {
    const auto start = volume_.begin() + int64_t(reserved_ + copy * fatSectors_) * 512;
    return Bytes(start, start + int64_t(fatSectors_) * 512);
}

uint64_t RawVolume::ClusterOffset(uint32_t n) const {
    // Data clusters are numbered from 2, so a smaller n would wrap in the subtraction.
    return dataOffset_ + uint64_t(n - 2) * clusterBytes_;
}

Bytes RawVolume::Cluster(uint32_t n) const {
    const auto start = volume_.begin() + int64_t(ClusterOffset(n));
    return Bytes(start, start + clusterBytes_);
}

std::vector<uint64_t> RawVolume::EntryOffsets(uint32_t cluster) const {
    std::vector<uint64_t> offsets;
    if (cluster == 0) {
        for (uint32_t i = 0; i < rootEntries_; ++i) {
            offsets.push_back(rootOffset_ + uint64_t(i) * 32);
        }
        return offsets;
    }
    const uint32_t end = fatBits_ == 12 ? 0xFF8 : fatBits_ == 16 ? 0xFFF8 : 0x0FFFFFF8;
    // Free and reserved values stop the walk as well as end marks, and the step limit ends a chain
    // that loops.
    for (uint32_t steps = 0; cluster >= 2 && cluster < end && steps <= clusterCount_; ++steps) {
        for (uint32_t i = 0; i < clusterBytes_ / 32; ++i) {
            offsets.push_back(ClusterOffset(cluster) + uint64_t(i) * 32);
        }
        cluster = FatEntry(cluster);
    }
    return offsets;
}

Bytes RawVolume::Directory(uint32_t cluster) const {
    Bytes out;
    for (uint64_t offset : EntryOffsets(cluster)) {
        out.insert(out.end(), volume_.begin() + int64_t(offset),
                   volume_.begin() + int64_t(offset) + 32);
    }
    return out;
}

RawEntry RawVolume::Find(uint32_t directoryCluster, const std::string& name11) const {
    RawEntry result;
    for (uint64_t offset : EntryOffsets(directoryCluster)) {
        const uint8_t* e = volume_.data() + offset;
        // A first byte of 0 ends the directory, so nothing after it is examined.
        if (e[0] == 0) {
            break;
        }
        if ((e[11] & 0x3F) == 0x0F || e[0] == 0xE5) {
            continue;
        }
        if (std::memcmp(e, name11.data(), 11) == 0) {
            result.found = true;
            result.entry.assign(e, e + 32);
            result.cluster = EntryCluster(e);
            result.offset = offset;
            return result;
        }
    }
    return result;
}

// The cluster number is split in the entry: high 16 bits at offset 20, low 16 at 26.
uint32_t RawVolume::EntryCluster(const uint8_t* entry) {
    return Le16(entry + 20) << 16 | Le16(entry + 26);
}
