// Path operations: refused names, creating, deleting, making directories, handle limits.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

struct RefusedCase {
    const char* label;
    std::u16string directory; // "-" for a null directory
    std::u16string name;
    FatResult code;
};

std::u16string Repeat(char16_t unit, size_t count) {
    return std::u16string(count, unit);
}

const RefusedCase kRefused[] = {
    {"Star", u"A:", u"a*b", FatErrBadName},
    {"Question", u"A:", u"a?b", FatErrBadName},
    {"Colon", u"A:", u"a:b", FatErrBadName},
    {"Pipe", u"A:", u"a|b", FatErrBadName},
    {"Quote", u"A:", u"a\"b", FatErrBadName},
    {"LessGreater", u"A:", u"a<b>", FatErrBadName},
    {"ControlCharacter", u"A:",
     u"a\x01"
     u"b",
     FatErrBadName},
    {"TrailingSeparator", u"-", u"A:\\dir\\", FatErrBadName},
    {"TwoSeparators", u"-", u"A:\\dir\\\\file", FatErrBadName},
    {"SeparatorOnlyAfterDrive", u"-", u"A:\\", FatErrBadName},
    {"LeadingDot", u"A:", u".hidden", FatErrBadName},
    {"TrailingDot", u"A:", u"name.", FatErrBadName},
    {"Dot", u"A:", u".", FatErrBadName},
    {"DotDot", u"A:", u"..", FatErrBadName},
    {"PaddingUnit", u"A:", u"long name \uffff.txt", FatErrBadName},
    {"LeadingSpace", u"A:", u" name", FatErrBadName},
    {"TrailingSpace", u"A:", u"name ", FatErrBadName},
    {"NoDrive", u"-", u"dir\\file", FatErrBadName},
    {"DigitDrive", u"-", u"1:\\file", FatErrBadName},
    {"JoinedPathOver255", u"A:\\" + Repeat(u'd', 200), Repeat(u'n', 52), FatErrTooLong},
    {"DirectoryOver255", u"A:\\" + Repeat(u'd', 253), u"n", FatErrTooLong},
    {"NameOver255", u"-", u"A:\\" + Repeat(u'n', 256), FatErrTooLong},
    {"RootNameOf253", u"A:", Repeat(u'n', 253), FatErrTooLong},
};

class RefusedNameTest : public ::testing::TestWithParam<std::tuple<TypeCase, RefusedCase>> {};

TEST_P(RefusedNameTest, RefusedWithItsCodeAndNothingChanges) {
    const TypeCase& type = std::get<0>(GetParam());
    const RefusedCase& c = std::get<1>(GetParam());
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatMakeDir(u"A:", u"dir"), 0);
    const Bytes before = RamDisk::Instance().data;
    const char16_t* directory = c.directory == u"-" ? nullptr : c.directory.c_str();
    EXPECT_EQ(FatCreateFile(directory, c.name.c_str()), c.code);
    EXPECT_EQ(FatGetLastError(), c.code);
    EXPECT_EQ(FatCloseFile(-1), FatErrBadNumber); // another last error in between
    EXPECT_EQ(FatMakeDir(directory, c.name.c_str()), c.code);
    EXPECT_EQ(FatGetLastError(), c.code);
    EXPECT_TRUE(RamDisk::Instance().data == before);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kRefused)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

TEST(PathOperations, LimitsAndOtherRefusals) {
    MakeVolume(FatType16, kFat16.sectors);
    // The longest name that fits: "A:\" + 252 units = 255.
    EXPECT_EQ(FatCreateFile(u"A:", Repeat(u'n', 252).c_str()), 0);
    EXPECT_EQ(FatCreateFile(nullptr, nullptr), FatErrNullPointer);
    EXPECT_EQ(FatCreateFile(u"B:", u"x"), FatErrNotMounted);
    EXPECT_EQ(FatOpenFile(nullptr), FatErrNullPointer);
    EXPECT_EQ(FatDeleteFile(nullptr), FatErrNullPointer);
    // In open and delete an empty component matches nothing.
    ASSERT_EQ(FatMakeDir(u"A:", u"d"), 0);
    EXPECT_EQ(FatOpenFile(u"A:\\d\\"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"A:\\\\d"), FatErrNoComponent);
    EXPECT_EQ(FatDeleteFile(u"A:\\d\\"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"A:\\missing\\x"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"Q:\\x"), FatErrNotMounted);
    EXPECT_EQ(FatOpenFile(u"AB:\\x"), FatErrBadDriveName);
    // Nothing can be created below a file.
    ASSERT_EQ(FatCreateFile(u"A:", u"f.txt"), 0);
    EXPECT_EQ(FatCreateFile(u"A:\\f.txt", u"inner"), FatErrNoComponent);
    EXPECT_EQ(FatMakeDir(u"A:\\f.txt", u"inner"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"A:\\f.txt\\inner"), FatErrNoComponent);
    // Existing names, in any ASCII case.
    EXPECT_EQ(FatCreateFile(u"A:", u"F.TXT"), FatErrExists);
    EXPECT_EQ(FatGetLastError(), FatErrExists);
    EXPECT_EQ(FatMakeDir(u"A:", u"D"), FatErrExists);
    FinishVolume();
}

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

TEST(Handles, CallersGet254AndTheLibraryStillWorks) {
    MakeVolume(FatType16, kFat16.sectors);
    ASSERT_EQ(PutFile(u"A:\\f.bin", Pattern(10, 1)), 0);
    std::vector<FatResult> handles;
    for (int i = 0; i < 254; ++i) {
        handles.push_back(FatOpenFile(u"A:\\f.bin"));
        ASSERT_GE(handles.back(), 0) << i;
    }
    EXPECT_EQ(FatOpenFile(u"A:\\f.bin"), FatErrPoolFull);
    EXPECT_EQ(FatCreateFile(u"A:", u"g.bin"), FatErrPoolFull);
    EXPECT_EQ(FatMakeDir(u"A:", u"dir"), FatErrPoolFull);
    // The label works on the library's own reserved handles.
    EXPECT_EQ(FatSetLabel(u"A:", "FULL"), 0);
    char label[12];
    EXPECT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_STREQ(label, "FULL       ");
    // Unmounting closes every handle.
    EXPECT_EQ(FatUnmountDrive(u"A:"), 0);
    EXPECT_EQ(FatCloseFile(handles[0]), FatErrBadNumber);
    FatCloseDisk(0);
    FatExit();
}

TEST(Objects, TableEvictsIdleObjectsAndKeepsLongNamesAppart) {
    MakeVolume(FatType32, kFat32.sectors);
    // More objects than the table holds, with names that fill the name heap fast.
    for (int i = 0; i < 100; ++i) {
        const std::u16string name =
            u"A:\\" + Repeat(u'a' + char16_t(i % 26), 200) + U16(std::to_string(i));
        ASSERT_EQ(PutFile(name, Pattern(size_t(i), uint32_t(i))), 0) << i;
    }
    for (int i = 0; i < 100; ++i) {
        const std::u16string name =
            u"A:\\" + Repeat(u'a' + char16_t(i % 26), 200) + U16(std::to_string(i));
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
