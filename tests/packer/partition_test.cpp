// The image file's partition table and its formatted partition, before any volume work: the
// format choice by size, the exact table sector, and fsck.fat's view of the fresh volume.
#include "packer/partition.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "fatvol/fat.h"
#include "image_check.h"
#include "support/oracle.h"

namespace fs = std::filesystem;
using namespace kt48::test;

namespace {

TEST(ChooseFormat, FollowsTheSizeTableWithInclusiveBounds) {
    struct Row {
        uint32_t sectors, fatType, perCluster;
    };
    const Row rows[] = {
        {66, FatType12, 1},        {4000, FatType12, 1},      {4002, FatType12, 2},
        {6400, FatType12, 2},      {6402, FatType12, 4},      {8000, FatType12, 4},
        {8002, FatType12, 8},      {8400, FatType12, 8},      {8402, FatType16, 2},
        {32680, FatType16, 2},     {32682, FatType16, 4},     {63488, FatType16, 4},
        {63490, FatType16, 16},    {204800, FatType16, 16},   {1048576, FatType16, 16},
        {1048578, FatType32, 16},  {33554432, FatType32, 16}, {33554434, FatType32, 32},
        {67108864, FatType32, 32}, {67108866, FatType32, 64}, {0xFFFFFFFE, FatType32, 64},
    };
    for (const Row& row : rows) {
        const FormatChoice choice = ChooseFormat(row.sectors, 0, 0);
        EXPECT_EQ(choice.fatType, row.fatType) << row.sectors;
        EXPECT_EQ(choice.sectorsPerCluster, row.perCluster) << row.sectors;
    }
}

TEST(ChooseFormat, ForcedTypeTakesTheSelectedClusterSize) {
    struct Row {
        uint32_t forced, selector, fatType, perCluster;
    };
    const Row rows[] = {{1, 0, FatType16, 16},  {1, 1, FatType16, 32}, {1, 2, FatType16, 64},
                        {1, 15, FatType16, 64}, {2, 0, FatType32, 16}, {2, 1, FatType32, 32},
                        {2, 7, FatType32, 64},  {3, 1, FatType16, 16}, {0, 1, FatType16, 16}};
    for (const Row& row : rows) {
        // 100 MB chooses FAT16 with 16 unless a type is forced.
        const FormatChoice choice = ChooseFormat(204800, row.forced, row.selector);
        EXPECT_EQ(choice.fatType, row.fatType) << row.forced << "/" << row.selector;
        EXPECT_EQ(choice.sectorsPerCluster, row.perCluster) << row.forced << "/" << row.selector;
    }
}

// The library runs from FatInit to FatExit around each case, as an image build does.
class Partitioning : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        FatInit(0);
        RegisterImageDriver();
    }
    void TearDown() override { FatExit(); }

    TempDir dir_;
};

struct FormatCase {
    const char* name;
    uint32_t imageSectors;
    uint32_t fatType, perCluster;
};
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class PartitionAndFormatCase : public Partitioning,
                               public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PartitionAndFormatCase, WritesTheTableAndACleanVolume) {
    const FormatCase& c = GetParam();
    const std::string image = dir_.File("image.img");
    ASSERT_EQ(CreateImageFile(image.c_str()), 1);
    ASSERT_EQ(PartitionAndFormat(image.c_str(), kPartitionFirstSector,
                                 c.imageSectors - kPartitionFirstSector, c.fatType, c.perCluster),
              0);
    const std::string bytes = ReadBytes(image);
    ASSERT_GE(bytes.size(), (kPartitionFirstSector + 1) * 512u);
    std::string table(512, '\0');
    table[446] = '\x80';
    table[450] = '\x0C';
    table[454] = 64;
    const uint32_t count = c.imageSectors - kPartitionFirstSector;
    for (int i = 0; i < 4; ++i) {
        table[458 + i] = static_cast<char>(count >> (8 * i));
    }
    table[510] = '\x55';
    table[511] = '\xAA';
    EXPECT_EQ(bytes.substr(0, 512), table);
    EXPECT_EQ(bytes.substr(512, 63 * 512), std::string(63 * 512, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(bytes[64 * 512 + 13]), c.perCluster);

    // A volume formatted and never labelled: fsck.fat finds nothing but, on FAT12/16, the
    // format's "No NAME" text in the boot sector without a label entry in the root, and on
    // FAT32 the fresh FSInfo sector's unknown free count.
    const oracle::FsckReport fsck = oracle::FsckPartition(image, 64 * 512, uint64_t(count) * 512);
    const bool fat32 = c.fatType == FatType32;
    EXPECT_TRUE(fsck.OnlyExpected(!fat32, fat32)) << fsck.Describe();
    EXPECT_EQ(fsck.bytesPerCluster, c.perCluster * 512) << fsck.run.output;
}

INSTANTIATE_TEST_SUITE_P(Types, PartitionAndFormatCase,
                         ::testing::Values(FormatCase{"Fat12", 6144, FatType12, 2},
                                           FormatCase{"Fat16", 42976, FatType16, 4},
                                           FormatCase{"Fat16Forced64", 409600, FatType16, 64},
                                           FormatCase{"Fat32", 1425392, FatType32, 16}),
                         kt48::test::CaseName());

TEST_F(Partitioning, ReportsTheLibraryOrDriverCode) {
    const std::string image = dir_.File("image.img");
    // No file: the driver cannot open it, and nothing is created.
    EXPECT_EQ(PartitionAndFormat(image.c_str(), 64, 40960 - 64, FatType16, 4), FatErrImageOpen);
    EXPECT_FALSE(fs::exists(image));
    // FAT32 with 16 sectors per cluster on 20 MB: too few clusters.
    ASSERT_EQ(CreateImageFile(image.c_str()), 1);
    EXPECT_EQ(PartitionAndFormat(image.c_str(), 64, 40960 - 64, FatType32, 16),
              FatErrTooFewClusters);
    // The disk was closed again: the next disk can be opened in slot 0.
    EXPECT_EQ(PartitionAndFormat(image.c_str(), 64, 40960 - 64, FatType16, 4), 0);
}

} // namespace
