// Boot sector, FSInfo and FAT layout written by formatting (byte by byte), boot sector parsing
// and its refusal of insane fields, the FAT status entry, the default cluster-size tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/case_name.h"
#include "common/ramdisk.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/cachestate.h"
#include "fatvol/disk.h"
#include "fatvol/format.h"
#include "fatvol/state.h"
#include "fatvol/volume.h"

namespace {

constexpr uint8_t Untouched = 0xEE; // what the disk held before formatting

// A number in the table is stored least significant byte first. Text is stored without a
// terminator, and its length comes from the string itself, so the padding spaces in a literal are
// part of what is expected.
struct Field {
    uint32_t offset;
    uint32_t width; // 1, 2, 4 for numbers; 0 for text
    uint32_t value;
    const char* text = nullptr;
};

// Starts from 512 zero bytes, so an offset missing from the list is expected to hold 0. Comparing
// a whole sector with the result therefore also catches stray bytes between the listed fields.
std::vector<uint8_t> SectorFrom(const std::vector<Field>& fields) {
    std::vector<uint8_t> s(512, 0);
    for (const Field& f : fields) {
        if (f.width == 0) {
            std::memcpy(s.data() + f.offset, f.text, std::strlen(f.text));
            continue;
        }
        // The field {510, 2, 0xAA55} puts 0x55 at 510 and 0xAA at 511, the same bytes as the two
        // one-byte fields in the FAT12 layout.
        for (uint32_t i = 0; i < f.width; ++i)
            s[f.offset + i] = uint8_t(f.value >> (8 * i));
    }
    return s;
}

// Returns a copy rather than a pointer into the RAM disk, so two sectors compare by content with
// == and a failure prints the bytes.
std::vector<uint8_t> DiskSector(uint32_t n) {
    const uint8_t* s = RamDisk::Instance().Sector(n);
    return std::vector<uint8_t>(s, s + 512);
}

// Formats a RAM disk without partition table (one whole-disk partition).
FatResult FormatRam(uint32_t sectors, uint32_t type, uint32_t spc, uint32_t* chosen = nullptr,
                    uint8_t fill = Untouched) {
    // A negative result is an error code and is handed on; otherwise it is the partition number
    // that FatFormat takes below.
    const FatResult p = OpenRamDisk(sectors);
    if (p < 0)
        return p;
    RamDisk& d = RamDisk::Instance();
    // Filled after opening and before formatting, so a byte that still holds the fill value
    // afterwards was not written by the format.
    std::memset(d.data.data(), fill, d.data.size());
    // The expected boot sectors repeat this geometry: 63 at offset 24 and 4 at offset 26. Changing
    // it here means changing the Layouts table too.
    d.info.heads = 4;
    d.info.sectorsPerTrack = 63;
    // From here on the log holds only what the format does, which lets FormatChoice claim that a
    // refused format made no write at all.
    d.ClearLog();
    FatFormatParams params = {type, spc};
    const FatResult r = FatFormat(p, &params);
    // FatFormat stores the cluster size it used back into params, which is how a caller that
    // passed 0 learns the default.
    if (chosen)
        *chosen = params.sectorsPerCluster;
    return r;
}

// The expected disk after one format. Positions are sector numbers on the disk, which equal
// partition sectors because there is no partition table. rootSectors counts sectors on FAT12 and
// FAT16 but clusters on FAT32, and the test multiplies accordingly.
struct Layout {
    const char* name;
    uint32_t sectors;
    uint32_t type;
    uint32_t spc;
    std::vector<Field> bootSector;
    uint32_t fatStart;
    uint32_t fatSize;
    std::vector<uint8_t> fatHead; // first bytes of each FAT copy; the rest of the FAT is zero
    uint32_t rootStart;
    uint32_t rootSectors;
    uint32_t dataStart;
};

// The positions follow from the boot fields. FAT12: 1 reserved + 2 * 16 FAT sectors = 33 for the
// root, + 32 root sectors = 65 for data. FAT16: 1 + 2 * 128 = 257, + 32 = 289. FAT32: 32 + 2 * 543
// = 1118, where root and data start together because the root is an ordinary cluster there.
const Layout Layouts[] = {
    {"FAT12 4000 sectors, 1 per cluster",
     4000,
     FatType12,
     1,
     {{0, 1, 0xEB},
      {1, 1, 0x3C},
      {2, 1, 0x90},
      {3, 0, 0, "MSWIN4.1"},
      {11, 2, 512},
      {13, 1, 1},
      {14, 2, 1},
      {16, 1, 2},
      {17, 2, 512},
      {19, 2, 4000},
      {21, 1, 0xF8},
      {22, 2, 16},
      {24, 2, 63},
      {26, 2, 4},
      {28, 4, 0},
      {32, 4, 0},
      {36, 1, 0x80},
      {38, 1, 0x29},
      {39, 4, 0xFFFFFFFF},
      {43, 0, 0, "No NAME    "},
      {54, 0, 0, "FAT12   "},
      {510, 1, 0x55},
      {511, 1, 0xAA}},
     1,
     16,
     {0xF8, 0xFF, 0xFF},
     33,
     32,
     65},
    {"FAT16 65535 sectors, 2 per cluster",
     65535,
     FatType16,
     2,
     {{0, 1, 0xEB},
      {1, 1, 0x3C},
      {2, 1, 0x90},
      {3, 0, 0, "MSWIN4.1"},
      {11, 2, 512},
      {13, 1, 2},
      {14, 2, 1},
      {16, 1, 2},
      {17, 2, 512},
      {19, 2, 65535},
      {21, 1, 0xF8},
      {22, 2, 128},
      {24, 2, 63},
      {26, 2, 4},
      {32, 4, 0},
      {36, 1, 0x80},
      {38, 1, 0x29},
      {39, 4, 0xFFFFFFFF},
      {43, 0, 0, "No NAME    "},
      {54, 0, 0, "FAT16   "},
      {510, 2, 0xAA55}},
     1,
     128,
     {0xF8, 0xFF, 0xFF, 0xFF},
     257,
     32,
     289},
    {"FAT32 70000 sectors, 1 per cluster",
     70000,
     FatType32,
     1,
     {{0, 1, 0xEB},
      {1, 1, 0x58},
      {2, 1, 0x90},
      {3, 0, 0, "MSWIN4.1"},
      {11, 2, 512},
      {13, 1, 1},
      {14, 2, 32},
      {16, 1, 2},
      {17, 2, 0},
      {19, 2, 0},
      {21, 1, 0xF8},
      {22, 2, 0},
      {24, 2, 63},
      {26, 2, 4},
      {28, 4, 0},
      {32, 4, 70000},
      {36, 4, 543},
      {40, 2, 0},
      {42, 2, 0},
      {44, 4, 2},
      {48, 2, 1},
      {50, 2, 6},
      {64, 1, 0x80},
      {66, 1, 0x29},
      {67, 4, 0xFFFFFFFF},
      {71, 0, 0, "NO NAME    "},
      {82, 0, 0, "FAT32   "},
      {510, 2, 0xAA55}},
     32,
     543,
     // entries 0 and 1, then the root directory's cluster 2 with end of chain
     {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
     1118,
     1, // the root cluster
     1118},
};

// Cleanup sits in TearDown because an ASSERT leaves the test body early; the library is still shut
// down before the next case opens its disk.
class FormatLayout : public ::testing::TestWithParam<Layout> {
  protected:
    void TearDown() override { FatExit(); }
};

// Walks the disk in order: boot sector, reserved area on FAT32, both FAT copies, root directory,
// then samples of the data area. Written areas are compared as whole sectors, unwritten ones by a
// single byte that must still hold the fill value.
TEST_P(FormatLayout, WritesTheDocumentedBytes) {
    const Layout& l = GetParam();
    uint32_t chosen = 0;
    ASSERT_EQ(FormatRam(l.sectors, l.type, l.spc, &chosen), 0);
    EXPECT_EQ(chosen, l.spc);
    const std::vector<uint8_t> boot = SectorFrom(l.bootSector);
    EXPECT_EQ(DiskSector(0), boot);

    // The copies are where the boot sector's own fields point: FSInfo at 1 (offset 48) and the
    // backup boot sector at 6 (offset 50), with the FSInfo backup right behind it at 6 + 1 = 7.
    if (l.type == FatType32) {
        EXPECT_EQ(DiskSector(6), boot) << "backup boot sector";
        const std::vector<uint8_t> info = SectorFrom({{0, 4, 0x41615252},
                                                      {484, 4, 0x61417272},
                                                      {488, 4, 0xFFFFFFFF},
                                                      {492, 4, 2},
                                                      {508, 4, 0xAA550000}});
        EXPECT_EQ(DiskSector(1), info) << "FSInfo";
        EXPECT_EQ(DiskSector(7), info) << "backup FSInfo";
        for (uint32_t s : {2u, 5u, 8u, 31u})
            EXPECT_EQ(DiskSector(s)[0], Untouched) << "reserved sector " << s << " is not written";
    }

    for (uint32_t copy = 0; copy < 2; ++copy) {
        // The second copy follows the first without a gap, so on FAT16 the copies start at sectors
        // 1 and 129.
        const uint32_t first = l.fatStart + copy * l.fatSize;
        std::vector<uint8_t> head(512, 0);
        std::copy(l.fatHead.begin(), l.fatHead.end(), head.begin());
        EXPECT_EQ(DiskSector(first), head) << "FAT copy " << copy;
        // An ASSERT stops at the first wrong sector; on FAT32 an EXPECT could report 542 failures
        // for one copy.
        for (uint32_t s = first + 1; s < first + l.fatSize; ++s)
            ASSERT_EQ(DiskSector(s), std::vector<uint8_t>(512, 0)) << "FAT sector " << s;
    }
    const uint32_t rootSectorsCleared = l.rootSectors * (l.type == FatType32 ? l.spc : 1);
    for (uint32_t s = l.rootStart; s < l.rootStart + rootSectorsCleared; ++s)
        ASSERT_EQ(DiskSector(s), std::vector<uint8_t>(512, 0)) << "root sector " << s;
    // The data area (beyond the root) is never written.
    const uint32_t afterRoot = l.dataStart + (l.type == FatType32 ? l.spc : 0);
    // The first sector behind the root is 65, 289 and 1119 for the three layouts. Together with
    // the disk's very last byte it catches a root clear that runs too far and a format that wipes
    // the whole disk.
    EXPECT_EQ(DiskSector(afterRoot)[0], Untouched);
    EXPECT_EQ(DiskSector(l.sectors - 1)[511], Untouched);
}

// The layout names contain spaces and commas, which GoogleTest does not accept in test names, so
// they go through a different namer than the identifier-like names of FormatCases.
INSTANTIATE_TEST_SUITE_P(Types, FormatLayout, ::testing::ValuesIn(Layouts),
                         kt48::test::SafeCaseName());

// 65536 is the first total that does not fit the 16-bit field at offset 19, so that field must be
// 0 and the 32-bit one at 32 holds the count. The FAT16 layout with 65535 sectors covers the other
// side of the limit.
TEST(FormatLayoutTotals, SixteenBitTotalOnlyBelow65536) {
    ASSERT_EQ(FormatRam(65536, FatType16, 2), 0);
    EXPECT_EQ(ReadLe16(RamDisk::Instance().Sector(0) + 19), 0u);
    EXPECT_EQ(ReadLe32(RamDisk::Instance().Sector(0) + 32), 65536u);
    FatExit();
}

// An spc of 0 asks the format to pick the default for the type and size; any other value is a
// request that is either used as given or refused.
struct FormatCase {
    const char* name;
    uint32_t sectors;
    uint32_t type;
    uint32_t spc;
    FatResult expected;
    uint32_t chosen; // sectors per cluster on success
};

class FormatChoice : public ::testing::TestWithParam<FormatCase> {
  protected:
    void TearDown() override { FatExit(); }
};

TEST_P(FormatChoice, ResultAndClusterSize) {
    const FormatCase& c = GetParam();
    uint32_t chosen = 0;
    EXPECT_EQ(FormatRam(c.sectors, c.type, c.spc, &chosen), c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(chosen, c.chosen);
        // The size reported to the caller and the one stored at offset 13 must agree, since later
        // mounts see only the stored one.
        EXPECT_EQ(RamDisk::Instance().Sector(0)[13], c.chosen);
    } else {
        // Refused before anything reached the disk.
        EXPECT_TRUE(RamDisk::Instance().Calls('W').empty());
        EXPECT_EQ(RamDisk::Instance().Sector(0)[0], Untouched);
    }
}

// Default cases sit on both sides of a table limit, which is inclusive: 4000 sectors still get 1
// per cluster, 4001 get 2. Size 256 is a power of two but does not fit the single byte at offset
// 13. FAT16 with 8000 sectors at 2 per cluster has under 4000 clusters, below the minimum of 4085.
// Even with one-sector FATs the FAT12 metadata takes 1 + 2 + 32 = 35 sectors, so 35 leaves no
// cluster and 20 must not wrap around in unsigned arithmetic.
const FormatCase FormatCases[] = {
    {"fat12_default_4000", 4000, FatType12, 0, 0, 1},
    {"fat12_default_4001", 4001, FatType12, 0, 0, 2},
    {"fat12_default_6400", 6400, FatType12, 0, 0, 2},
    {"fat12_default_6401", 6401, FatType12, 0, 0, 4},
    {"fat12_default_16000", 16000, FatType12, 0, 0, 8},
    {"fat12_default_1023_unsupported", 1023, FatType12, 0, FatErrNoClusterSize, 0},
    {"fat12_default_1024", 1024, FatType12, 0, 0, 1},
    {"fat12_default_16001_unsupported", 16001, FatType12, 0, FatErrNoClusterSize, 0},
    {"fat16_default_8400_unsupported", 8400, FatType16, 0, FatErrNoClusterSize, 0},
    {"fat16_default_8401", 8401, FatType16, 0, 0, 2},
    {"fat16_default_32680", 32680, FatType16, 0, 0, 2},
    {"fat16_default_32681", 32681, FatType16, 0, 0, 4},
    {"fat32_default_66600_unsupported", 66600, FatType32, 0, FatErrNoClusterSize, 0},
    {"fat32_default_66601", 66601, FatType32, 0, 0, 1},
    {"unknown_type_default", 8000, 4, 0, FatErrBadFatType, 0},
    {"unknown_type_explicit", 8000, 0, 4, FatErrBadFatType, 0},
    {"cluster_size_3", 8000, FatType12, 3, FatErrBadClusterSize, 0},
    {"cluster_size_256", 8000, FatType12, 256, FatErrBadClusterSize, 0},
    {"fat12_too_many_clusters", 4200, FatType12, 1, FatErrTooManyClusters, 0},
    {"fat16_too_few_clusters", 8000, FatType16, 2, FatErrTooFewClusters, 0},
    {"fat16_too_many_clusters", 140000, FatType16, 1, FatErrTooManyClusters, 0},
    {"fat32_8_per_cluster_too_few", 70000, FatType32, 8, FatErrTooFewClusters, 0},
    {"partition_smaller_than_its_metadata", 20, FatType12, 1, FatErrTooFewClusters, 0},
    {"partition_of_metadata_only", 35, FatType12, 1, FatErrTooFewClusters, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormatChoice, ::testing::ValuesIn(FormatCases),
                         kt48::test::CaseName());

TEST(FormatFailures, DiskInfoErrorIsReturned) {
    const FatResult p = OpenRamDisk(4000);
    ASSERT_GE(p, 0);
    // Switched on after the disk is open, so the failure meets the format's own query. The
    // driver's code must come back unchanged, not replaced by a library code.
    RamDisk::Instance().failInfo = true;
    RamDisk::Instance().failCode = -24989;
    FatFormatParams params = {FatType12, 1};
    EXPECT_EQ(FatFormat(p, &params), -24989);
    EXPECT_EQ(g_fat.pools[kPoolVolumes].freeCount, 7); // the volume entry was given back
    FatExit();
}

// A clean run first counts the writes of a format. The loop then repeats the format on a freshly
// opened disk with write 1, 2, 3 and so on failing, so no step of the sequence can swallow an
// error.
TEST(FormatFailures, WriteErrorIsReportedAndTheCacheLeftEmpty) {
    // Every write a format makes when nothing fails is failed in turn.
    FatFormatParams clean = {FatType12, 1};
    const FatResult partition = OpenRamDisk(4000);
    ASSERT_GE(partition, 0);
    const uint32_t before = RamDisk::Instance().writes;
    ASSERT_EQ(FatFormat(partition, &clean), 0);
    const uint32_t writes = RamDisk::Instance().writes - before;
    // Guards the loop below: with a count near zero it would pass while testing next to nothing.
    ASSERT_GT(writes, 3u);
    FatExit();
    for (uint32_t failAt = 1; failAt <= writes; ++failAt) {
        const FatResult p = OpenRamDisk(4000);
        ASSERT_GE(p, 0);
        // The write counter is not relative to the format, so the target is offset by its present
        // value: with 5 writes already counted, failAt 1 makes write 6 fail.
        RamDisk::Instance().failWriteAt = RamDisk::Instance().writes + failAt;
        RamDisk::Instance().failCode = -24991;
        FatFormatParams params = {FatType12, 1};
        EXPECT_EQ(FatFormat(p, &params), -24991) << failAt;
        // A block left behind could be written back later and put parts of the abandoned format on
        // the disk.
        EXPECT_EQ(g_fatCache.partitionBlocks[p], nullptr);
        EXPECT_EQ(g_fat.pools[kPoolVolumes].freeCount, 7);
        EXPECT_EQ(FatExit(), 0);
    }
}

// --- parsing ---

class ParseTest : public ::testing::Test {
  protected:
    // Provides a valid FAT16 boot sector to damage. It is copied into a buffer, so the tests can
    // change bytes freely while the RAM disk keeps the good one. If the format fails, the ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(FormatRam(65535, FatType16, 2), 0);
        std::memcpy(sector, RamDisk::Instance().Sector(0), 512);
        partition = PartitionAt(0);
        InitVolumeRecord(&volume, partition);
    }
    void TearDown() override { FatExit(); }
    // Resets the record before parsing, so a value left by one case cannot make the next one pass.
    FatResult Parse() {
        InitVolumeRecord(&volume, partition);
        return ParseBootSector(sector, &volume);
    }
    uint8_t sector[512];
    FatPartition* partition = nullptr;
    FatVolume volume;
};

// The cluster count is what remains behind the metadata, divided by the cluster size: (65535 -
// 289) / 2 = 32623. The shifts are the base-two logarithms of the sizes: 2 = 1 << 1 and 1024 = 1
// << 10.
TEST_F(ParseTest, FreshFat16Geometry) {
    ASSERT_EQ(Parse(), 0);
    EXPECT_EQ(volume.fatType, FatType16);
    EXPECT_EQ(volume.sectorsPerCluster, 2u);
    EXPECT_EQ(volume.sectorsPerClusterShift, 1u);
    EXPECT_EQ(volume.bytesPerCluster, 1024u);
    EXPECT_EQ(volume.bytesPerClusterShift, 10u);
    EXPECT_EQ(volume.fatSize, 128u);
    EXPECT_EQ(volume.rootDirSectors, 32u);
    EXPECT_EQ(volume.firstRootDirSector, 257u);
    EXPECT_EQ(volume.firstDataSector, 289u);
    EXPECT_EQ(volume.clusterCount, 32623u);
    EXPECT_EQ(volume.totalSectors, 65535u);
    EXPECT_EQ(volume.media, 0xF8u);
    EXPECT_EQ(volume.mirroring, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(volume.label), 11), "No NAME    ");
    EXPECT_NE(volume.entryOps, nullptr);
}

TEST_F(ParseTest, InsaneFieldsAreRefused) {
    // One field is changed at a time. The signature case has its two bytes swapped. A FAT of 40000
    // sectors fits the field, but two copies need 80000 of 65535 sectors. A FAT of 60 sectors
    // holds 60 * 256 = 15360 entries, too few for over 32000 clusters. A total of 290 leaves one
    // sector behind the metadata's 289, less than a two-sector cluster.
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t width;
        uint32_t value;
        FatResult expected;
    } cases[] = {
        {"no signature", 510, 2, 0x55AA, FatErrNoBootSignature},
        {"zero sectors per cluster", 13, 1, 0, FatErrBadBootClusterSize},
        {"three sectors per cluster", 13, 1, 3, FatErrBadBootClusterSize},
        {"255 sectors per cluster", 13, 1, 255, FatErrBadBootClusterSize},
        {"no FATs", 16, 1, 0, FatErrBootFatCount},
        {"1024 bytes per sector", 11, 2, 1024, FatErrBootBytesPerSector},
        {"4096 bytes per sector", 11, 2, 4096, FatErrBootBytesPerSector},
        {"no reserved sectors", 14, 2, 0, FatErrBootReservedSectors},
        {"reserved sectors past the volume", 14, 2, 65535, FatErrBootReservedSectors},
        {"FAT larger than the partition", 22, 2, 40000, FatErrBootFatSize},
        {"FAT too small for its clusters", 22, 2, 60, FatErrBootFatSize},
        {"no root entries on FAT16", 17, 2, 0, FatErrBootRootEntries},
        {"total sectors 0", 19, 2, 0, FatErrBootTotalSectors},
        {"no room for a data cluster", 19, 2, 290, FatErrBootTotalSectors},
    };
    uint8_t original[512];
    std::memcpy(original, sector, 512);
    for (const Case& c : cases) {
        // Restores the valid sector, so each refusal is caused by its own field and not by the
        // damage of the case before.
        std::memcpy(sector, original, 512);
        for (uint32_t i = 0; i < c.width; ++i)
            sector[c.offset + i] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(Parse(), c.expected) << c.name;
    }
    // A zero FAT size in both fields.
    std::memcpy(sector, original, 512);
    // Both fields must be cleared: with 0 at offset 22 the size is taken from the 32 bits at 36,
    // and on this FAT16 sector those bytes hold other, nonzero data.
    WriteLe16(sector + 22, 0);
    WriteLe32(sector + 36, 0);
    EXPECT_EQ(Parse(), FatErrBootFatSize);
    // Signature missing: the record is left as it was.
    std::memcpy(sector, original, 512);
    sector[511] = 0;
    // Calls the parser directly because Parse() would reset the record and wipe the marker 1234
    // that shows whether it was touched.
    InitVolumeRecord(&volume, partition);
    volume.totalSectors = 1234;
    EXPECT_EQ(ParseBootSector(sector, &volume), FatErrNoBootSignature);
    EXPECT_EQ(volume.totalSectors, 1234u);
}

