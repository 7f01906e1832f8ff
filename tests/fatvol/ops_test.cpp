// Path operations: refused names, path limits, handle limits.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

// One refusal, tried as both a file and a folder. With a null directory, name holds the whole
// path, drive included.
struct RefusedCase {
    const char* label;
    std::u16string directory; // "-" for a null directory
    std::u16string name;
    FatResult code;
};

std::u16string Repeat(char16_t unit, size_t count) {
    return std::u16string(count, unit);
}

// The length cases count the whole joined path, separators included. JoinedPathOver255 is 3 for
// "A:\", 200, 1 for the added separator and 52, which makes 256. RootNameOf253 is "A:", a
// separator and 253, again 256, so both are one unit over the limit. DirectoryOver255 is already
// 256 before the name is added.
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
    // Gives the cases that go through "A:\dir" an existing folder, so a missing parent cannot be
    // the reason for their refusal.
    ASSERT_EQ(FatMakeDir(u"A:", u"dir"), 0);
    const Bytes before = RamDisk::Instance().data;
    // c refers to the test's parameter, which outlives both calls, so the pointer from c_str()
    // stays valid.
    const char16_t* directory = c.directory == u"-" ? nullptr : c.directory.c_str();
    EXPECT_EQ(FatCreateFile(directory, c.name.c_str()), c.code);
    EXPECT_EQ(FatGetLastError(), c.code);
    EXPECT_EQ(FatCloseFile(-1), FatErrBadNumber); // another last error in between
    EXPECT_EQ(FatMakeDir(directory, c.name.c_str()), c.code);
    // The failed close left FatErrBadNumber behind, so this code can only have been set by
    // FatMakeDir.
    EXPECT_EQ(FatGetLastError(), c.code);
    EXPECT_TRUE(RamDisk::Instance().data == before);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         ::testing::Combine(::testing::Values(kFat12, kFat16, kFat32),
                                            ::testing::ValuesIn(kRefused)),
                         [](const auto& info) {
                             // The type label keeps the test names unique, since every refusal
                             // runs once for each of the three FAT types.
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::get<1>(info.param).label;
                         });

// The steps share one volume and depend on their order: "d" and "f.txt" must exist before the
// checks that look below them or create them again in another case.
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
    // Create refuses a path of this shape with FatErrBadName, while open and delete look it up and
    // report a missing component.
    EXPECT_EQ(FatOpenFile(u"A:\\d\\"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"A:\\\\d"), FatErrNoComponent);
    EXPECT_EQ(FatDeleteFile(u"A:\\d\\"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"A:\\missing\\x"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"Q:\\x"), FatErrNotMounted);
    // A drive is one letter before the colon. Open has its own code for a malformed one, while
    // create answers FatErrBadName for "1:\file".
    EXPECT_EQ(FatOpenFile(u"AB:\\x"), FatErrBadDriveName);
    // Nothing can be created below a file.
    ASSERT_EQ(FatCreateFile(u"A:", u"f.txt"), 0);
    // The parent exists but is a file, and that is reported just like a missing folder.
    EXPECT_EQ(FatCreateFile(u"A:\\f.txt", u"inner"), FatErrNoComponent);
    EXPECT_EQ(FatMakeDir(u"A:\\f.txt", u"inner"), FatErrNoComponent);
    EXPECT_EQ(FatOpenFile(u"A:\\f.txt\\inner"), FatErrNoComponent);
    // Existing names, in any ASCII case.
    EXPECT_EQ(FatCreateFile(u"A:", u"F.TXT"), FatErrExists);
    EXPECT_EQ(FatGetLastError(), FatErrExists);
    EXPECT_EQ(FatMakeDir(u"A:", u"D"), FatErrExists);
    FinishVolume();
}

TEST(Handles, CallersGet254AndTheLibraryStillWorks) {
    MakeVolume(FatType16, kFat16.sectors);
    ASSERT_EQ(PutFile(u"A:\\f.bin", Pattern(10, 1)), 0);
    std::vector<FatResult> handles;
    // Each open of the same file takes a handle of its own, so one small file is enough to fill
    // the pool.
    for (int i = 0; i < 254; ++i) {
        handles.push_back(FatOpenFile(u"A:\\f.bin"));
        // Handle 0 is valid; errors are negative.
        ASSERT_GE(handles.back(), 0) << i;
    }
    EXPECT_EQ(FatOpenFile(u"A:\\f.bin"), FatErrPoolFull);
    // Creating a file or folder needs a free handle as well, so both fail here although the volume
    // has room.
    EXPECT_EQ(FatCreateFile(u"A:", u"g.bin"), FatErrPoolFull);
    EXPECT_EQ(FatMakeDir(u"A:", u"dir"), FatErrPoolFull);
    // The label works on the library's own reserved handles.
    EXPECT_EQ(FatSetLabel(u"A:", "FULL"), 0);
    // Eleven label characters and the terminator; "FULL" comes back padded with seven spaces.
    char label[12];
    EXPECT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_STREQ(label, "FULL       ");
    // Unmounting closes every handle.
    EXPECT_EQ(FatUnmountDrive(u"A:"), 0);
    EXPECT_EQ(FatCloseFile(handles[0]), FatErrBadNumber);
    // The drive is already unmounted by hand, so the disk and the library are closed here directly
    // instead of through FinishVolume.
    FatCloseDisk(0);
    FatExit();
}

} // namespace
