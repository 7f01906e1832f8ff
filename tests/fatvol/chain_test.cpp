// FAT entries and cluster chains on freshly formatted FAT12, FAT16 and FAT32 volumes, checked
// against the FAT bytes on the disk and bounded on damaged FATs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "common/case_name.h"
#include "common/ramdisk.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/dirindex.h"
#include "fatvol/disk.h"
#include "fatvol/handle.h"
#include "fatvol/object.h"
#include "fatvol/volume.h"

namespace {

struct VolumeCase {
    const char* name;
    uint32_t sectors;
    uint32_t type;
    uint32_t spc;
};

const VolumeCase Volumes[] = {
    {"FAT12", 4000, FatType12, 1},
    {"FAT16", 20000, FatType16, 2},
    {"FAT32", 70000, FatType32, 1},
};

class ChainTest : public ::testing::TestWithParam<VolumeCase> {
  protected:
    void SetUp() override { Format(GetParam()); }
    void TearDown() override { FatExit(); }
    void Format(const VolumeCase& c) {
        const FatResult p = OpenRamDisk(c.sectors);
        ASSERT_GE(p, 0);
        FatFormatParams params = {c.type, c.spc};
        ASSERT_EQ(FatFormat(p, &params), 0);
        partition = PartitionAt(p);
        InitVolumeRecord(&v, partition);
        ASSERT_EQ(ReadBootSector(partition, &v), 0);
        ASSERT_EQ(LoadVolumeStatus(&v), 0);
        ASSERT_EQ(v.fatType, c.type);
        // The FAT32 root holds cluster 2; the first free cluster is 3 there, 2 elsewhere.
        firstFree = c.type == FatType32 ? 3 : 2;
    }
    // Entry n as the disk holds it, decoded here independently of the library (after a flush).
    uint32_t DiskEntry(uint32_t n, uint32_t copy = 0) {
        const uint8_t* fat = RamDisk::Instance().Sector(TableCopySector(&v, copy));
        switch (v.fatType) {
        case FatType12: {
            const uint32_t w = ReadLe16(fat + n + n / 2);
            return (n & 1) ? w >> 4 : w & 0xFFF;
        }
        case FatType16:
            return ReadLe16(fat + 2 * n);
        default:
            return ReadLe32(fat + 4 * n);
        }
    }
    uint32_t Eoc() const {
        return v.fatType == FatType12 ? 0xFFF : v.fatType == FatType16 ? 0xFFFF : 0x0FFFFFFF;
    }
    void Flush() { ASSERT_EQ(FlushPartition(partition, 1), 0); }
    // Follows a chain on the disk bytes.
    std::vector<uint32_t> DiskChain(uint32_t first) {
        std::vector<uint32_t> clusters;
        for (uint32_t c = first; c >= 2 && c < v.clusterCount + 2 && clusters.size() < 100000;
             c = DiskEntry(c))
            clusters.push_back(c);
        return clusters;
    }
    uint32_t Recount() {
        v.freeClusters = -1;
        EXPECT_EQ(CountFreeClusters(&v), 0);
        return uint32_t(v.freeClusters);
    }
    FatPartition* partition = nullptr;
    FatVolume v;
    uint32_t firstFree = 2;
};

TEST_P(ChainTest, AllocatedChainIsLinkedOnDiskAndEndsWithEndOfChain) {
    // Long enough to cross several FAT sectors for every width.
    const uint32_t length = 1200;
    FatChain chain;
    ASSERT_EQ(AllocateChain(&v, length, &chain), 0);
    EXPECT_EQ(chain.count, length);
    EXPECT_EQ(chain.first, firstFree);
    EXPECT_EQ(chain.last, firstFree + length - 1);
    Flush();
    const std::vector<uint32_t> onDisk = DiskChain(chain.first);
    ASSERT_EQ(onDisk.size(), length);
    for (uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(onDisk[i], firstFree + i);
    EXPECT_EQ(DiskEntry(chain.last), Eoc());
    FatChain walked = {chain.first, 0, 0, 0, 0};
    ASSERT_EQ(WalkChain(&v, &walked), 0);
    EXPECT_EQ(walked.count, length);
    EXPECT_EQ(walked.last, chain.last);
}

TEST_P(ChainTest, FreeCountFollowsAllocateExtendTruncateAndFree) {
    ASSERT_EQ(CountFreeClusters(&v), 0);
    const int32_t fresh = v.freeClusters;
    EXPECT_EQ(uint32_t(fresh), v.clusterCount - (v.fatType == FatType32 ? 1 : 0));
    FatChain a;
    FatChain b;
    ASSERT_EQ(AllocateChain(&v, 5, &a), 0);
    ASSERT_EQ(AllocateChain(&v, 3, &b), 0);
    EXPECT_EQ(v.freeClusters, fresh - 8);
    ASSERT_EQ(ExtendChain(&v, &a, 9), 0); // continues after b: a is no longer contiguous
    EXPECT_EQ(a.count, 9u);
    EXPECT_EQ(v.freeClusters, fresh - 12);
    ASSERT_EQ(TruncateChain(&v, &a, 2), 0);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(v.freeClusters, fresh - 5);
    ASSERT_EQ(FreeChain(&v, &b), 0);
    EXPECT_EQ(b.count, 0u);
    EXPECT_EQ(b.first, kNoCluster);
    EXPECT_EQ(v.freeClusters, fresh - 2);
    Flush();
    EXPECT_EQ(Recount(), uint32_t(fresh - 2));
    EXPECT_EQ(DiskChain(a.first), (std::vector<uint32_t>{firstFree, firstFree + 1}));
}

TEST_P(ChainTest, TruncateLeavesEndOfChainAndFreesTheRest) {
    FatChain chain;
    ASSERT_EQ(AllocateChain(&v, 5, &chain), 0);
    ASSERT_EQ(TruncateChain(&v, &chain, 2), 0);
    Flush();
    EXPECT_EQ(DiskEntry(firstFree + 1), Eoc());
    for (uint32_t c = firstFree + 2; c < firstFree + 5; ++c)
        EXPECT_EQ(DiskEntry(c), 0u) << c;
    EXPECT_EQ(chain.last, firstFree + 1);
}

TEST_P(ChainTest, AllocationStopsWhenTheVolumeIsFull) {
    // Take all but two clusters, then ask for three.
    ASSERT_EQ(CountFreeClusters(&v), 0);
    FatChain big;
    ASSERT_EQ(AllocateChain(&v, uint32_t(v.freeClusters) - 2, &big), 0);
    ASSERT_EQ(v.freeClusters, 2);
    FatChain chain;
    EXPECT_EQ(AllocateChain(&v, 3, &chain), FatErrVolumeFull);
    EXPECT_EQ(chain.count, 2u);
    EXPECT_EQ(v.freeClusters, 0);
    EXPECT_EQ(v.lastAllocated, -1);
    Flush();
    const std::vector<uint32_t> onDisk = DiskChain(chain.first);
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_NE(onDisk[0], onDisk[1]);
    EXPECT_EQ(DiskEntry(onDisk[1]), Eoc());
    EXPECT_EQ(Recount(), 0u);
    EXPECT_EQ(FindFreeCluster(&v), FatErrVolumeFull);
    // Extending a chain on a full volume fails the same way and leaves it intact.
    EXPECT_EQ(ExtendChain(&v, &chain, 4), FatErrVolumeFull);
    EXPECT_EQ(chain.count, 2u);
}

TEST_P(ChainTest, NextFitSearchWrapsToClusterTwo) {
    v.lastAllocated = int32_t(v.clusterCount + 1);
    ASSERT_EQ(FindFreeCluster(&v), 0);
    EXPECT_EQ(uint32_t(v.lastAllocated), firstFree);
    // The search goes on after the last cluster found, taken or not.
    ASSERT_EQ(FindFreeCluster(&v), 0);
    EXPECT_EQ(uint32_t(v.lastAllocated), firstFree + 1);
}

TEST_P(ChainTest, FreeingInvalidStartsDoesNothing) {
    for (uint32_t first : {0u, 1u, uint32_t(kNoCluster), v.clusterCount + 2}) {
        FatChain chain = {first, first, 3, 0, 0};
        EXPECT_EQ(FreeChain(&v, &chain), 0) << first;
        EXPECT_EQ(chain.count, 0u);
        FatChain walk = {first, 0, 0, 0, 0};
        EXPECT_EQ(WalkChain(&v, &walk), 0);
        EXPECT_EQ(walk.count, 0u);
    }
}

TEST_P(ChainTest, DamagedChainsEndWithAnErrorCode) {
    const uint32_t c = firstFree;
    struct Damage {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> entries; // cluster -> value
    } cases[] = {
        {"loop of three", {{c, c + 1}, {c + 1, c + 2}, {c + 2, c}}},
        {"points at itself", {{c, c}}},
        {"link past the last cluster", {{c, c + 1}, {c + 1, v.clusterCount + 2}}},
        {"link into a free cluster", {{c, c + 1}, {c + 1, c + 2}}},
        {"link to cluster 1", {{c, 1}}},
        {"bad-cluster mark inside",
         {{c, v.fatType == FatType12   ? 0xFF7u
              : v.fatType == FatType16 ? 0xFFF7u
                                       : 0x0FFFFFF7u}}},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Format(GetParam());
        for (const auto& e : d.entries)
            ASSERT_EQ(WriteFatEntry(&v, e.first, e.second), 0);
        ASSERT_EQ(CountFreeClusters(&v), 0);
        const int32_t freeBefore = v.freeClusters;
        FatChain walk = {c, 0, 0, 0, 0};
        EXPECT_EQ(WalkChain(&v, &walk), FatErrBrokenChain);
        EXPECT_LE(walk.count, v.clusterCount);
        EXPECT_EQ(ClearChain(&v, c), FatErrBrokenChain);
        FatChain truncate = {c, 0, 10, 0, 0};
        EXPECT_EQ(TruncateChain(&v, &truncate, 9), FatErrBrokenChain);
        FatChain freed = {c, 0, 0, 0, 0};
        EXPECT_EQ(FreeChain(&v, &freed), FatErrBrokenChain);
        // Freeing stops at the damage: at most the clusters of the damaged chain come back.
        EXPECT_LE(v.freeClusters, freeBefore + int32_t(d.entries.size()));
        v.freeClusters = -1;
        ASSERT_EQ(CountFreeClusters(&v), 0);
        EXPECT_LE(v.freeClusters, freeBefore + int32_t(d.entries.size()));
    }
}

TEST_P(ChainTest, EntryAccessOutsideTheVolumeIsRefused) {
    uint32_t value = 0;
    EXPECT_EQ(ReadFatEntry(&v, v.clusterCount + 2, &value), FatErrBrokenChain);
    EXPECT_EQ(WriteFatEntry(&v, v.clusterCount + 2, 5), FatErrBrokenChain);
    EXPECT_EQ(ReadFatEntry(&v, v.clusterCount + 1, &value), 0);
    EXPECT_FALSE(IsValidCluster(&v, v.clusterCount + 2));
    EXPECT_TRUE(IsValidCluster(&v, v.clusterCount + 1));
    EXPECT_FALSE(IsValidCluster(&v, 1));
}

TEST_P(ChainTest, ClearClusterWritesZerosOverTheWholeCluster) {
    RamDisk& d = RamDisk::Instance();
    const uint64_t first = ClusterSector(&v, 7);
    std::memset(d.Sector(uint32_t(first)), 0xAB, size_t(v.sectorsPerCluster + 1) * 512);
    ASSERT_EQ(ClearCluster(&v, 7), 0);
    Flush();
    for (uint32_t i = 0; i < v.sectorsPerCluster * 512; ++i)
        ASSERT_EQ(d.Sector(uint32_t(first))[i], 0) << i;
    EXPECT_EQ(d.Sector(uint32_t(first + v.sectorsPerCluster))[0], 0xAB);
    EXPECT_EQ(ClearCluster(&v, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, ChainTest, ::testing::ValuesIn(Volumes), kt48::test::CaseName());

class Fat12Entries : public ChainTest {};

TEST_P(Fat12Entries, NeighboursShareAByte) {
    ASSERT_EQ(WriteFatEntry(&v, 2, 0xABC), 0);
    ASSERT_EQ(WriteFatEntry(&v, 3, 0x123), 0);
    Flush();
    const uint8_t* fat = RamDisk::Instance().Sector(v.reservedSectors);
    EXPECT_EQ(fat[3], 0xBC);
    EXPECT_EQ(fat[4], 0x3A);
    EXPECT_EQ(fat[5], 0x12);
    uint32_t value = 0;
    ASSERT_EQ(ReadFatEntry(&v, 2, &value), 0);
    EXPECT_EQ(value, 0xABCu);
    ASSERT_EQ(ReadFatEntry(&v, 3, &value), 0);
    EXPECT_EQ(value, 0x123u);
}

TEST_P(Fat12Entries, EntriesStraddlingSectorBoundaries) {
    // Entries 341, 682 and 1706 start at the last byte of a FAT sector (bytes 511, 1023, 2559).
    const uint32_t straddling[] = {341, 682, 1706};
    const uint32_t values[] = {0x5A5, 0xC3C, 0x9F1};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(WriteFatEntry(&v, straddling[i] - 1, 0x111 * (i + 1)), 0);
        ASSERT_EQ(WriteFatEntry(&v, straddling[i], values[i]), 0);
        ASSERT_EQ(WriteFatEntry(&v, straddling[i] + 1, 0xEEE), 0);
    }
    Flush(); // read back from the disk, not from the cache
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t n = straddling[i];
        EXPECT_EQ(DiskEntry(n), values[i]) << n;
        EXPECT_EQ(DiskEntry(n - 1), 0x111 * (i + 1)) << n;
        EXPECT_EQ(DiskEntry(n + 1), 0xEEEu) << n;
        uint32_t value = 0;
        ASSERT_EQ(ReadFatEntry(&v, n, &value), 0);
        EXPECT_EQ(value, values[i]);
    }
    // A chain through those entries walks across the sectors.
    FatChain chain;
    v.lastAllocated = 330;
    ASSERT_EQ(WriteFatEntry(&v, 340, 0), 0);
    ASSERT_EQ(WriteFatEntry(&v, 341, 0), 0);
    ASSERT_EQ(WriteFatEntry(&v, 342, 0), 0);
    ASSERT_EQ(AllocateChain(&v, 20, &chain), 0);
    Flush();
    EXPECT_EQ(DiskChain(chain.first).size(), 20u);
    EXPECT_EQ(chain.first, 331u);
}

INSTANTIATE_TEST_SUITE_P(Fat12, Fat12Entries, ::testing::Values(Volumes[0]),
                         [](const auto&) { return std::string("FAT12"); });

class Fat32Entries : public ChainTest {};

TEST_P(Fat32Entries, UpperFourBitsAreKept) {
    RamDisk& d = RamDisk::Instance();
    uint8_t* fat = d.Sector(v.reservedSectors);
    WriteLe32(fat + 4 * 9, 0xA0000000);
    ASSERT_EQ(FlushPartition(partition, 1), 0);
    ASSERT_EQ(WriteFatEntry(&v, 9, kEndOfChain), 0);
    Flush();
    EXPECT_EQ(ReadLe32(fat + 4 * 9), 0xAFFFFFFFu);
    uint32_t value = 0;
    ASSERT_EQ(ReadFatEntry(&v, 9, &value), 0);
    EXPECT_EQ(value, 0x0FFFFFFFu);
    EXPECT_TRUE(IsEndOfChain(&v, value));
    // Upper bits do not make a free entry look used.
    WriteLe32(fat + 4 * 10, 0xF0000000);
    v.freeClusters = -1;
    ASSERT_EQ(CountFreeClusters(&v), 0);
    EXPECT_EQ(uint32_t(v.freeClusters), v.clusterCount - 2); // root and cluster 9
}

INSTANTIATE_TEST_SUITE_P(Fat32, Fat32Entries, ::testing::Values(Volumes[2]),
                         [](const auto&) { return std::string("FAT32"); });

// --- resizing an object's chain ---

class ResizeTest : public ChainTest {
  protected:
    void SetUp() override {
        ChainTest::SetUp();
        // An object outside the object table and without a parent: writing its directory entry
        // back is a no-op, so the chain logic is seen on its own.
        std::memset(&file, 0, sizeof file);
        file.volume = &v;
        file.parent = nullptr;
        SetEmptyChain(&file.chain);
        for (FatHandle& h : handles) {
            h = {};
            h.cachedOrdinal = -1;
            h.cachedCluster = -1;
        }
        file.firstHandle = &handles[0];
        handles[0].next = &handles[1];
    }
    FatObject file;
    FatHandle handles[2];
};

TEST_P(ResizeTest, GrowShrinkAndRelease) {
    ASSERT_EQ(CountFreeClusters(&v), 0);
    const int32_t fresh = v.freeClusters;
    const uint32_t bpc = v.bytesPerCluster;
    ASSERT_EQ(ResizeChain(&file, 3, 3 * bpc - 10), 0);
    EXPECT_EQ(file.chain.count, 3u);
    EXPECT_EQ(file.size, 3 * bpc - 10);
    EXPECT_EQ(file.dirty, 1);
    uint64_t allocated = 0;
    ASSERT_EQ(GetAllocatedSize(&file, &allocated), 0);
    // Without a parent the object counts as the root: fixed on FAT12/16 (its size field).
    EXPECT_EQ(allocated, v.fatType == FatType32 ? 3ull * bpc : uint64_t(file.size));
    ASSERT_EQ(ResizeChain(&file, 5, 5 * bpc), 0);
    EXPECT_EQ(v.freeClusters, fresh - 5);

    file.dirty = 0;
    ASSERT_EQ(ResizeChain(&file, 5, 5 * bpc - 1), 0); // same clusters, new size
    EXPECT_EQ(file.dirty, 1);

    handles[0].cachedOrdinal = 4;
    handles[0].cachedCluster = int32_t(file.chain.last);
    handles[1].cachedOrdinal = 1;
    handles[1].cachedCluster = 77;
    ASSERT_EQ(ResizeChain(&file, 2, 2 * bpc), 0);
    EXPECT_EQ(file.chain.count, 2u);
    EXPECT_EQ(v.freeClusters, fresh - 2);
    EXPECT_EQ(handles[0].cachedOrdinal, -1);
    EXPECT_EQ(handles[0].cachedCluster, -1);
    EXPECT_EQ(handles[1].cachedOrdinal, 1); // still inside the chain

    ASSERT_EQ(ResizeChain(&file, 0, 0), 0);
    EXPECT_EQ(file.chain.count, 0u);
    EXPECT_EQ(file.chain.first, kNoCluster);
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(v.freeClusters, fresh);
    EXPECT_EQ(handles[1].cachedOrdinal, -1);
    Flush();
    EXPECT_EQ(Recount(), uint32_t(fresh));
}

TEST_P(ResizeTest, FailedGrowthKeepsTheSizeAndNoClusterIsLost) {
    ASSERT_EQ(CountFreeClusters(&v), 0);
    const uint32_t free = uint32_t(v.freeClusters);
    file.size = 0;
    EXPECT_EQ(ResizeChain(&file, free + 1, 0), FatErrVolumeFull);
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(file.chain.count, free); // what was taken stays with the file
    ASSERT_EQ(ResizeChain(&file, 0, 0), 0);
    Flush();
    EXPECT_EQ(Recount(), free);
}

// Clusters given back may hold anything next: an index of a folder whose chain starts at one of
// them goes, whichever object gave them back; other cuts and growth keep it.
TEST_P(ResizeTest, GivingClustersBackDropsAnIndexOfTheFolderTheyHeld) {
    const uint32_t bpc = v.bytesPerCluster;
    ASSERT_EQ(ResizeChain(&file, 3, 3 * bpc), 0);
    uint32_t third = 0;
    ASSERT_EQ(ReadFatEntry(&v, file.chain.first, &third), 0);
    ASSERT_EQ(ReadFatEntry(&v, third, &third), 0);
    // A folder cross-linked into the file's third cluster, indexed.
    FatObject folder;
    std::memset(&folder, 0, sizeof folder);
    folder.volume = &v;
    folder.chain = {third, third, 1, 0, 0};
    ASSERT_TRUE(DirIndexStart(&folder, 16));
    ASSERT_EQ(ResizeChain(&file, 2, 2 * bpc), 0); // the cut-off tail starts at the folder
    EXPECT_FALSE(DirIndexHolds(&folder));
    ASSERT_TRUE(DirIndexStart(&folder, 16));
    ASSERT_EQ(ResizeChain(&file, 1, bpc), 0); // a tail that is not the folder's
    EXPECT_TRUE(DirIndexHolds(&folder));

    // The indexed folder's own followed growth keeps its index; giving its chain back does not.
    ASSERT_TRUE(DirIndexStart(&file, 16));
    DirIndexFollowBegin();
    ASSERT_EQ(ResizeChain(&file, 2, 2 * bpc), 0);
    EXPECT_TRUE(DirIndexHolds(&file));
    ASSERT_EQ(ResizeChain(&file, 0, 0), 0);
    EXPECT_FALSE(DirIndexHolds(&file));
    DirIndexFollowEnd();
}

INSTANTIATE_TEST_SUITE_P(Types, ResizeTest, ::testing::ValuesIn(Volumes), kt48::test::CaseName());

} // namespace