// A synthetic boot sector with the given number of clusters of one sector each.
void BuildSynthetic(uint8_t* s, uint32_t clusters, uint32_t rootEntries, uint32_t fatSize) {
    std::memset(s, 0, 512);
    WriteLe16(s + 11, 512);
    s[13] = 1;
    WriteLe16(s + 14, 1);
    s[16] = 2;
    WriteLe16(s + 17, rootEntries);
    const uint32_t rootSectors = (rootEntries * 32 + 511) / 512;
    // Works backwards from the wanted cluster count: 4084 clusters with 512 root entries and a FAT
    // size of 600 give 1 + 1200 + 32 + 4084 = 5317 sectors. The 16-bit total at offset 19 stays 0,
    // so this field is the one read.
    WriteLe32(s + 32, 1 + 2 * fatSize + rootSectors + clusters);
    // The FAT size goes into the 32-bit field whatever type results, so the choice of field cannot
    // hint at the type.
    WriteLe16(s + 22, 0);
    WriteLe32(s + 36, fatSize);
    WriteLe16(s + 510, 0xAA55);
}

TEST_F(ParseTest, FatTypeFollowsTheClusterCountAlone) {
    struct Case {
        uint32_t clusters;
        uint32_t type;
    } cases[] = {{4084, FatType12}, {4085, FatType16}, {65524, FatType16}, {65525, FatType32}};
    // The synthetic totals can exceed the real partition: 65525 clusters need 66758 sectors, while
    // the disk has 65535. Widening the partition record keeps the size check out of the way, and
    // parsing works on the buffer alone.
    partition->count = 0xFFFFFFFF;
    for (const Case& c : cases) {
        // 600 FAT sectors are enough for the largest case, 65527 four-byte entries in 512 sectors,
        // so no case fails for a short FAT.
        BuildSynthetic(sector, c.clusters, 512, 600);
        ASSERT_EQ(Parse(), 0) << c.clusters;
        EXPECT_EQ(volume.clusterCount, c.clusters);
        EXPECT_EQ(volume.fatType, c.type) << c.clusters;
    }
}

