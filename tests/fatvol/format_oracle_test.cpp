// Formatting image files through the image driver, judged by fsck.fat, mtools and 7-Zip.
//
// Each row builds an image as the packer does: an empty file, the partition table in sector 0
// (one entry of type 0x0C from sector 64), the disk opened, the partition formatted, the disk
// closed. The sizes are the bounds of the packer's size table (total image sectors N, both
// sides of each bound) and forced FAT16/FAT32 with 16, 32 and 64 sectors per cluster.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/case_name.h"
#include "fatvol/fat.h"
#include "packer/imagedriver.h"
#include "support/oracle.h"

namespace {

constexpr uint32_t PartitionFirst = 64;

struct Row {
    const char* name;
    uint32_t imageSectors; // N
    uint32_t fatType;
    uint32_t spc;
    FatResult expected;
};

const Row Rows[] = {
    // size table: FAT12
    {"n2048_fat12_1", 2048, FatType12, 1, 0},
    {"n4000_fat12_1", 4000, FatType12, 1, 0},
    {"n4002_fat12_2", 4002, FatType12, 2, 0},
    {"n6400_fat12_2", 6400, FatType12, 2, 0},
    {"n6402_fat12_4", 6402, FatType12, 4, 0},
    {"n8000_fat12_4", 8000, FatType12, 4, 0},
    {"n8002_fat12_8", 8002, FatType12, 8, 0},
    {"n8400_fat12_8", 8400, FatType12, 8, 0},
    // FAT16
    {"n8402_fat16_2", 8402, FatType16, 2, 0},
    {"n32680_fat16_2", 32680, FatType16, 2, 0},
    {"n32682_fat16_4", 32682, FatType16, 4, 0},
    {"n63488_fat16_4", 63488, FatType16, 4, 0},
    // Just above 63488 the table's 16 sectors per cluster give fewer than 4085 clusters; the
    // next whole megabyte (the host's unit) fits.
    {"n63490_fat16_16_too_few", 63490, FatType16, 16, FatErrTooFewClusters},
    {"n65536_fat16_16", 65536, FatType16, 16, 0},
    {"n1048576_fat16_16", 1048576, FatType16, 16, 0},
    // FAT32; the same happens just above 1048576.
    {"n1048578_fat32_16_too_few", 1048578, FatType32, 16, FatErrTooFewClusters},
    {"n1050624_fat32_16", 1050624, FatType32, 16, 0},
    {"n33554432_fat32_16", 33554432, FatType32, 16, 0},
    {"n33554434_fat32_32", 33554434, FatType32, 32, 0},
    {"n67108864_fat32_32", 67108864, FatType32, 32, 0},
    {"n67108866_fat32_64", 67108866, FatType32, 64, 0},
    // forced types and cluster sizes
    {"forced_fat16_16", 204800, FatType16, 16, 0},
    {"forced_fat16_32", 204800, FatType16, 32, 0},
    {"forced_fat16_64_too_few", 204800, FatType16, 64, FatErrTooFewClusters},
    {"forced_fat16_64", 2097152, FatType16, 64, 0},
    {"forced_fat16_16_too_many", 8388608, FatType16, 16, FatErrTooManyClusters},
    {"forced_fat32_16_too_few", 204800, FatType32, 16, FatErrTooFewClusters},
    {"forced_fat32_16", 2097152, FatType32, 16, 0},
    {"forced_fat32_32", 4194304, FatType32, 32, 0},
    {"forced_fat32_64", 8388608, FatType32, 64, 0},
    // a partition too small for any volume
    {"n80_too_small", 80, FatType12, 1, FatErrTooFewClusters},
    // where the cluster count changes the FAT type (1 sector per cluster; the partition is
    // N - 64): 4084 clusters are FAT12 and 4085 FAT16, 65524 FAT16 and 65525 FAT32, as fsck.fat
    // counts them
    {"c4084_fat12", 4149 + 64, FatType12, 1, 0},
    {"c4085_fat12_too_many", 4150 + 64, FatType12, 1, FatErrTooManyClusters},
    {"c4084_fat16_too_few", 4149 + 64, FatType16, 1, FatErrTooFewClusters},
    {"c4085_fat16", 4150 + 64, FatType16, 1, 0},
    {"c65524_fat16", 66069 + 64, FatType16, 1, 0},
    {"c65525_fat16_too_many", 66070 + 64, FatType16, 1, FatErrTooManyClusters},
    {"c65524_fat32_too_few", 66588 + 64, FatType32, 1, FatErrTooFewClusters},
    {"c65525_fat32", 66589 + 64, FatType32, 1, 0},
};

void WritePartitionTable(const std::string& path, uint32_t imageSectors) {
    uint8_t sector[512] = {};
    sector[446] = 0x80;
    sector[450] = 0x0C;
    const uint32_t count = imageSectors - PartitionFirst;
    for (int i = 0; i < 4; ++i) {
        sector[454 + i] = uint8_t(PartitionFirst >> (8 * i));
        sector[458 + i] = uint8_t(count >> (8 * i));
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    ASSERT_EQ(ImageDriverOpen(path.c_str()), 0);
    ASSERT_EQ(ImageDriverWriteSectors(0, 1, sector), 0);
    ASSERT_EQ(ImageDriverClose(), 0);
}

FatResult BuildImage(const std::string& path, const Row& row) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    WritePartitionTable(path, row.imageSectors);
    FatInit(0);
    FatSetClockHook(ImageClockHook);
    FatResult r = FatRegisterDriver(0, ImageDriverFill);
    if (r != 0)
        return r;
    int16_t partitions[12];
    uint16_t count = 0;
    r = FatOpenDisk(0, path.c_str(), partitions, 12, &count);
    if (r == 0 && count == 0)
        r = FatErrRootNotAtTwo;
    if (r == 0) {
        FatFormatParams params = {row.fatType, row.spc};
        r = FatFormat(partitions[0], &params);
    }
    FatCloseDisk(0);
    FatExit();
    return r;
}

class FormatOracle : public ::testing::TestWithParam<Row> {};

TEST_P(FormatOracle, ToolsAgreeOnTheVolume) {
    const Row& row = GetParam();
    oracle::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string image = dir.File("image.img");
    ASSERT_EQ(BuildImage(image, row), row.expected);
    if (row.expected != 0) {
        // Nothing past the partition table was written.
        EXPECT_EQ(oracle::FileSize(image), 512u);
        return;
    }
    const uint32_t partitionSectors = row.imageSectors - PartitionFirst;
    const int bits = row.fatType == FatType12 ? 12 : row.fatType == FatType16 ? 16 : 32;
    // The file is not pre-sized: it ends after the last sector formatting touched.
    EXPECT_LT(oracle::FileSize(image), uint64_t(row.imageSectors) * 512);

    const oracle::FsckReport fsck = oracle::FsckImage(image);
    // A fresh FAT12/16 volume carries the "No NAME" label text without a root label entry;
    // a fresh FAT32 volume's FSInfo gives its free count as unknown. Nothing else may show.
    if (row.fatType == FatType32) {
        EXPECT_TRUE(fsck.OnlyExpected(false, true)) << fsck.Describe() << fsck.run.output;
        ASSERT_EQ(fsck.findings.size(), 1u);
        EXPECT_EQ(fsck.findings[0], "Free cluster summary uninitialized (should be " +
                                        std::to_string(fsck.dataClusters - 1) + ")");
    } else {
        EXPECT_TRUE(fsck.OnlyUnlabelledFinding()) << fsck.Describe() << fsck.run.output;
    }
    EXPECT_EQ(fsck.fatBits, bits);
    EXPECT_EQ(fsck.bytesPerCluster, row.spc * 512);
    EXPECT_EQ(fsck.totalSectors, partitionSectors);

    const oracle::MinfoReport minfo = oracle::Minfo(image, uint64_t(PartitionFirst) * 512);
    EXPECT_EQ(minfo.run.exitCode, 0) << minfo.run.output;
    EXPECT_EQ(minfo.sectorSize, 512u);
    EXPECT_EQ(minfo.sectorsPerCluster, row.spc);
    EXPECT_EQ(minfo.totalSectors, partitionSectors);
    EXPECT_EQ(minfo.fats, 2u);
    EXPECT_EQ(minfo.reservedSectors, row.fatType == FatType32 ? 32u : 1u);
    EXPECT_EQ(minfo.rootEntries, row.fatType == FatType32 ? 0u : 512u);
    EXPECT_EQ(minfo.media, 0xF8u);
    EXPECT_EQ(minfo.diskType, "FAT" + std::to_string(bits) + "   ");
    EXPECT_EQ(fsck.dataClusters, (partitionSectors - minfo.reservedSectors -
                                  2 * minfo.sectorsPerFat - minfo.rootEntries * 32 / 512) /
                                     row.spc);

    // 7-Zip reads the partition table and the volume of the full-length image.
    const std::string full = dir.File("full.img");
    ASSERT_TRUE(oracle::CopyPartition(image, 0, uint64_t(row.imageSectors) * 512, full));
    const oracle::SevenZipListing listing = oracle::SevenZipList(full);
    EXPECT_EQ(listing.run.exitCode, 0) << listing.run.output;
    EXPECT_EQ(listing.fileSystem, "FAT" + std::to_string(bits)) << listing.run.output;
    EXPECT_EQ(listing.clusterSize, row.spc * 512);
    EXPECT_EQ(listing.partitionOffset, uint64_t(PartitionFirst) * 512);
    EXPECT_TRUE(listing.paths.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormatOracle, ::testing::ValuesIn(Rows), kt48::test::CaseName());

} // namespace
