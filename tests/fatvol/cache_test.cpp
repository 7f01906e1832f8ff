// Sector cache: which driver calls a partition transfer makes, write-back, replacement.
#include <gtest/gtest.h>

#include <cstring>

#include "common/ramdisk.h"
#include "fatvol/cache.h"
#include "fatvol/cachestate.h"
#include "fatvol/disk.h"

namespace {

constexpr uint32_t PartitionStart = 64;

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override { Open(4096); }
    void Open(uint32_t partitionSectors) {
        const FatResult p = OpenRamDisk(PartitionStart + partitionSectors, true, PartitionStart);
        ASSERT_GE(p, 0);
        partition = PartitionAt(p);
        // A recognisable pattern: byte i of the partition holds (i * 7 + i / 512) & 0xFF.
        for (uint32_t s = 0; s < partitionSectors; ++s) {
            for (uint32_t i = 0; i < 512; ++i)
                disk().Sector(PartitionStart + s)[i] = Pattern(uint64_t(s) * 512 + i);
        }
        disk().ClearLog();
    }
    void TearDown() override { FatExit(); }
    static uint8_t Pattern(uint64_t byte) { return uint8_t(byte * 7 + byte / 512); }
    static RamDisk& disk() { return RamDisk::Instance(); }
    std::vector<DriverCall> ReadsAndWrites() const {
        std::vector<DriverCall> calls;
        for (const DriverCall& c : disk().log) {
            if (c.op == 'R' || c.op == 'W')
                calls.push_back(c);
        }
        return calls;
    }
    FatResult Io(uint64_t offset, uint32_t length, void* buffer, int read, int weight = 1) {
        return PartitionIo(partition, offset, length, buffer, weight, read);
    }
    static int FreeBlocks() {
        int n = 0;
        for (FatCacheBlock* b = g_fatCache.freeBlocks; b; b = b->nextFree)
            ++n;
        return n;
    }
    FatPartition* partition = nullptr;
};

TEST_F(CacheTest, SubSectorReadLoadsOneBlockOfEightSectors) {
    uint8_t buffer[600];
    ASSERT_EQ(Io(100, 600, buffer, 1), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart, 8}}));
    for (uint32_t i = 0; i < 600; ++i)
        ASSERT_EQ(buffer[i], Pattern(100 + i)) << i;
    // A second small read inside the same block is served from the cache.
    ASSERT_EQ(Io(3000, 16, buffer, 1), 0);
    EXPECT_EQ(ReadsAndWrites().size(), 1u);
}

TEST_F(CacheTest, AlignedWholeSectorWriteGoesStraightToTheDriverAndUpdatesTheCachedCopy) {
    uint8_t probe[8];
    ASSERT_EQ(Io(0, 8, probe, 1), 0); // caches sectors 0-7
    disk().ClearLog();
    alignas(512) uint8_t data[1024];
    std::memset(data, 0x5A, sizeof data);
    ASSERT_EQ(Io(512, 1024, data, 0), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'W', PartitionStart + 1, 2}}));
    // The cached copy holds the new bytes but is not dirty: no write-back at flush.
    uint8_t back[4];
    ASSERT_EQ(Io(700, 4, back, 1), 0);
    EXPECT_EQ(back[0], 0x5A);
    disk().ClearLog();
    ASSERT_EQ(FlushPartition(partition, 0), 0);
    EXPECT_TRUE(disk().Calls('W').empty());
    EXPECT_EQ(disk().Calls('F').size(), 1u);
}

TEST_F(CacheTest, SmallWriteStaysInTheCacheUntilFlush) {
    uint8_t data[100];
    std::memset(data, 0xC3, sizeof data);
    ASSERT_EQ(Io(8192, 100, data, 0), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart + 16, 8}}));
    EXPECT_EQ(disk().Sector(PartitionStart + 16)[0], Pattern(8192));
    ASSERT_EQ(FlushPartition(partition, 0), 0);
    // Only the sector written leaves: the block's other sectors hold what the disk holds.
    EXPECT_EQ(disk().Calls('W'), (std::vector<DriverCall>{{'W', PartitionStart + 16, 1}}));
    EXPECT_EQ(disk().Sector(PartitionStart + 16)[99], 0xC3);
    EXPECT_EQ(disk().Sector(PartitionStart + 16)[100], Pattern(8192 + 100));
    // Clean after write-back: a second flush writes nothing.
    disk().ClearLog();
    ASSERT_EQ(FlushPartition(partition, 0), 0);
    EXPECT_TRUE(disk().Calls('W').empty());
}