TEST_F(ParseTest, RootEntryCountRoundsUpToWholeSectors) {
    partition->count = 0xFFFFFFFF;
    // 500 entries take 16000 bytes, or 31.25 sectors, and must round up to the same 32 sectors
    // that 512 entries fill exactly. Rounding down would make the data area start inside the root
    // directory.
    for (uint32_t entries : {500u, 512u}) {
        BuildSynthetic(sector, 5000, entries, 40);
        ASSERT_EQ(Parse(), 0);
        EXPECT_EQ(volume.rootDirSectors, 32u) << entries;
    }
}

TEST_F(ParseTest, Fat32ExtendedFlagsChooseTheActiveFat) {
    partition->count = 0xFFFFFFFF;
    BuildSynthetic(sector, 70000, 0, 600);
    // The low bits choose FAT 1 as the active one and the bit 0x80 turns mirroring off.
    WriteLe16(sector + 40, 0x0081);
    WriteLe32(sector + 44, 5);
    WriteLe16(sector + 48, 1);
    WriteLe16(sector + 50, 6);
    ASSERT_EQ(Parse(), 0);
    EXPECT_EQ(volume.fatType, FatType32);
    EXPECT_EQ(volume.activeFat, 1u);
    EXPECT_EQ(volume.mirroring, 0);
    EXPECT_EQ(volume.rootCluster, 5u);
    // Copy 1 starts one FAT size behind the single reserved sector: 1 + 600 = 601.
    EXPECT_EQ(TableCopySector(&volume, volume.activeFat), 601u);
    WriteLe16(sector + 40, 0x0002); // a third FAT that does not exist
    // With two FATs the valid numbers are 0 and 1. Number 2 is refused even though the mirroring
    // bit is clear here.
    EXPECT_EQ(Parse(), FatErrBadGeometry);
}

