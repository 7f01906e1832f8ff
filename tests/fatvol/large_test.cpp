// Large directories, a full fixed root and a full volume.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

// Fills volumes up to their limits: a folder of 5000 long names, a FAT16 root without a free entry
// and a volume without a free cluster. Each test reaches its limit through the library, checks
// what is still found or refused there, and then unmounts so that fsck can judge the image. The
// first two also compare what mtools extracts.
class LargeDirectoryTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(LargeDirectoryTest, FiveThousandLongNamesInOneFolder) {
    const TypeCase& c = GetParam();
    MakeVolume(c.fatType, c.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "BIGDIR"), 0);
    constexpr int kFiles = 5000;
    // These names have 30 to 33 characters, so at 13 per slot each takes three slots and a short
    // entry. 5000 of them fill 20000 entries, or 640000 bytes of folder.
    auto name = [](int i) { return "a long file name number " + std::to_string(i) + ".text"; };
    std::map<std::string, Bytes> expected;
    ASSERT_EQ(FatMakeDir(nullptr, u"A:\\many"), 0);
    for (int i = 0; i < kFiles; ++i) {
        // Contents on every 100th file only: a FAT12 volume has too few clusters for all.
        const Bytes data = i % 100 == 0 ? Pattern(100, uint32_t(i)) : Bytes();
        ASSERT_EQ(FatCreateFile(u"A:\\many", U16(name(i)).c_str()), 0) << i;
        if (!data.empty()) {
            // The data goes into a file of its own, x0, x100 and so on; the long-named file stays
            // empty.
            ASSERT_EQ(PutFile(U16("A:\\many\\x" + std::to_string(i)), data), 0);
        }
        expected["many/" + name(i)] = {};
        if (!data.empty()) {
            expected["many/x" + std::to_string(i)] = data;
        }
    }
    // Looked up only once the folder has its full size. Closing at once keeps a single handle open
    // at a time.
    for (int i = 0; i < kFiles; ++i) {
        const FatResult handle = FatOpenFile(U16("A:\\many\\" + name(i)).c_str());
        ASSERT_GE(handle, 0) << i;
        FatCloseFile(handle);
    }
    FinishVolume();
    ASSERT_FALSE(RamDisk::Instance().outOfRange);

    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    EXPECT_EQ(ExtractWithMtools(dir, image), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, LargeDirectoryTest, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

TEST(FixedRoot, FullFat16RootRefusesTheNextEntry) {
    MakeVolume(FatType16, 32768 + 64);
    // 512 entries: 256 names of one long-name slot plus a short entry each.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(FatCreateFile(u"A:", U16("f" + std::to_string(i)).c_str()), 0) << i;
    }
    const Bytes before = PartitionBytes();
    EXPECT_EQ(FatCreateFile(u"A:", u"one more"), FatErrFixedRoot);
    EXPECT_EQ(FatMakeDir(u"A:", u"dir"), FatErrFixedRoot);
    // A label is a root entry too, so it meets the same limit.
    EXPECT_EQ(FatSetLabel(u"A:", "LABEL"), FatErrFixedRoot);
    for (int i = 0; i < 256; i += 5) {
        const FatResult handle = FatOpenFile(U16("A:\\f" + std::to_string(i)).c_str());
        ASSERT_GE(handle, 0) << i;
        FatCloseFile(handle);
    }
    FatSetLabel(u"A:", ""); // leave the boot sector as a labelled volume for fsck
    FinishVolume();
    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    // Exactly the 256 files: the refused names left nothing behind.
    EXPECT_EQ(ExtractWithMtools(dir, image).size(), 256u);
}

class FullVolumeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FullVolumeTest, WriteRefusedAndVolumeStaysConsistent) {
    const TypeCase& c = GetParam();
    MakeVolume(c.fatType, c.sectors);
    FatVolumeInfo info{};
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    const uint64_t clusterBytes = uint64_t(info.sectorsPerCluster) * 512;
    const uint64_t room = uint64_t(info.freeClusters) * clusterBytes;
    // A first file takes all but one cluster; a second one of two clusters cannot fit.
    ASSERT_EQ(PutFile(u"A:\\fill.bin", Pattern(size_t(room - clusterBytes), 1)), 0);
    // An empty file takes no cluster, so one is still free for the writes below.
    ASSERT_EQ(FatCreateFile(u"A:", u"second.bin"), 0);
    const FatResult handle = FatOpenFile(u"A:\\second.bin");
    ASSERT_GE(handle, 0);
    const Bytes two = Pattern(size_t(2 * clusterBytes), 2);
    uint32_t done = 7;
    // Two clusters are needed and one is free. The write is refused whole: done goes from 7 to 0,
    // and the free cluster must not stay taken, or the next write would fail.
    EXPECT_EQ(FatWriteFile(handle, two.data(), uint32_t(two.size()), &done), FatErrVolumeFull);
    EXPECT_EQ(done, 0u);
    // One cluster still fits.
    EXPECT_EQ(FatWriteFile(handle, two.data(), uint32_t(clusterBytes), &done), 0);
    EXPECT_EQ(done, clusterBytes);
    // The file ends exactly on a cluster boundary, so even one byte needs a new cluster.
    EXPECT_EQ(FatWriteFile(handle, two.data(), 1, &done), FatErrVolumeFull);
    FatCloseFile(handle);
    // A new folder needs a cluster for its dot entries.
    EXPECT_EQ(FatMakeDir(u"A:", u"no room"), FatErrVolumeFull);
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    EXPECT_EQ(info.freeClusters, 0u);
    FatSetLabel(u"A:", "");
    FinishVolume();
    oracle::TempDir dir;
    SaveAndFsck(dir);
}

INSTANTIATE_TEST_SUITE_P(Types, FullVolumeTest, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

} // namespace
