// The name and label checks fat.h exports for hosts: each gives the answer the volume gives when
// a file, folder or label is really written.
#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

std::u16string Repeat(char16_t unit, size_t count) {
    return std::u16string(count, unit);
}

struct LongNameCase {
    const char* label;
    std::u16string name;
    FatResult fault;
    uint32_t position;
};

const LongNameCase kLongNames[] = {
    {"Plain", u"My Document.txt", FatNameSound, 0},
    {"InnerDotsAndBlanks", u"a . b", FatNameSound, 0},
    {"BeyondAscii", u"\u00e9t\u00e9 \u0436.txt", FatNameSound, 0},
    {"Empty", u"", FatNameEmpty, 0},
    {"Longest", Repeat(u'n', 255), FatNameSound, 0},
    {"OneTooLong", Repeat(u'n', 256), FatNameTooLong, 0},
    {"Control",
     u"ab\x01"
     u"c",
     FatNameControlUnit, 2},
    {"Tab", u"a\tb", FatNameControlUnit, 1},
    {"Padding", u"a\uffffb", FatNamePaddingUnit, 1},
    {"Star", u"a*b", FatNameReservedUnit, 1},
    {"Quote", u"a\"b", FatNameReservedUnit, 1},
    // A separator too: a create takes the name as a path and does not reach the rule.
    {"Backslash", u"a\\b", FatNameReservedUnit, 1},
    {"Pipe", u"x|", FatNameReservedUnit, 1},
    {"FirstBadUnitNamed", u"a?b\x02", FatNameReservedUnit, 1},
    {"UnitRulesBeforeEdges", u" a:", FatNameReservedUnit, 2},
    {"LeadingBlank", u" a", FatNameEdgeBlank, 0},
    {"TrailingBlank", u"a ", FatNameEdgeBlank, 1},
    {"TrailingFormFeed", u"a\f", FatNameControlUnit, 1},
    {"BlankBeforeDot", u".a ", FatNameEdgeBlank, 2},
    {"LeadingDot", u".hidden", FatNameEdgeDot, 0},
    {"TrailingDot", u"name.", FatNameEdgeDot, 4},
    {"DotDot", u"..", FatNameEdgeDot, 0},
};

class LongNameCheckTest : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(LongNameCheckTest, NamesTheRuleAndTheUnit) {
    const LongNameCase& c = GetParam();
    uint32_t position = 99;
    EXPECT_EQ(FatCheckLongName(c.name.data(), uint32_t(c.name.size()), &position), c.fault);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(FatCheckLongName(c.name.data(), uint32_t(c.name.size()), nullptr), c.fault);
}

