// Long-name and short-name rules.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/longname.h"
#include "testutil.h"

namespace {

// The long name is UTF-8 and goes through U16 first; the expected text is one byte per character,
// so U+00E9 is written "\xC3\xA9" on the way in and "\xE9" on the way out.
struct ShortNameCase {
    const char* label;
    const char* longName;
    uint32_t tail;
    const char* expected;
};

class MakeShortNameTest : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(MakeShortNameTest, GeneratesTheExpectedText) {
    const ShortNameCase& c = GetParam();
    const std::u16string name = U16(c.longName);
    char text[kShortNameTextRoom];
    // Stops the test on failure, because text is uninitialised and must not be compared unless a
    // name was written.
    ASSERT_EQ(MakeShortName(text, sizeof text, name.data(), name.size(), c.tail), 0);
    EXPECT_STREQ(text, c.expected);
}

// A name that is already a valid short name comes back unchanged, case included, and its tail is
// ignored. Otherwise the stem is uppercased, cut or filled with "_" so that stem and tail make
// eight characters, and the extension is cut to three. With tail 42, "long file name.jpeg" loses
// its spaces, "~42" leaves room for five letters, and the result is "LONGF~42.JPE". Tail 9999
// leaves room for only three.
INSTANTIATE_TEST_SUITE_P(
    Names, MakeShortNameTest,
    ::testing::Values(ShortNameCase{"ValidShortNameKept", "readme.txt", 5, "readme.txt"},
                      ShortNameCase{"SpacesDropped", "My Document.txt", 0, "MYDOCU~0.TXT"},
                      ShortNameCase{"OnlyLastDotKept", "a.b.c", 0, "AB____~0.C"},
                      ShortNameCase{"PlusReplaced", "a+b", 1, "A_B___~1"},
                      ShortNameCase{"TwoDigitTail", "long file name.jpeg", 42, "LONGF~42.JPE"},
                      ShortNameCase{"FourDigitTail", "long file name", 9999, "LON~9999"},
                      ShortNameCase{"UnitAbove255Narrowed", "\xC4\x80x.txt", 0, "_X____~0.TXT"},
                      // A unit above 0xFF is never its low byte: U+0436 would give "6.txt".
                      ShortNameCase{"CyrillicNeedsTail", "\xD0\xB6.txt", 0, "______~0.TXT"},
                      // U+012D's low byte is a hyphen, U+012E's a dot: both become "_".
                      ShortNameCase{"LowByteHyphenNotTaken", "\xC4\xAD.txt", 1, "______~1.TXT"},
                      ShortNameCase{"LowByteDotNotTaken",
                                    "a\xC4\xAE"
                                    "b.c",
                                    0, "A_B___~0.C"},
                      ShortNameCase{"Latin1KeptAsShortName", "\xC3\xA9.txt", 3, "\xE9.txt"},
                      ShortNameCase{"Latin1InGeneratedName", "\xC3\xA9t\xC3\xA9 longer.txt", 2,
                                    "\xE9T\xE9LON~2.TXT"}),
    [](const auto& info) { return std::string(info.param.label); });

// The two pointers are the 8-byte stem and the 3-byte extension, both space-padded and without a
// dot. Each step rotates the 8-bit sum right by one and adds the next byte: 'R' gives 0x52, which
// rotates to 0x29, and adding 'E' (0x45) gives 0x6E. After all eleven bytes the sum is 0x73.
TEST(ShortNameChecksum, MatchesKnownValues) {
    const uint8_t readme[] = "README  TXT";
    EXPECT_EQ(ShortNameChecksum(readme, readme + 8), 0x73);
    const uint8_t mydocu[] = "MYDOCU~0TXT";
    EXPECT_EQ(ShortNameChecksum(mydocu, mydocu + 8), 0x54);
}

struct ValidityCase {
    const char* label;
    const char* name;
    bool longValid;
    bool pathValid; // of "A:\" + name
};

class NameValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(NameValidityTest, LongNameAndPathRules) {
    const ValidityCase& c = GetParam();
    const std::u16string name = U16(c.name);
    // Comparing with FatYes turns the result into a bool, so anything else the function returns
    // counts as a refusal.
    EXPECT_EQ(IsValidLongName(name.data(), name.size()) == FatYes, c.longValid);
    const std::u16string path = u"A:\\" + name;
    EXPECT_EQ(IsValidPath(path.data(), path.size()) == FatYes, c.pathValid);
}

// The two verdicts differ only for "Nested": a backslash is refused inside a single name but
// separates components in a path. A trailing or doubled separator leaves an empty component, which
// makes the path invalid too.
INSTANTIATE_TEST_SUITE_P(
    Names, NameValidityTest,
    ::testing::Values(ValidityCase{"Plain", "file.txt", true, true},
                      ValidityCase{"InnerSpacesAndDots", "a b.c d.e", true, true},
                      ValidityCase{"LeadingDot", ".hidden", false, false},
                      ValidityCase{"TrailingDot", "name.", false, false},
                      ValidityCase{"LeadingSpace", " x", false, false},
                      ValidityCase{"TrailingSpace", "x ", false, false},
                      ValidityCase{"Star", "a*b", false, false},
                      ValidityCase{"Colon", "a:b", false, false},
                      ValidityCase{"Control",
                                   "a\x01"
                                   "b",
                                   false, false},
                      ValidityCase{"Nested", "dir\\file", false, true},
                      ValidityCase{"TrailingSeparator", "dir\\", false, false},
                      ValidityCase{"DoubleSeparator", "dir\\\\file", false, false},
                      // Slots pad with 0xFFFF: a name holding it would read back cut short.
                      ValidityCase{"PaddingUnit",
                                   "a\xEF\xBF\xBF"
                                   "b",
                                   false, false},
                      ValidityCase{"NonAscii",
                                   "Gr\xC3\xBC\xC3\x9F"
                                   "e.txt",
                                   true, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The limit is inclusive and counts UTF-16 units: 255 pass, 256 do not.
TEST(NameValidity, LengthLimitIs255Units) {
    const std::u16string ok(255, u'x');
    const std::u16string over(256, u'x');
    EXPECT_EQ(IsValidLongName(ok.data(), ok.size()), FatYes);
    EXPECT_EQ(IsValidLongName(over.data(), over.size()), FatNo);
    // A path needs at least one component after the drive, and a separator between the two.
    EXPECT_EQ(IsValidPath(u"A:\\", 3), FatNo);
    EXPECT_EQ(IsValidPath(u"A:x", 3), FatNo);
}

TEST(ShortNames, UnitAbove255IsNeverAShortName) {
    const std::u16string cyrillic = u"\u0436.txt"; // low byte 0x36: "6.txt"
    const std::u16string ascii = u"6.txt";
    const std::u16string latin1 = u"\u00e9.txt";
    EXPECT_EQ(IsValidShortName(cyrillic.data(), cyrillic.size()), FatNo);
    EXPECT_EQ(IsValidShortName(ascii.data(), ascii.size()), FatYes);
    EXPECT_EQ(IsValidShortName(latin1.data(), latin1.size()), FatYes);

    uint8_t entry[32] = {};
    // The on-disk field has no dot: one character, seven spaces of padding and the extension make
    // eleven bytes. Byte 11, set next, is the attribute byte, and 0x20 marks an ordinary file with
    // the archive bit.
    std::memcpy(entry, "6       TXT", 11);
    entry[11] = 0x20;
    EXPECT_EQ(MatchShortName(entry, ascii.data(), ascii.size()), FatYes);
    EXPECT_EQ(MatchShortName(entry, cyrillic.data(), cyrillic.size()), FatNo);
    // Only the name field is replaced; the attribute byte set above stays in place.
    std::memcpy(entry, "\xE9       TXT", 11);
    EXPECT_EQ(MatchShortName(entry, latin1.data(), latin1.size()), FatYes);
    // The sign-extended form of 0xE9 is a unit of its own, not a byte.
    const std::u16string widened = u"\uffe9.txt";
    // Where char is signed, byte 0xE9 is -23, which becomes 0xFFE9 when converted to char16_t. A
    // comparison made through plain char would therefore accept this name.
    EXPECT_EQ(MatchShortName(entry, widened.data(), widened.size()), FatNo);
}

TEST(ShortNameToField, PadsUppercasesAndRefuses) {
    uint8_t name[8];
    uint8_t ext[3];
    // An inner space is kept, and the stem's seven characters get one space of padding. The fields
    // have no terminator, so they are compared with memcmp.
    ASSERT_EQ(ShortNameToField("read me.t", 9, name, ext), 0);
    EXPECT_EQ(std::memcmp(name, "READ ME ", 8), 0);
    EXPECT_EQ(std::memcmp(ext, "T  ", 3), 0);
    // The refusals in turn: a second dot, a stem of nine characters, an empty stem, an extension
    // of four, and brackets, which short names do not allow.
    EXPECT_EQ(ShortNameToField("a.b.c", 5, name, ext), FatErrBadShortName);
    EXPECT_EQ(ShortNameToField("123456789", 9, name, ext), FatErrBadShortName);
    EXPECT_EQ(ShortNameToField(".txt", 4, name, ext), FatErrBadShortName);
    EXPECT_EQ(ShortNameToField("a.txtx", 6, name, ext), FatErrBadShortName);
    EXPECT_EQ(ShortNameToField("a[1]", 4, name, ext), FatErrBadShortName);
    // A 0 byte (a unit like U+0100 narrowed) would make the entry read as the directory's end.
    EXPECT_EQ(ShortNameToField("\0.txt", 5, name, ext), FatErrBadShortName);
    // A first byte of 0xE5 marks a deleted entry on disk, so a name that really starts with it is
    // stored with 0x05 instead.
    ASSERT_EQ(ShortNameToField("\xE5x", 2, name, ext), 0);
    EXPECT_EQ(name[0], 0x05);
}

} // namespace
