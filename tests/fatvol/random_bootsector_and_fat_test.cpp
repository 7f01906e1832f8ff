// The boot-sector parser and the chain layer on random bytes: boot sectors and FATs full of
// arbitrary bytes. Whatever the parser accepts must describe a volume inside its partition, and
// every chain operation on such a volume must end (with 0 or an error code) without touching
// memory outside the library's tables; the sanitizer build is the judge of the latter.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/ramdisk.h"
#include "fatvol/bootsector.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/disk.h"
#include "fatvol/volume.h"

namespace {

constexpr uint32_t DiskSectors = 4096;

class DamagedVolume : public ::testing::Test {
  protected:
    void SetUp() override {
        const FatResult p = OpenRamDisk(DiskSectors);
        ASSERT_GE(p, 0);
        partition = PartitionAt(p);
        FatFormatParams params = {FatType12, 1};
        ASSERT_EQ(FatFormat(p, &params), 0);
        std::memcpy(valid, RamDisk::Instance().Sector(0), 512);
    }
    void TearDown() override { FatExit(); }
    FatPartition* partition = nullptr;
    uint8_t valid[512];
};

TEST_F(DamagedVolume, AcceptedBootSectorsDescribeAVolumeInsideThePartition) {
    std::mt19937 random(12345);
    uint32_t accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        uint8_t sector[512];
        std::memcpy(sector, valid, 512);
        // Damage a few fields of the parameter block, sometimes with small values.
        const int changes = 1 + int(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const uint32_t at = 11 + random() % 43;
            sector[at] = uint8_t(random() % 3 == 0 ? random() % 4 : random());
        }
        FatVolume v;
        InitVolumeRecord(&v, partition);
        if (ParseBootSector(sector, &v) != 0)
            continue;
        ++accepted;
        ASSERT_GT(v.clusterCount, 0u);
        ASSERT_NE(v.entryOps, nullptr);
        ASSERT_LT(v.activeFat, v.fatCount);
        ASSERT_LE(uint64_t(v.firstDataSector) + uint64_t(v.clusterCount) * v.sectorsPerCluster,
                  uint64_t(v.totalSectors));
        ASSERT_LE(uint64_t(v.reservedSectors) + uint64_t(v.fatCount) * v.fatSize,
                  uint64_t(partition->count));
    }
    EXPECT_GT(accepted, 0u);
}

TEST_F(DamagedVolume, ChainOperationsOnAGarbageFatEnd) {
    std::mt19937 random(777);
    FatVolume v;
    InitVolumeRecord(&v, partition);
    ASSERT_EQ(ReadBootSector(partition, &v), 0);
    ASSERT_EQ(LoadVolumeStatus(&v), 0);
    RamDisk& disk = RamDisk::Instance();
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(FlushPartition(partition, 1), 0);
        // Fill the active FAT with entries that are mostly links to nearby clusters (loops
        // and cross-links), some end-of-chain, free, bad and out-of-range values.
        uint8_t* fat = disk.Sector(v.reservedSectors);
        for (uint32_t n = 2; n < v.clusterCount + 2; ++n) {
            uint32_t value;
            switch (random() % 6) {
            case 0:
                value = 0;
                break;
            case 1:
                value = 0xFFF;
                break;
            case 2:
                value = uint32_t(random() % 0x1000);
                break;
            default:
                value = 2 + uint32_t(random() % v.clusterCount);
                break;
            }
            uint8_t* at = fat + n + n / 2;
            uint32_t word = uint32_t(at[0]) | uint32_t(at[1]) << 8;
            word = (n & 1) ? (word & 0x000F) | (value << 4) : (word & 0xF000) | value;
            at[0] = uint8_t(word);
            at[1] = uint8_t(word >> 8);
        }
        v.freeClusters = -1;
        v.lastAllocated = -1;
        ASSERT_EQ(CountFreeClusters(&v), 0);
        for (int op = 0; op < 30; ++op) {
            const uint32_t start = uint32_t(random() % (v.clusterCount + 4));
            FatChain chain = {start, kNoCluster, 0, 0, 0};
            const FatResult walked = WalkChain(&v, &chain);
            ASSERT_TRUE(walked == 0 || walked == FatErrBrokenChain) << walked;
            ASSERT_LE(chain.count, v.clusterCount);
            const FatResult cleared = ClearChain(&v, start);
            ASSERT_TRUE(cleared == 0 || cleared == FatErrBrokenChain) << cleared;
            FatChain cut = {start, kNoCluster, 1 + uint32_t(random() % 50), 0, 0};
            const FatResult truncated = TruncateChain(&v, &cut, 1 + uint32_t(random() % 10));
            ASSERT_TRUE(truncated == 0 || truncated == FatErrBrokenChain) << truncated;
            FatChain grown;
            const FatResult allocated = AllocateChain(&v, 1 + uint32_t(random() % 20), &grown);
            ASSERT_TRUE(allocated == 0 || allocated == FatErrVolumeFull) << allocated;
            if (grown.count > 0) {
                const FatResult extended = ExtendChain(&v, &grown, grown.count + 3);
                ASSERT_TRUE(extended == 0 || extended == FatErrVolumeFull) << extended;
            }
            FatChain freed = {start, kNoCluster, 0, 0, 0};
            const FatResult released = FreeChain(&v, &freed);
            ASSERT_TRUE(released == 0 || released == FatErrBrokenChain) << released;
            ASSERT_GE(v.freeClusters, 0);
            ASSERT_LE(uint32_t(v.freeClusters), v.clusterCount);
        }
        // The running count stays what a recount finds.
        const int32_t running = v.freeClusters;
        v.freeClusters = -1;
        ASSERT_EQ(CountFreeClusters(&v), 0);
        EXPECT_EQ(v.freeClusters, running) << "round " << round;
    }
}

} // namespace
