// Tests of C_CUString.
#include "common/case_name.h"
#include "cu/string.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Pins the behavior of C_CUString where it differs from what a std::string user might expect: null
// pointers count as empty text, counts are clamped, and trimming and replacing change the string
// in place. The extraction cases run as a table over "abc"; the rest are separate tests. The
// resource test also changes the process-wide current module and has to put it back.
TEST(CUString, NullTolerantConstructionAndConcatenation) {
    const char* none = nullptr;
    EXPECT_EQ(C_CUString(none), "");
    C_CUString abc("abc");
    EXPECT_EQ(abc + none, "abc");
    EXPECT_EQ(abc + C_CUString("d"), "abcd");
    EXPECT_EQ("x" + abc, "xabc");
    EXPECT_EQ(abc + '!', "abc!");
    EXPECT_EQ('<' + abc, "<abc");
    EXPECT_EQ(abc, "abc") << "operands are unchanged";
    EXPECT_EQ(C_CUString('q').size(), 1u);
}

struct ExtractCase {
    const char* name;
    C_CUString (*extract)(const C_CUString&);
    const char* expected;
};

// googletest finds this by argument-dependent lookup and prints the case name in messages instead
// of the raw bytes of the struct.
void PrintTo(const ExtractCase& c, std::ostream* os) {
    *os << c.name;
}

class CUStringExtract : public testing::TestWithParam<ExtractCase> {};

