// Names holding units above 0xFF: such a unit has no byte of its own, so the name always gets a
// generated short name and is found only through its long name. A host folder holding both
// "\u0436.txt" and "6.txt" (U+0436's low byte is '6') must keep both files.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

// The 11-byte short names of the used file and directory entries of a directory.
std::vector<std::string> ShortNames(const RawVolume& raw, uint32_t cluster) {
    std::vector<std::string> names;
    for (uint64_t offset : raw.EntryOffsets(cluster)) {
        const uint8_t* e = raw.bytes().data() + offset;
        if (e[0] == 0) {
            break;
        }
        if (e[0] == 0xE5 || (e[11] & 0x3F) == 0x0F || (e[11] & 0x08) != 0) {
            continue;
        }
        names.emplace_back(reinterpret_cast<const char*>(e), 11);
    }
    return names;
}

uint32_t FolderCluster(const RawVolume& raw, const std::string& name11) {
    const RawEntry entry = raw.Find(raw.RootCluster(), name11);
    EXPECT_TRUE(entry.found) << name11;
    return entry.cluster;
}

// The packer's copy of one host file: delete whatever answers to the name, then create it.
void CopyLikeThePacker(const std::u16string& path, const Bytes& data) {
    FatDeleteFile(path.c_str());
    ASSERT_EQ(PutFile(path, data), 0) << U8(path);
}

struct ClashCase {
    const char* label;
    std::u16string wide;  // holds a unit above 0xFF
    std::u16string plain; // what the wide name narrows to
    const char* plain11;  // the plain name's own short entry
};

const ClashCase kClashes[] = {
    {"Cyrillic", u"\u0436.txt", u"6.txt", "6       TXT"},
    {"LatinExtended", u"\u0141ist.txt", u"Aist.txt", "AIST    TXT"},
    {"LowByteHyphen", u"\u012d.txt", u"-.txt", "-       TXT"},
    {"LowByteZero", u"\u0100.txt", u"_.txt", "_       TXT"},
};

class ClashTest : public ::testing::TestWithParam<std::tuple<TypeCase, ClashCase>> {};

TEST_P(ClashTest, BothNamesKeepTheirFiles) {
    const TypeCase& type = std::get<0>(GetParam());
    const ClashCase& c = std::get<1>(GetParam());
    const Bytes wideData = Pattern(700, 1);
    const Bytes plainData = Pattern(300, 2);
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "NAMES"), 0); // fsck.fat wants the boot sector's label in the root
    // Folder A gets the wide name first, folder B the plain one.
    ASSERT_EQ(FatMakeDir(u"A:", u"A"), 0);
    ASSERT_EQ(FatMakeDir(u"A:", u"B"), 0);
    const std::u16string wideA = u"A:\\A\\" + c.wide, plainA = u"A:\\A\\" + c.plain;
    const std::u16string wideB = u"A:\\B\\" + c.wide, plainB = u"A:\\B\\" + c.plain;
    CopyLikeThePacker(wideA, wideData);
    CopyLikeThePacker(plainA, plainData);
    CopyLikeThePacker(plainB, plainData);
    CopyLikeThePacker(wideB, wideData);
    for (const auto& [path, data] : {std::pair{wideA, wideData}, std::pair{plainA, plainData},
                                     std::pair{wideB, wideData}, std::pair{plainB, plainData}}) {
        FatResult code = 0;
        EXPECT_EQ(GetFile(path, &code), data) << U8(path);
        EXPECT_EQ(code, 0) << U8(path);
    }
    FinishVolume();
    ASSERT_FALSE(RamDisk::Instance().outOfRange);

    const RawVolume raw(PartitionBytes());
    for (const char* folder : {"A          ", "B          "}) {
        const std::vector<std::string> names = ShortNames(raw, FolderCluster(raw, folder));
        ASSERT_EQ(names.size(), 4u) << folder; // ".", ".." and the two files
        const std::string plainShort = c.plain11;
        EXPECT_EQ(std::count(names.begin(), names.end(), plainShort), 1) << folder;
        for (size_t i = 2; i < names.size(); ++i) {
            if (names[i] != plainShort) {
                EXPECT_NE(names[i].find('~'), std::string::npos) << names[i];
                EXPECT_EQ(names[i].find('\0'), std::string::npos) << "a 0 byte in " << names[i];
            }
        }
    }

    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    const std::map<std::string, Bytes> expected = {{"A/" + U8(c.wide), wideData},
                                                   {"A/" + U8(c.plain), plainData},
                                                   {"B/" + U8(c.wide), wideData},
                                                   {"B/" + U8(c.plain), plainData}};
    EXPECT_EQ(ExtractWithMtools(dir, image), expected);
    EXPECT_EQ(ExtractWith7zip(dir, image), expected);

    // Deleting one name leaves the other file alone.
    MountExisting();
    ASSERT_EQ(FatDeleteFile(wideA.c_str()), 0);
    ASSERT_EQ(FatDeleteFile(plainB.c_str()), 0);
    EXPECT_LT(FatOpenFile(wideA.c_str()), 0);
    EXPECT_LT(FatOpenFile(plainB.c_str()), 0);
    EXPECT_EQ(GetFile(plainA), plainData);
    EXPECT_EQ(GetFile(wideB), wideData);
    FinishVolume();
    oracle::TempDir after;
    const std::string afterImage = SaveAndFsck(after);
    const std::map<std::string, Bytes> left = {{"A/" + U8(c.plain), plainData},
                                               {"B/" + U8(c.wide), wideData}};
    EXPECT_EQ(ExtractWith7zip(after, afterImage), left);
}

INSTANTIATE_TEST_SUITE_P(Names, ClashTest,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kClashes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// Generated short names holding bytes 0x80-0xFF: the existence test of each candidate must still
// find the names already there, also after a remount has put the folder's tail counter back to 0.
class Latin1TailTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(Latin1TailTest, GeneratedShortNamesNeverRepeat) {
    const TypeCase& type = GetParam();
    const std::vector<std::u16string> stems = {u"\u00e9 long name ", u"\u00ff long name ",
                                               u"\u00c0\u00e9\u00ff\u0436 name "};
    std::map<std::string, Bytes> expected;
    uint32_t seed = 1;
    auto putRound = [&](int first, int count) {
        for (const std::u16string& stem : stems) {
            for (int n = first; n < first + count; ++n) {
                const std::u16string name = stem + U16(std::to_string(n)) + u".txt";
                const Bytes data = Pattern(100 + seed, seed);
                ++seed;
                ASSERT_EQ(PutFile(u"A:\\" + name, data), 0) << U8(name);
                expected[U8(name)] = data;
            }
        }
    };
    MakeVolume(type.fatType, type.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "NAMES"), 0); // fsck.fat wants the boot sector's label in the root
    putRound(0, 3);
    FinishVolume();
    MountExisting();
    putRound(3, 3);
    for (const auto& [name, data] : expected) {
        EXPECT_EQ(GetFile(U16("A:\\" + name)), data) << name;
    }
    FinishVolume();

    const RawVolume raw(PartitionBytes());
    const std::vector<std::string> names = ShortNames(raw, raw.RootCluster());
    EXPECT_EQ(names.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    EXPECT_EQ(ExtractWithMtools(dir, image), expected);
    EXPECT_EQ(ExtractWith7zip(dir, image), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, Latin1TailTest, ::testing::Values(kFat12, kFat16, kFat32),
                         TypeLabel);

} // namespace
