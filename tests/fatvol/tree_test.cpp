// Making directories and deleting files on every FAT type, and the object table under more
// objects than it holds; each volume checked by fsck.fat (and by mtools after a delete).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

class TreeOpsTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TreeOpsTest, MakeDirCreatesEveryLevelWithDotEntries) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "TREE"), 0);
    ASSERT_EQ(FatMakeDir(u"A:\\x\\y", u"z"), 0);
    EXPECT_EQ(FatMakeDir(u"A:\\x\\y", u"z"), FatErrExists);
    EXPECT_EQ(FatMakeDir(u"a:\\X", u"Y"), FatErrExists);
    ASSERT_EQ(FatCreateFile(u"A:\\x\\y\\z", u"file.txt"), 0);
    FinishVolume();

    RawVolume raw(PartitionBytes());
    const RawEntry x = raw.Find(raw.RootCluster(), "X          ");
    ASSERT_TRUE(x.found);
    const RawEntry y = raw.Find(x.cluster, "Y          ");
    ASSERT_TRUE(y.found);
    // "." names the directory itself, ".." its parent: cluster 0 for the root, on FAT32 too.
    const Bytes xArea = raw.Cluster(x.cluster);
    EXPECT_EQ(std::memcmp(xArea.data(), ".          ", 11), 0);
    EXPECT_EQ(RawVolume::EntryCluster(xArea.data()), x.cluster);
    EXPECT_EQ(xArea[11], 0x10);
    EXPECT_EQ(std::memcmp(xArea.data() + 32, "..         ", 11), 0);
    EXPECT_EQ(RawVolume::EntryCluster(xArea.data() + 32), 0u);
    EXPECT_EQ(xArea[32 + 11], 0x10);
    const Bytes yArea = raw.Cluster(y.cluster);
    EXPECT_EQ(RawVolume::EntryCluster(yArea.data() + 32), x.cluster);
    // The parent's times go into "..".
    EXPECT_EQ(std::memcmp(yArea.data() + 32 + 13, x.entry.data() + 13, 7), 0);
    EXPECT_EQ(std::memcmp(yArea.data() + 32 + 22, x.entry.data() + 22, 4), 0);
    // The rest of a new directory's first cluster is zero, apart from the entries made in it
    // (file.txt: one long-name slot and its short entry).
    const RawEntry z = raw.Find(y.cluster, "Z          ");
    ASSERT_TRUE(z.found);
    const Bytes zArea = raw.Cluster(z.cluster);
    EXPECT_EQ(std::memcmp(zArea.data() + 96, "FILE    TXT", 11), 0);
    for (size_t i = 128; i < zArea.size(); ++i) {
        ASSERT_EQ(zArea[i], 0) << i;
    }
    oracle::TempDir dir;
    SaveAndFsck(dir);
}

TEST_P(TreeOpsTest, DeleteMarksEntriesAndFreesClusters) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "DEL"), 0);
    FatVolumeInfo info{};
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    const uint32_t freeAtStart = info.freeClusters;
    const uint32_t cluster = info.sectorsPerCluster * 512;
    // 27 units: three long-name slots before the short entry.
    const std::u16string name = u"A:\\a name of 27 units.data1234";
    ASSERT_EQ(PutFile(name, Pattern(3 * cluster, 1)), 0);
    ASSERT_EQ(PutFile(u"A:\\keep.bin", Pattern(100, 2)), 0);
    ASSERT_EQ(FatMakeDir(u"A:", u"folder"), 0);

    const FatResult handle = FatOpenFile(name.c_str());
    ASSERT_GE(handle, 0);
    const Bytes before = RamDisk::Instance().data;
    EXPECT_EQ(FatDeleteFile(name.c_str()), FatErrInUse);
    EXPECT_TRUE(RamDisk::Instance().data == before);
    FatCloseFile(handle);

    EXPECT_EQ(FatDeleteFile(u"A:\\folder"), FatErrNotAFile);
    EXPECT_EQ(FatGetLastError(), FatErrNotAFile);
    EXPECT_EQ(FatDeleteFile(u"A:"), FatErrNotAFile);
    EXPECT_EQ(FatDeleteFile(u"A:\\nothing"), FatErrNoComponent);
    ASSERT_EQ(FatDeleteFile(name.c_str()), 0);
    EXPECT_EQ(FatOpenFile(name.c_str()), FatErrNoComponent);
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    // What is left: keep.bin and the folder's cluster.
    EXPECT_EQ(info.freeClusters, freeAtStart - 2);
    FinishVolume();

    RawVolume raw(PartitionBytes());
    const Bytes root = raw.Directory(raw.RootCluster());
    // Entry 0 is the label; the deleted name took entries 1-4.
    for (size_t e = 1; e <= 4; ++e) {
        EXPECT_EQ(root[e * 32], 0xE5) << e;
        for (size_t i = 1; i < 32; ++i) {
            ASSERT_EQ(root[e * 32 + i], 0) << e << " " << i;
        }
    }
    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    const auto tree = ExtractWithMtools(dir, image);
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.count("keep.bin"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, TreeOpsTest, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

TEST(Objects, TableEvictsIdleObjectsAndKeepsLongNamesAppart) {
    MakeVolume(FatType32, kFat32.sectors);
    // More objects than the table holds, with names that fill the name heap fast.
    for (int i = 0; i < 100; ++i) {
        const std::u16string name =
            u"A:\\" + std::u16string(200, u'a' + char16_t(i % 26)) + U16(std::to_string(i));
        ASSERT_EQ(PutFile(name, Pattern(size_t(i), uint32_t(i))), 0) << i;
    }
    for (int i = 0; i < 100; ++i) {
        const std::u16string name =
            u"A:\\" + std::u16string(200, u'a' + char16_t(i % 26)) + U16(std::to_string(i));
        FatResult code = 0;
        EXPECT_EQ(GetFile(name, &code), Pattern(size_t(i), uint32_t(i))) << i;
        EXPECT_EQ(code, 0);
    }
    // Deep paths keep their ancestors while a leaf is used.
    std::u16string deep = u"A:";
    for (int level = 0; level < 20; ++level) {
        ASSERT_EQ(FatMakeDir(deep.c_str(), U16("level " + std::to_string(level)).c_str()), 0);
        deep += U16("\\level " + std::to_string(level));
    }
    ASSERT_EQ(PutFile(deep + u"\\leaf.txt", Pattern(5, 5)), 0);
    EXPECT_EQ(GetFile(deep + u"\\leaf.txt"), Pattern(5, 5));
    FinishVolume();
    oracle::TempDir dir;
    SaveAndFsck(dir);
}

} // namespace