// Left and Right treat a negative count as 0 and one above the length as the whole text. Mid
// clamps its count in the same way: Mid(1, 9) gives "bc".
TEST_P(CUStringExtract, FromAbc) {
    EXPECT_EQ(GetParam().extract(C_CUString("abc")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CUStringExtract,
    testing::Values(
        ExtractCase{"left_more_than_length", [](const C_CUString& s) { return s.Left(10); }, "abc"},
        ExtractCase{"left_zero", [](const C_CUString& s) { return s.Left(0); }, ""},
        ExtractCase{"left_negative", [](const C_CUString& s) { return s.Left(-1); }, ""},
        ExtractCase{"left_two", [](const C_CUString& s) { return s.Left(2); }, "ab"},
        ExtractCase{"left_length", [](const C_CUString& s) { return s.Left(3); }, "abc"},
        ExtractCase{"right_two", [](const C_CUString& s) { return s.Right(2); }, "bc"},
        ExtractCase{"right_more", [](const C_CUString& s) { return s.Right(4); }, "abc"},
        ExtractCase{"right_negative", [](const C_CUString& s) { return s.Right(-5); }, ""},
        ExtractCase{"mid_one", [](const C_CUString& s) { return s.Mid(1); }, "bc"},
        ExtractCase{"mid_at_length", [](const C_CUString& s) { return s.Mid(3); }, ""},
        ExtractCase{"mid_count", [](const C_CUString& s) { return s.Mid(1, 1); }, "b"},
        ExtractCase{"mid_count_past_end", [](const C_CUString& s) { return s.Mid(1, 9); }, "bc"}),
    kt48::test::CaseName());

// Position 3 equals the length and still gives an empty text, so 4 is the first start that throws.
// A count doesn't change that.
TEST(CUString, MidPastTheEndThrows) {
    const C_CUString abc("abc");
    EXPECT_THROW(abc.Mid(4), std::out_of_range);
    EXPECT_THROW(abc.Mid(4, 1), std::out_of_range);
    EXPECT_THROW(abc.Mid(-1), std::out_of_range);
    EXPECT_EQ(abc, "abc");
}

TEST(CUString, Trimming) {
    C_CUString s(" \t\nx y ");
    s.TrimLeft();
    EXPECT_EQ(s, "x y ");
    s.TrimRight();
    EXPECT_EQ(s, "x y");

    C_CUString cr("line\r");
    cr.TrimRight();
    EXPECT_EQ(cr, "line\r") << "carriage return is not in the default set";

    C_CUString blanks("   ");
    blanks.TrimLeft();
    EXPECT_EQ(blanks, "");
    C_CUString blanks2("   ");
    blanks2.TrimRight();
    EXPECT_EQ(blanks2, "");

    // Only the ends are trimmed: "xxaxbxx" becomes "axbxx", then "axb", and the x between a and b
    // stays.
    C_CUString set("xxaxbxx");
    set.TrimLeft('x');
    set.TrimRight("x");
    EXPECT_EQ(set, "axb");
    set.TrimLeft("");
    EXPECT_EQ(set, "axb") << "an empty set removes nothing";
}

TEST(CUString, FormatReplacesAndGrows) {
    C_CUString s("old value");
    s.Format("%d-%s", 42, "x");
    EXPECT_EQ(s, "42-x");
    s.Format("%s", std::string(10239, 'a').c_str());
    EXPECT_EQ(s.size(), 10239u);
    s.Format("%s!", std::string(20000, 'b').c_str());
    EXPECT_EQ(s.size(), 20001u) << "long results are not cut";
    EXPECT_EQ(s.back(), '!');
    // The argument points into the string's own buffer, so the result must be complete before the
    // old text is given up. The length is 20001 plus the two brackets.
    s.Format("[%s]", s.c_str());
    EXPECT_EQ(s.size(), 20003u) << "an argument may be the string itself";
    EXPECT_EQ(s.substr(0, 3), "[bb");
}

TEST(CUString, Replace) {
    C_CUString s("abab");
    // The new text contains the searched one, so the search must go on behind each insertion;
    // otherwise it would find "ab" again without end.
    EXPECT_EQ(s.Replace("ab", "xab"), 2);
    EXPECT_EQ(s, "xabxab");
    C_CUString banana("banana");
    EXPECT_EQ(banana.Replace('a', 'b'), 3);
    EXPECT_EQ(banana, "bbnbnb");
    C_CUString none("hello");
    EXPECT_EQ(none.Replace("zz", "y"), 0);
    EXPECT_EQ(none, "hello");
    EXPECT_EQ(none.Replace("", "y"), 0);
    // The first two letters match and are used up, leaving a single "a" that can't match: "ba" and
    // a count of 1.
    C_CUString overlap("aaa");
    EXPECT_EQ(overlap.Replace("aa", "b"), 1) << "non-overlapping, left to right";
    EXPECT_EQ(overlap, "ba");
    C_CUString shrink("a--b--");
    EXPECT_EQ(shrink.Replace("--", nullptr), 2);
    EXPECT_EQ(shrink, "ab");
}

TEST(CUString, CaseLeavesMultiByteCharactersAlone) {
    // A hex escape takes in all hex digits that follow it. The "x" after \xA9 is not one, so the
    // escape ends there.
    C_CUString s("abc\xC3\xA9xYz"); // é in UTF-8
    s.MakeUpper();
    EXPECT_EQ(s, "ABC\xC3\xA9XYZ");
    s.MakeLower();
    EXPECT_EQ(s, "abc\xC3\xA9xyz");
}

// The OEM form of é is the single byte 0x82. Where the source text is UTF-8, two bytes become one
// and the length changes in both directions.
TEST(CUString, OemRoundTrip) {
#if defined(_WIN32)
    const char* const cafe = "caf\xE9"; // the ANSI code page is Windows-1252
#else
    const char* const cafe = "caf\xC3\xA9"; // UTF-8
#endif
    C_CUString s(cafe);
    s.AnsiToOem();
    EXPECT_EQ(s, "caf\x82");
    s.OemToAnsi();
    EXPECT_EQ(s, cafe);
}

// The two failures differ: without a module the old text stays, while a resource not found in a
// recorded module empties it.
TEST(CUString, LoadStringNeedsARecordedModule) {
    const kt48::platform::ModuleHandle before = kt48::platform::CurrentModule();
    kt48::platform::SetCurrentModule(nullptr);
    C_CUString s("kept");
    EXPECT_FALSE(s.LoadString(0xA000));
    EXPECT_EQ(s, "kept") << "no module recorded: unchanged";

    // The address of a static object lies inside this test's own module, which is how the module
    // is found. A local variable on the stack wouldn't do.
    static const int marker = 0;
    kt48::platform::SetCurrentModule(kt48::platform::ModuleFromAddress(&marker));
    EXPECT_TRUE(s.LoadString(0xA000));
    EXPECT_EQ(s, "Q31KT48Packer");
    EXPECT_FALSE(s.LoadString(0xBEEF));
    EXPECT_EQ(s, "") << "missing resource: empty";
    kt48::platform::SetCurrentModule(before);
}

} // namespace