// --- FAT status and FSInfo ---

struct Mounted {
    // Does by hand the steps needed to get a filled volume record from a fresh format, without
    // assigning a drive, so the tests can change the record's fields directly. Load returns the
    // first failure, and the record is usable only after 0.
    FatVolume volume;
    FatResult Load(uint32_t sectors, uint32_t type, uint32_t spc) {
        FatResult r = FormatRam(sectors, type, spc);
        if (r != 0)
            return r;
        InitVolumeRecord(&volume, PartitionAt(0));
        r = ReadBootSector(PartitionAt(0), &volume);
        return r != 0 ? r : LoadVolumeStatus(&volume);
    }
};

// The status bits live in FAT entry 1, at byte 2 on FAT16 and byte 4 on FAT32. cleanToWrite is
// what the next write stores, cleanAtMount what the last read found, so each round trip sets the
// first and checks the second.
TEST(FatStatus, CleanBitsOfFat16AndFat32) {
    struct Case {
        uint32_t sectors, type, spc, entry1Offset, cleanBit, hardBit;
    } cases[] = {{65535, FatType16, 2, 2, 0x8000, 0x4000},
                 {70000, FatType32, 1, 4, 0x80000000, 0x40000000}};
    for (const Case& c : cases) {
        Mounted m;
        ASSERT_EQ(m.Load(c.sectors, c.type, c.spc), 0);
        EXPECT_EQ(m.volume.cleanAtMount, 1);
        EXPECT_EQ(m.volume.noHardError, 1);
        // -1 stands for a count not known yet: FAT16 has no FSInfo to hold one, and the format
        // stores 0xFFFFFFFF in the FAT32 one.
        EXPECT_EQ(m.volume.freeClusters, -1);
        m.volume.cleanToWrite = 0;
        ASSERT_EQ(WriteFatStatus(&m.volume), 0);
        EXPECT_EQ(m.volume.fatModified, 1);
        // The status write may still sit in the cache, so it is flushed before the RAM disk is
        // inspected. The 1 also drops the cached blocks, which makes the ReadFatStatus below load
        // the entry from the disk.
        ASSERT_EQ(FlushPartition(PartitionAt(0), 1), 0);
        const uint8_t* fat = RamDisk::Instance().Sector(m.volume.reservedSectors);
        const uint32_t entry1 =
            c.type == FatType16 ? ReadLe16(fat + c.entry1Offset) : ReadLe32(fat + c.entry1Offset);
        EXPECT_EQ(entry1 & c.cleanBit, 0u);
        EXPECT_EQ(entry1 & c.hardBit, c.hardBit);
        // Putting the cleared bit back must give the entry as formatted, which proves that no
        // other bit changed: on FAT16 0x7FFF | 0x8000 = 0xFFFF.
        EXPECT_EQ(entry1 | c.cleanBit, c.type == FatType16 ? 0xFFFFu : 0xFFFFFFFFu);
        ASSERT_EQ(ReadFatStatus(&m.volume), 0);
        EXPECT_EQ(m.volume.cleanAtMount, 0);
        // Back to clean, as an unmount does.
        m.volume.cleanToWrite = 1;
        ASSERT_EQ(WriteFatStatus(&m.volume), 0);
        // No flush is needed in between, because the read goes through the same cache as the
        // write.
        ASSERT_EQ(ReadFatStatus(&m.volume), 0);
        EXPECT_EQ(m.volume.cleanAtMount, 1);
        FatExit();
    }
}