TEST_F(CacheTest, FullBlockAlignedWriteIsOneDriverWrite) {
    alignas(512) uint8_t data[4096] = {};
    ASSERT_EQ(Io(8192, 4096, data, 0), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'W', PartitionStart + 16, 8}}));
}

TEST_F(CacheTest, UnalignedBufferMovesThroughTheBounceBufferInPiecesOfEight) {
    alignas(512) uint8_t storage[20 * 512 + 1];
    uint8_t* data = storage + 1; // not a multiple of 512
    ASSERT_EQ(Io(512, 20 * 512, data, 1), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart + 1, 8},
                                                         {'R', PartitionStart + 9, 8},
                                                         {'R', PartitionStart + 17, 4}}));
    for (uint32_t i = 0; i < 20 * 512; ++i)
        ASSERT_EQ(data[i], Pattern(512 + i)) << i;
}

TEST_F(CacheTest, DirectReadWithHeadAndTailSeesDirtyCachedBytes) {
    uint8_t dirty[4] = {1, 2, 3, 4};
    ASSERT_EQ(Io(1030, 4, dirty, 0), 0); // dirty in the cache, not on the disk
    disk().ClearLog();
    // Block 0 is cached, block 1 is not: the range comes from the disk, the cache then wins.
    std::vector<uint8_t> data(5000);
    ASSERT_EQ(Io(300, 5000, data.data(), 1), 0);
    // Head sector 0, whole sectors 1-9 (in one call or through the bounce buffer), tail sector 10.
    const auto calls = ReadsAndWrites();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), (DriverCall{'R', PartitionStart + 0, 1}));
    EXPECT_EQ(calls.back(), (DriverCall{'R', PartitionStart + 10, 1}));
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint64_t at = 300 + i;
        const uint8_t expected = (at >= 1030 && at < 1034) ? uint8_t(at - 1030 + 1) : Pattern(at);
        ASSERT_EQ(data[i], expected) << at;
    }
}

// A range whose every byte is held in cached blocks is read from them, as a directory scanned
// again and again is; the bytes are those the disk and the cache together would give.
TEST_F(CacheTest, DirectReadOfCachedBlocksMakesNoDriverCall) {
    uint8_t dirty[4] = {1, 2, 3, 4};
    ASSERT_EQ(Io(4094, 4, dirty, 0), 0); // dirty across the end of block 0 into block 1
    disk().ClearLog();
    struct Range {
        uint64_t offset;
        uint32_t length;
    };
    for (const Range r : {Range{300, 2000}, Range{512, 4096}, Range{0, 8192}, Range{700, 7000}}) {
        alignas(512) uint8_t data[8192];
        ASSERT_EQ(Io(r.offset, r.length, data, 1), 0) << r.offset;
        for (uint32_t i = 0; i < r.length; ++i) {
            const uint64_t at = r.offset + i;
            const uint8_t expected =
                (at >= 4094 && at < 4098) ? uint8_t(at - 4094 + 1) : Pattern(at);
            ASSERT_EQ(data[i], expected) << r.offset << " + " << i;
        }
    }
    EXPECT_TRUE(ReadsAndWrites().empty());
    // One byte beyond the cached blocks: the range is read from the disk again.
    alignas(512) uint8_t data[8704];
    ASSERT_EQ(Io(0, 8704, data, 1), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart, 17}}));
    EXPECT_EQ(data[4095], 2);
}

