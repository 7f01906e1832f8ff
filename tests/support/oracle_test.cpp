// The judges themselves: a helper that calls different trees equal, or a damaged volume clean,
// would let faults through everywhere it is used. Volumes here come from mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/oracle.h"

namespace {

namespace fs = std::filesystem;

// Parent folders are made first because an ofstream does not create directories, so callers can
// pass nested names directly. Binary mode keeps the bytes exactly as given.
void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Covers the three ways a range can lie against the source: across its end, inside it, and wholly
// behind it.
TEST(Oracle, CopyPartitionCutsAndZeroExtends) {
    oracle::TempDir dir;
    std::vector<uint8_t> source(1000);
    // 7 shares no factor with 256, so the pattern repeats only every 256 bytes and a copy taken
    // from a slightly wrong offset does not match.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + 1);
    ASSERT_TRUE(oracle::WriteFileBytes(dir.File("src"), source));
    // From offset 100 the source has 900 bytes left, so the other 1100 of the 2000 must come out
    // as zeros.
    ASSERT_TRUE(oracle::CopyPartition(dir.File("src"), 100, 2000, dir.File("long")));
    const std::vector<uint8_t> longCopy = oracle::ReadFileBytes(dir.File("long"));
    ASSERT_EQ(longCopy.size(), 2000u);
    EXPECT_TRUE(std::equal(source.begin() + 100, source.end(), longCopy.begin()));
    EXPECT_TRUE(
        std::all_of(longCopy.begin() + 900, longCopy.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_TRUE(oracle::CopyPartition(dir.File("src"), 10, 50, dir.File("short")));
    EXPECT_EQ(oracle::ReadFileBytes(dir.File("short")),
              std::vector<uint8_t>(source.begin() + 10, source.begin() + 60));
    // A start behind the end of the source still succeeds and gives 512 zeros.
    ASSERT_TRUE(oracle::CopyPartition(dir.File("src"), 5000, 512, dir.File("past")));
    EXPECT_EQ(oracle::ReadFileBytes(dir.File("past")), std::vector<uint8_t>(512, 0));
}

TEST(Oracle, CompareTreesNamesEveryDifference) {
    oracle::TempDir dir;
    const std::string a = dir.File("a");
    const std::string b = dir.File("b");
    // Tree a is passed as the expected one and b as the actual one: "missing" names what only a
    // has, "unexpected" what only b has.
    WriteText(a + "/x.txt", "same");
    WriteText(b + "/x.txt", "same");
    WriteText(a + "/sub/y.bin", "one");
    WriteText(b + "/sub/y.bin", "one");
    EXPECT_EQ(oracle::CompareTrees(a, b), "");
    // "two" is as long as "one", so comparing sizes alone would not notice the change.
    WriteText(b + "/sub/y.bin", "two");
    WriteText(a + "/only-a.txt", "");
    WriteText(b + "/only-b.txt", "");
    // No file inside gives an empty folder away, so it must be reported as an entry of its own.
    fs::create_directories(a + "/empty");
    const std::string diff = oracle::CompareTrees(a, b);
    EXPECT_NE(diff.find("content differs: sub/y.bin"), std::string::npos) << diff;
    EXPECT_NE(diff.find("missing: only-a.txt"), std::string::npos) << diff;
    EXPECT_NE(diff.find("unexpected: only-b.txt"), std::string::npos) << diff;
    EXPECT_NE(diff.find("missing: empty/"), std::string::npos) << diff;
    EXPECT_NE(oracle::CompareTrees(a, dir.File("none")), "");
}

// gtest builds a new fixture object for each test, so a test may rewrite or damage its image
// without touching the others.
class OracleOnMkfs : public ::testing::Test {
  protected:
    // The volume is formatted and filled as a plain file first, then placed behind the area and
    // the table. A failed ASSERT here keeps the test body from running on a half-built image.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // A 16 KiB area in front, then a partition table, 63 sectors gap, a FAT16 volume.
        const std::string volume = dir.File("volume");
        ASSERT_EQ(oracle::RunCommand({"truncate", "-s", "20M", volume}).exitCode, 0);
        ASSERT_EQ(oracle::RunCommand({"mkfs.fat", "-F", "16", volume}).exitCode, 0);
        WriteText(dir.File("host/a.txt"), "alpha\n");
        WriteText(dir.File("host/Long Folder Name/b.bin"), std::string(5000, 'b'));
        ASSERT_EQ(oracle::RunCommand({"mcopy", "-s", "-i", volume, dir.File("host") + "/a.txt",
                                      dir.File("host") + "/Long Folder Name", "::/"},
                                     {"MTOOLS_SKIP_CHECK=1"})
                      .exitCode,
                  0);
        std::vector<uint8_t> disk(16384 + 512, 0);
        const uint64_t sectors = oracle::FileSize(volume) / 512;
        // Points into the vector's storage, so it must not be used after the resize below, which
        // may reallocate.
        uint8_t* table = disk.data() + 16384;
        table[446] = 0x80;
        table[450] = 0x0C;
        // Counted from the table's own sector: that sector plus the 63 of the gap. The three
        // higher bytes of the little-endian field stay zero.
        table[454] = 64;
        // Sector count, lowest byte first: 20 MiB is 40960 sectors, 0xA000, stored as 00 A0 00 00.
        for (int i = 0; i < 4; ++i)
            table[458 + i] = uint8_t(sectors >> (8 * i));
        table[510] = 0x55;
        table[511] = 0xAA;
        // Zero-fills the gap so that the volume appended next starts at 16384 + 32768 = 49152,
        // where the table entry points.
        disk.resize(16384 + 64 * 512, 0);
        const std::vector<uint8_t> bytes = oracle::ReadFileBytes(volume);
        disk.insert(disk.end(), bytes.begin(), bytes.end());
        image = dir.File("image");
        ASSERT_TRUE(oracle::WriteFileBytes(image, disk));
        partitionOffset = 16384 + 64 * 512;
    }
    oracle::TempDir dir;
    std::string image;
    uint64_t partitionOffset = 0;
};

TEST_F(OracleOnMkfs, PartitionBehindALoaderAreaIsFound) {
    // Sector 0 belongs to the zeroed area and has no signature, so the table is found only when
    // its offset is given.
    EXPECT_FALSE(oracle::ReadFirstPartition(image).valid);
    const oracle::PartitionEntry entry = oracle::ReadFirstPartition(image, 16384);
    ASSERT_TRUE(entry.valid);
    EXPECT_EQ(entry.offset(), partitionOffset);
    const oracle::FsckReport fsck = oracle::FsckImage(image, 16384);
    EXPECT_TRUE(fsck.Clean()) << fsck.Describe() << fsck.run.output;
    EXPECT_EQ(fsck.fatBits, 16);
}

TEST_F(OracleOnMkfs, DamageIsAFinding) {
    // Different bytes in the two FAT copies of the volume.
    std::vector<uint8_t> disk = oracle::ReadFileBytes(image);
    // Bytes 14 and 15 of the boot sector hold the reserved sector count, low byte first; the first
    // FAT copy starts right after those sectors.
    const uint32_t reserved = disk[partitionOffset + 14] | disk[partitionOffset + 15] << 8;
    // XOR with a non-zero value is certain to change the byte. Offset 40 lies in the 16-bit entry
    // 20 of the first copy, and the second copy stays as it was.
    disk[partitionOffset + reserved * 512 + 40] ^= 0x5A;
    ASSERT_TRUE(oracle::WriteFileBytes(image, disk));
    const oracle::FsckReport fsck = oracle::FsckImage(image, 16384);
    EXPECT_FALSE(fsck.Clean());
    // Allowing both tolerated findings must not excuse real damage.
    EXPECT_FALSE(fsck.OnlyExpected(true, true));
    EXPECT_FALSE(fsck.findings.empty()) << fsck.run.output;
}

TEST_F(OracleOnMkfs, ListingAndExtractionAgreeWithTheHostTree) {
    const oracle::CommandResult listing = oracle::Mdir(image, partitionOffset, "::/", true);
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    EXPECT_NE(listing.output.find("Long Folder Name"), std::string::npos) << listing.output;
    const std::string copied = dir.File("mcopy");
    EXPECT_EQ(oracle::McopyAll(image, partitionOffset, copied).exitCode, 0);
    EXPECT_EQ(oracle::CompareTrees(dir.File("host"), copied), "");
    const oracle::MinfoReport minfo = oracle::Minfo(image, partitionOffset);
    // The boot sector field is eight bytes wide and padded with spaces, which the report keeps.
    EXPECT_EQ(minfo.diskType, "FAT16   ");
    EXPECT_EQ(minfo.fats, 2u);
}

TEST_F(OracleOnMkfs, SevenZipReadsTheVolume) {
    // 7-Zip finds the partition table at sector 0 only: give it the disk without the area.
    std::vector<uint8_t> disk = oracle::ReadFileBytes(image);
    disk.erase(disk.begin(), disk.begin() + 16384);
    const std::string plain = dir.File("plain");
    ASSERT_TRUE(oracle::WriteFileBytes(plain, disk));
    const oracle::SevenZipListing listing = oracle::SevenZipList(plain);
    EXPECT_EQ(listing.fileSystem, "FAT16") << listing.run.output;
    // With the area cut off, the offset is 32768, not the fixture's partitionOffset of 49152.
    EXPECT_EQ(listing.partitionOffset, 64u * 512);
    EXPECT_NE(std::find(listing.paths.begin(), listing.paths.end(), "Long Folder Name/b.bin"),
              listing.paths.end());
    const std::string extracted = dir.File("7z");
    EXPECT_EQ(oracle::SevenZipExtract(plain, extracted).exitCode, 0);
    EXPECT_EQ(oracle::CompareTrees(dir.File("host"), extracted), "");
}

} // namespace