// What the check says is what a create does: a sound name is created (as file and as folder),
// any other is refused with FatErrBadName.
TEST_P(LongNameCheckTest, AgreesWithCreation) {
    const LongNameCase& c = GetParam();
    if (c.name.size() > 200 || c.name.find_first_of(u"\\/") != std::u16string::npos) {
        GTEST_SKIP() << "longer than a path below the root holds, or a path itself";
    }
    MakeVolume(FatType16, kFat16.sectors);
    const FatResult expected = c.fault == FatNameSound ? 0 : FatErrBadName;
    ASSERT_EQ(FatMakeDir(u"A:", u"files"), 0);
    ASSERT_EQ(FatMakeDir(u"A:", u"folders"), 0);
    EXPECT_EQ(FatCreateFile(u"A:\\files", c.name.c_str()), expected);
    EXPECT_EQ(FatMakeDir(u"A:\\folders", c.name.c_str()), expected);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Names, LongNameCheckTest, ::testing::ValuesIn(kLongNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LongNameCheck, RefusesANullName) {
    EXPECT_EQ(FatCheckLongName(nullptr, 3, nullptr), FatErrNullPointer);
    EXPECT_EQ(FatCheckLongName(nullptr, 0, nullptr), FatNameEmpty);
}

// Every byte a label may hold, against what FatSetLabel does with it.
TEST(LabelCheck, AgreesWithSetLabelForEveryByte) {
    MakeVolume(FatType12, kFat12.sectors);
    for (int byte = 1; byte < 256; ++byte) {
        const char label[] = {'A', char(byte), 'B', 0};
        const FatResult valid = FatIsValidLabel(label, 3);
        ASSERT_TRUE(valid == FatYes || valid == FatNo) << byte;
        EXPECT_EQ(FatSetLabel(u"A:", label), valid == FatYes ? 0 : FatErrBadName) << byte;
    }
    FinishVolume();
    EXPECT_EQ(FatIsValidLabel("much longer than eleven", 23), FatYes); // FatSetLabel cuts it
    EXPECT_EQ(FatIsValidLabel("", 0), FatYes);
    EXPECT_EQ(FatIsValidLabel(nullptr, 1), FatErrNullPointer);
    // The length counts, not a terminator: a forbidden byte after a 0 is still seen.
    EXPECT_EQ(FatIsValidLabel("a\0*", 3), FatNo);
}

struct FoldCase {
    const char* label;
    std::u16string first;
    std::u16string second;
};

const FoldCase kFolds[] = {
    {"AsciiCase", u"Readme.TXT", u"README.txt"},
    {"Digits", u"file1", u"file1"},
    {"LatinOneCase", u"\u00e9t\u00e9", u"\u00c9T\u00c9"},
    {"CyrillicCase", u"\u0436", u"\u0416"},
    {"Different", u"alpha", u"alphb"},
};

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

// Two names that fold alike cannot share a folder; two that fold apart can.
TEST_P(FoldTest, FoldsAsTheVolumeCompares) {
    const FoldCase& c = GetParam();
    std::u16string first = c.first;
    std::u16string second = c.second;
    ASSERT_EQ(FatFoldName(first.data(), uint32_t(first.size())), 0);
    ASSERT_EQ(FatFoldName(second.data(), uint32_t(second.size())), 0);
    MakeVolume(FatType32, kFat32.sectors);
    ASSERT_EQ(FatCreateFile(u"A:", c.first.c_str()), 0);
    EXPECT_EQ(FatCreateFile(u"A:", c.second.c_str()), first == second ? FatErrExists : 0);
    FinishVolume();
}

INSTANTIATE_TEST_SUITE_P(Names, FoldTest, ::testing::ValuesIn(kFolds),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Fold, ChangesAsciiLettersOnly) {
    std::u16string name = u"az AZ 09 \u00e9\u0436~";
    ASSERT_EQ(FatFoldName(name.data(), uint32_t(name.size())), 0);
    EXPECT_EQ(name, u"AZ AZ 09 \u00e9\u0436~");
    EXPECT_EQ(FatFoldName(nullptr, 0), 0);
    EXPECT_EQ(FatFoldName(nullptr, 1), FatErrNullPointer);
}

struct ShortCase {
    const char* label;
    std::u16string name;
    bool isShort;
};

const ShortCase kShortNames[] = {
    {"ShortAsItStands", u"readme.txt", true},
    {"NoExtension", u"MAKEFILE", true},
    {"Blank", u"My Document.txt", false},
    {"NameTooLong", u"longername.txt", false},
    {"Plus", u"a+b", false},
    {"TwoDots", u"a.b.c", false},
    {"BeyondLatinOne", u"\u0436.txt", false},
};

class ShortNameTest : public ::testing::TestWithParam<ShortCase> {};

// The short name the call gives is the one the first create in a fresh folder stores (tail 0),
// and a name that is short itself is stored as it stands.
TEST_P(ShortNameTest, IsTheShortNameStored) {
    const ShortCase& c = GetParam();
    EXPECT_EQ(FatIsShortName(c.name.data(), uint32_t(c.name.size())), c.isShort ? FatYes : FatNo);
    char made[FatShortNameRoom];
    ASSERT_EQ(FatMakeShortName(c.name.data(), uint32_t(c.name.size()), 0, made, sizeof made), 0);
    if (c.isShort) {
        EXPECT_EQ(U16(made), c.name);
    }

    MakeVolume(FatType16, kFat16.sectors);
    ASSERT_EQ(FatMakeDir(u"A:", u"fresh"), 0);
    ASSERT_EQ(FatCreateFile(u"A:\\fresh", c.name.c_str()), 0);
    const FatResult dir = FatOpenDir(u"A:\\fresh");
    ASSERT_GE(dir, 0);
    FatDirEntry entry;
    std::string stored;
    while (FatReadDir(dir, &entry) == 0) {
        if (std::strcmp(entry.shortName, ".") != 0 && std::strcmp(entry.shortName, "..") != 0) {
            stored = entry.shortName;
        }
    }
    FatCloseDir(dir);
    FinishVolume();
    // The entry shows the stored bytes in upper case; a short name itself is upper-cased too.
    std::string expected = made;
    for (char& ch : expected) {
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(stored, expected);
}

INSTANTIATE_TEST_SUITE_P(Names, ShortNameTest, ::testing::ValuesIn(kShortNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ShortName, TailsAndRoom) {
    const std::u16string name = u"long file name.jpeg";
    char made[FatShortNameRoom];
    ASSERT_EQ(FatMakeShortName(name.data(), uint32_t(name.size()), FatMaxShortNameTail, made,
                               sizeof made),
              0);
    EXPECT_STREQ(made, "LON~9999.JPE");
    // Each further digit moves the tilde left; a tail past the widest one is taken as the widest
    // (seven digits would not fit the name).
    const struct {
        uint32_t tail;
        const char* made;
    } kWide[] = {{10000, "LO~10000.JPE"},
                 {FatMaxWideShortNameTail, "L~999999.JPE"},
                 {FatMaxWideShortNameTail + 1, "L~999999.JPE"},
                 {0xFFFFFFFFu, "L~999999.JPE"}};
    for (const auto& row : kWide) {
        ASSERT_EQ(FatMakeShortName(name.data(), uint32_t(name.size()), row.tail, made, sizeof made),
                  0);
        EXPECT_STREQ(made, row.made) << row.tail;
    }
    EXPECT_EQ(FatMakeShortName(name.data(), uint32_t(name.size()), 1, made, FatShortNameRoom - 1),
              FatErrTooLong);
    EXPECT_EQ(FatMakeShortName(name.data(), uint32_t(name.size()), 1, nullptr, sizeof made),
              FatErrNullPointer);
}

} // namespace