TEST_F(CacheTest, ShortLastBlockAndAccessBeyondThePartition) {
    Open(20);
    uint8_t b[100];
    ASSERT_EQ(Io(16 * 512 + 10, 8, b, 1), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart + 16, 4}}));
    // The short block serves a whole-sector read of its sectors, not one past them.
    alignas(512) uint8_t whole[2560];
    ASSERT_EQ(Io(16 * 512, 2048, whole, 1), 0);
    EXPECT_EQ(ReadsAndWrites().size(), 1u);
    EXPECT_EQ(whole[2047], Pattern(16 * 512 + 2047));
    disk().ClearLog();
    EXPECT_EQ(Io(16 * 512, 2560, whole, 1), -24990); // the RAM disk ends at sector 20 too
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart + 16, 5}}));
    EXPECT_EQ(Io(24 * 512, 8, b, 1), FatErrBeyondPartition);
    // Sectors 20-23 lie in the same 4096-byte block but outside the partition.
    EXPECT_EQ(Io(20 * 512, 8, b, 1), FatErrBeyondPartition);
    // A range that starts inside and runs past the end fails too, without reading garbage.
    EXPECT_EQ(Io(19 * 512 + 500, 100, b, 1), FatErrBeyondPartition);
}

TEST_F(CacheTest, VictimIsTheFirstRingBlockWithoutSecondChances) {
    uint8_t b[4];
    // Blocks 0, 1, 2 used with weights 2, 0, 1, then the rest with weight 1: all in the ring.
    ASSERT_EQ(Io(0 * 4096, 4, b, 1, 2), 0);
    ASSERT_EQ(Io(1 * 4096, 4, b, 1, 0), 0);
    ASSERT_EQ(Io(2 * 4096, 4, b, 1, 1), 0);
    for (uint32_t i = 3; i < kCacheBlockCount; ++i)
        ASSERT_EQ(Io(uint64_t(i) * 4096, 4, b, 1, 1), 0);
    ASSERT_EQ(FreeBlocks(), 0);
    ASSERT_EQ(Io(uint64_t(kCacheBlockCount + 8) * 4096, 4, b, 1, 1), 0);
    ASSERT_NE(g_fatCache.ringHead, nullptr);
    EXPECT_EQ(g_fatCache.ringHead->firstSector, 16u); // the third block
    // Block 0 lost one chance and stays; block 1 was replaced.
    disk().ClearLog();
    ASSERT_EQ(Io(0, 4, b, 1), 0);
    EXPECT_TRUE(disk().Calls('R').empty());
    ASSERT_EQ(Io(4096, 4, b, 1), 0);
    EXPECT_EQ(disk().Calls('R'), (std::vector<DriverCall>{{'R', PartitionStart + 8, 8}}));
}

TEST_F(CacheTest, NoWriteIsLostWhenEveryBlockIsDirty) {
    // Small writes into every sector of 8 blocks more than the cache holds: evictions write back.
    const uint32_t blocks = kCacheBlockCount + 8;
    for (uint32_t i = 0; i < blocks; ++i) {
        uint8_t value = uint8_t(0x80 + i);
        for (uint32_t s = 0; s < 8; ++s) {
            ASSERT_EQ(Io(uint64_t(i) * 4096 + s * 512 + 5, 1, &value, 0), 0);
        }
    }
    // The first victim leaves with the dirty blocks after it, one run of 16 blocks; the next
    // seven victims are clean by then.
    std::vector<DriverCall> expected = {{'W', PartitionStart, 128}};
    EXPECT_EQ(disk().Calls('W'), expected);
    ASSERT_EQ(FlushPartition(partition, 1), 0);
    for (uint32_t first = 16; first < blocks; first += 16) {
        const uint32_t run = blocks - first < 16 ? blocks - first : 16;
        expected.push_back({'W', PartitionStart + first * 8, run * 8});
    }
    EXPECT_EQ(disk().Calls('W'), expected);
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint8_t* sector = disk().Sector(PartitionStart + i * 8);
        EXPECT_EQ(sector[5], uint8_t(0x80 + i)) << i;
        EXPECT_EQ(sector[4], Pattern(uint64_t(i) * 4096 + 4)) << i;
    }
    EXPECT_EQ(FreeBlocks(), int(kCacheBlockCount));
}