TEST(FatStatus, Fat12HasNoStatusBits) {
    Mounted m;
    ASSERT_EQ(m.Load(4000, FatType12, 1), 0);
    EXPECT_EQ(m.volume.cleanAtMount, 1);
    // Drops the format's own writes from the log, so the check after the flush sees only what the
    // status write caused.
    RamDisk::Instance().ClearLog();
    m.volume.cleanToWrite = 0;
    ASSERT_EQ(WriteFatStatus(&m.volume), 0);
    ASSERT_EQ(FlushPartition(PartitionAt(0), 1), 0);
    EXPECT_TRUE(RamDisk::Instance().Calls('W').empty());
    // A type that is none of the three must give an error from both functions rather than be
    // treated like FAT12, where doing nothing is a success.
    m.volume.fatType = 7;
    EXPECT_EQ(ReadFatStatus(&m.volume), FatErrBadFatType);
    EXPECT_EQ(WriteFatStatus(&m.volume), FatErrBadFatType);
    FatExit();
}

TEST(FsInfo, UpdateWritesBothCopies) {
    Mounted m;
    ASSERT_EQ(m.Load(70000, FatType32, 1), 0);
    m.volume.freeClusters = 1234;
    m.volume.lastAllocated = 77;
    ASSERT_EQ(UpdateFsInfo(&m.volume), 0);
    ASSERT_EQ(FlushPartition(PartitionAt(0), 1), 0);
    // The second copy lies at the backup boot sector plus the FSInfo number, 6 + 1 = 7. The value
    // at offset 0 shows that the update kept the rest of the sector's structure.
    for (uint32_t s : {1u, 7u}) {
        const uint8_t* info = RamDisk::Instance().Sector(s);
        EXPECT_EQ(ReadLe32(info + 488), 1234u) << s;
        EXPECT_EQ(ReadLe32(info + 492), 77u) << s;
        EXPECT_EQ(ReadLe32(info + 0), 0x41615252u) << s;
    }
    // An FSInfo number of 0 would overwrite the boot sector: nothing is written.
    m.volume.fsInfoSector = 0;
    RamDisk::Instance().ClearLog();
    EXPECT_EQ(UpdateFsInfo(&m.volume), 0);
    EXPECT_TRUE(RamDisk::Instance().Calls('W').empty());
    FatExit();
}

} // namespace