// Write-back goes in disk order whatever order the blocks were loaded in, and the dirty sectors
// of neighbouring blocks leave in one call when no clean sector lies between them (block 4 from
// its sector 1 to its end, block 5 whole, block 6 up to its sector 1; block 9 only its sector 1).
// A failed run is written again block by block, so a failing call costs no more than one block
// would have.
TEST_F(CacheTest, FlushWritesInDiskOrderAndJoinsNeighbours) {
    struct Case {
        const char* name;
        uint32_t failAt; // nth write from the flush on, 0 for none
        std::vector<DriverCall> writes;
        FatResult result;
    };
    const Case cases[] = {
        {"no failure", 0, {{'W', PartitionStart + 33, 17}, {'W', PartitionStart + 73, 1}}, 0},
        {"the run fails",
         1,
         {{'W', PartitionStart + 33, 17},
          {'W', PartitionStart + 33, 7},
          {'W', PartitionStart + 40, 8},
          {'W', PartitionStart + 48, 2},
          {'W', PartitionStart + 73, 1}},
         -24990},
    };
    struct Dirtied {
        uint32_t block, first, end; // sectors first .. end - 1 of the block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(4096);
        for (const Dirtied d :
             {Dirtied{9, 1, 2}, Dirtied{4, 1, 8}, Dirtied{6, 0, 2}, Dirtied{5, 0, 8}}) {
            uint8_t value = uint8_t(d.block);
            for (uint32_t s = d.first; s < d.end; ++s) {
                ASSERT_EQ(Io(uint64_t(d.block) * 4096 + s * 512 + 700 - 512, 1, &value, 0), 0);
            }
        }
        disk().ClearLog();
        if (c.failAt != 0)
            disk().failWriteAt = disk().writes + c.failAt;
        EXPECT_EQ(FlushPartition(partition, 0), c.result);
        EXPECT_EQ(disk().Calls('W'), c.writes);
        EXPECT_EQ(disk().log.back().op, 'F');
        for (const uint32_t block : {4u, 5u, 6u, 9u}) {
            EXPECT_EQ(disk().Sector(PartitionStart + block * 8 + 1)[700 - 512], block) << block;
        }
        EXPECT_EQ(disk().Sector(PartitionStart + 56)[0], Pattern(7 * 4096));
        disk().ClearLog();
        ASSERT_EQ(FlushPartition(partition, 0), 0); // every block is clean afterwards
        EXPECT_TRUE(disk().Calls('W').empty());
        FatExit();
    }
}

// A copy moves in runs of 128 sectors; it reads what the cache holds, dirty or not, and leaves
// cached blocks at the target in line with what it wrote.
TEST_F(CacheTest, CopySectorsMovesRunsAndKeepsTheCacheInLine) {
    uint8_t dirty = 0xA5;
    ASSERT_EQ(Io(3 * 512 + 9, 1, &dirty, 0), 0); // source sector 3, not yet on the disk
    uint8_t probe = 0;
    ASSERT_EQ(Io(1000 * 512, 1, &probe, 1), 0); // a cached block at the target
    disk().ClearLog();
    ASSERT_EQ(CopySectors(partition, 0, 1000, 200, kWeightFatCopy), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'R', PartitionStart, 128},
                                                         {'W', PartitionStart + 1000, 128},
                                                         {'R', PartitionStart + 128, 72},
                                                         {'W', PartitionStart + 1128, 72}}));
    for (uint32_t s = 0; s < 200; ++s) {
        for (uint32_t i = 0; i < 512; i += 97) {
            const uint8_t expected = (s == 3 && i == 9) ? dirty : Pattern(uint64_t(s) * 512 + i);
            ASSERT_EQ(disk().Sector(PartitionStart + 1000 + s)[i], expected) << s << " " << i;
        }
    }
    uint8_t back = 0;
    ASSERT_EQ(Io(1003 * 512 + 9, 1, &back, 1), 0);
    EXPECT_EQ(back, dirty);
    EXPECT_EQ(Io(1000 * 512 + 1, 1, &back, 1), 0);
    EXPECT_EQ(back, Pattern(1));
}

// Zeros go out in runs of 128 sectors, and a cached block inside the range, dirty or not, holds
// zeros afterwards: a later write-back cannot bring the old bytes back.
TEST_F(CacheTest, ZeroSectorsWritesRunsAndKeepsTheCacheInLine) {
    uint8_t value = 0x77;
    ASSERT_EQ(Io(150 * 512 + 3, 1, &value, 0), 0); // dirty, inside the range
    disk().ClearLog();
    ASSERT_EQ(ZeroSectors(partition, 10, 300, kWeightData), 0);
    EXPECT_EQ(ReadsAndWrites(), (std::vector<DriverCall>{{'W', PartitionStart + 10, 128},
                                                         {'W', PartitionStart + 138, 128},
                                                         {'W', PartitionStart + 266, 44}}));
    ASSERT_EQ(FlushPartition(partition, 1), 0);
    for (uint32_t s = 10; s < 310; ++s) {
        for (uint32_t i = 0; i < 512; ++i)
            ASSERT_EQ(disk().Sector(PartitionStart + s)[i], 0) << s << " " << i;
    }
    EXPECT_EQ(disk().Sector(PartitionStart + 9)[511], Pattern(9 * 512 + 511));
    EXPECT_EQ(disk().Sector(PartitionStart + 310)[0], Pattern(310 * 512));
}

TEST_F(CacheTest, InvalidatingFlushForcesTheNextReadToTheDisk) {
    uint8_t b[4] = {9, 9, 9, 9};
    ASSERT_EQ(Io(100, 4, b, 0), 0);
    ASSERT_EQ(Io(5000, 4, b, 1), 0);
    ASSERT_EQ(FlushPartition(partition, 1), 0);
    EXPECT_EQ(FreeBlocks(), int(kCacheBlockCount));
    EXPECT_EQ(g_fatCache.partitionBlocks[PartitionNumber(partition)], nullptr);
    disk().ClearLog();
    ASSERT_EQ(Io(100, 4, b, 1), 0);
    EXPECT_EQ(disk().Calls('R').size(), 1u);
    EXPECT_EQ(b[0], 9);
}

TEST_F(CacheTest, ClosingTheDiskWritesBackWhatIsStillCached) {
    uint8_t value = 0xEE;
    ASSERT_EQ(Io(77, 1, &value, 0), 0);
    ASSERT_EQ(FatCloseDisk(0), 0);
    EXPECT_EQ(disk().Sector(PartitionStart)[77], 0xEE);
    EXPECT_EQ(FreeBlocks(), int(kCacheBlockCount));
    // Write-back, then the driver's Flush, then Close.
    ASSERT_GE(disk().log.size(), 3u);
    EXPECT_EQ(disk().log.back().op, 'C');
    EXPECT_EQ(disk().log[disk().log.size() - 2].op, 'F');
    EXPECT_FALSE(disk().open);
}

TEST_F(CacheTest, FailedLoadNeverServesDataNorReachesTheDisk) {
    disk().failReadAt = disk().reads + 1;
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(Io(100, 4, b, 0), -24990);
    ASSERT_EQ(FlushPartition(partition, 0), 0);
    EXPECT_TRUE(disk().Calls('W').empty());
    uint8_t back[4];
    ASSERT_EQ(Io(100, 4, back, 1), 0); // loaded again, from the disk
    EXPECT_EQ(back[0], Pattern(100));
    EXPECT_EQ(disk().Calls('R').size(), 2u);
}

TEST_F(CacheTest, WriteBackErrorIsReportedAndTheBlockIsCleanAfterwards) {
    uint8_t b = 1;
    ASSERT_EQ(Io(10, 1, &b, 0), 0);
    disk().failWriteAt = disk().writes + 1;
    EXPECT_EQ(FlushPartition(partition, 0), -24990);
    disk().ClearLog();
    EXPECT_EQ(FlushPartition(partition, 0), 0);
    EXPECT_TRUE(disk().Calls('W').empty());
}

TEST_F(CacheTest, ZeroLengthAndNullBuffer) {
    EXPECT_EQ(Io(0, 0, nullptr, 1), 0);
    EXPECT_EQ(Io(0, 4, nullptr, 1), FatErrNullPointer);
    EXPECT_TRUE(ReadsAndWrites().empty());
}

} // namespace
