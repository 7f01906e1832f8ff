// Text helpers: fields, number notations, wildcards, bit texts, tab expansion.
#include "cu/texthelpers.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/case_name.h"

namespace {

// Runs the text helpers over tables of inputs and expected results, one GoogleTest case per row.
// Each table pairs a row struct with a fixture class parameterised by it and a TEST_P body that
// calls the helper and compares the result. Plain TESTs cover what does not fit a row: a null text
// given to the list filler, the separate notation parsers, and a round trip from BitText to
// ParseBinary. Tests build their own lists and strings, so no case relies on another having run.
struct FieldCase {
    const char* name;
    const char* text;
    // Counts from 1. Zero or a negative number asks for the whole text, trimmed.
    int32_t n;
    // An empty result stands both for an empty field and for one that does not exist: "a,,b" with
    // 2 and "a ; b , c" with 4 expect the same.
    const char* expected;
};

// Comma and semicolon both separate, even inside quotes: "a,b",c splits into "a then b" then c, so
// field 2 keeps its closing quote. Trimming removes blanks, tabs and line feeds but leaves a
// carriage return.
const FieldCase kFieldCases[] = {
    {"second_of_mixed_separators", "a ; b , c", 2, "b"},
    {"third", "a ; b , c", 3, "c"},
    {"past_the_end", "a ; b , c", 4, ""},
    {"zero_is_whole_trimmed", " \t a ; b , c \n", 0, "a ; b , c"},
    {"negative_is_whole_trimmed", "  x  ", -5, "x"},
    {"empty_text", "", 1, ""},
    {"null_text", nullptr, 1, ""},
    {"null_text_whole", nullptr, 0, ""},
    {"leading_separator_gives_empty_first", ",a", 1, ""},
    {"leading_separator_second", ",a", 2, "a"},
    {"trailing_separator_gives_empty_last", "a,", 2, ""},
    {"empty_middle_field", "a,,b", 2, ""},
    {"field_trimmed_of_tab_and_line_feed", "a,\t b \n,c", 2, "b"},
    {"carriage_return_is_kept", "a,b\r", 2, "b\r"},
    {"quotes_have_no_meaning", "\"a,b\",c", 2, "b\""},
    {"single_field", "only", 1, "only"},
    {"int_max_field", "a,b", INT32_MAX, ""},
};

class GetFieldTable : public ::testing::TestWithParam<FieldCase> {};

TEST_P(GetFieldTable, GivesField) {
    const FieldCase& c = GetParam();
    EXPECT_EQ(GetField(c.text, c.n), C_CUString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, GetFieldTable, ::testing::ValuesIn(kFieldCases),
                         kt48::test::CaseName());

struct FieldsCase {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
};

class FieldsToListTable : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(FieldsToListTable, AddsFieldsUpToFirstEmpty) {
    const FieldsCase& c = GetParam();
    C_CUStringList list;
    // This entry must be gone afterwards, even for an empty text, which shows that the list is
    // replaced and not appended to.
    list.Add("stale");
    FieldsToList(c.text, &list);
    std::vector<std::string> got;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        got.emplace_back(list.GetAt(i));
    }
    EXPECT_EQ(got, c.expected);
}

// The first empty field ends the list: "x,y,,z" stops at field 3, so z is not added although it
// has text.
INSTANTIATE_TEST_SUITE_P(Cases, FieldsToListTable,
                         ::testing::Values(FieldsCase{"stops_at_empty_field", "x,y,,z", {"x", "y"}},
                                           FieldsCase{"trims_each", " a ; b ;c ", {"a", "b", "c"}},
                                           FieldsCase{"empty_text_clears", "", {}},
                                           FieldsCase{"leading_separator_adds_nothing", ";a", {}},
                                           FieldsCase{"trailing_separator", "a;b;", {"a", "b"}}),
                         kt48::test::CaseName());

// Null is not treated like an empty text: "" clears the list, null keeps its entries.
TEST(FieldsToList, NullTextLeavesListAlone) {
    C_CUStringList list;
    list.Add("kept");
    FieldsToList(nullptr, &list);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_STREQ(list.GetAt(0), "kept");
}

struct NumberCase {
    const char* name;
    const char* text;
    int ok;
    // The low 32 bits of the number, read as signed, so 4294967295 is expected as -1. Not compared
    // when ok is 0.
    int32_t value;
};

// The notation decides the value: "10" is 10, "10b" is 2 and "10h" is 16. A prefix or suffix
// without digits counts as zero, while an empty text is rejected. Too large a number wraps instead
// of failing: 4294967296 is 2^32 and gives 0, 0x100000001 gives 1.
const NumberCase kNumberCases[] = {
    {"decimal", "10", 1, 10},
    {"binary_suffix", "10b", 1, 2},
    {"binary_upper_suffix", "101B", 1, 5},
    {"hex_suffix", "10h", 1, 16},
    {"hex_letters_suffix", "ABh", 1, 171},
    {"hex_prefix", "0x1F", 1, 31},
    {"hex_upper_prefix", "0XfF", 1, 255},
    {"one_b", "1b", 1, 1},
    {"prefix_alone_is_zero", "0x", 1, 0},
    {"h_alone_is_zero", "h", 1, 0},
    {"b_alone_is_zero", "b", 1, 0},
    {"prefix_and_suffix_rejected", "0x1Fh", 0, 0},
    {"binary_prefix_rejected", "0b1", 0, 0},
    {"empty_rejected", "", 0, 0},
    {"trailing_letter_rejected", "12a", 0, 0},
    {"sign_rejected", "-1", 0, 0},
    {"blank_rejected", " 1", 0, 0},
    {"binary_digit_two_rejected", "102b", 0, 0},
    {"decimal_max", "4294967295", 1, -1},
    {"decimal_wraps", "4294967296", 1, 0},
    {"hex_max", "0xFFFFFFFF", 1, -1},
    {"hex_wraps", "0x100000001", 1, 1},
    {"binary_32_ones", "11111111111111111111111111111111b", 1, -1},
};

class ParseNumberTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTable, Parses) {
    const NumberCase& c = GetParam();
    // No row expects 12345, so a parse that reports success without storing a value fails the
    // test.
    int32_t value = 12345;
    EXPECT_EQ(ParseNumber(c.text, value), c.ok);
    if (c.ok) {
        EXPECT_EQ(value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseNumberTable, ::testing::ValuesIn(kNumberCases),
                         kt48::test::CaseName());

TEST(ParseNotations, EachAcceptsOnlyItsOwn) {
    int32_t value = 0;
    EXPECT_TRUE(ParseDecimal("0", value));
    EXPECT_FALSE(ParseDecimal("1h", value));
    EXPECT_FALSE(ParseHex("12", value));
    EXPECT_TRUE(ParseHex("12h", value));
    EXPECT_EQ(value, 0x12);
    EXPECT_FALSE(ParseBinary("12b", value));
    EXPECT_FALSE(ParseBinary("", value));
    EXPECT_FALSE(ParseHex("", value));
    EXPECT_FALSE(ParseDecimal(nullptr, value));
}

struct WildcardCase {
    const char* name;
    const char* pattern;
    const char* text;
    int match;
};

// The pattern must cover the whole text; a star takes any run, also an empty one, and a question
// mark exactly one character. "*ab" on "aab" needs a second try: with an empty star the second a
// meets b, so the star has to take the first a.
const WildcardCase kWildcardCases[] = {
    {"star_suffix", "*.txt", "a.txt", 1},
    {"star_matches_none", "*.txt", ".txt", 1},
    {"case_sensitive", "*.txt", "a.TXT", 0},
    {"question_one", "a?c", "abc", 1},
    {"question_needs_a_character", "a?c", "ac", 0},
    {"star_matches_empty", "*", "", 1},
    {"empty_matches_empty", "", "", 1},
    {"empty_pattern_rejects_text", "", "a", 0},
    {"stars_only_on_empty", "***", "", 1},
    {"backtracks", "a*b*c", "axxbyybzc", 1},
    {"backtrack_fails", "a*b*c", "axxbyybz", 0},
    {"repeated_tail", "*ab", "aab", 1},
    {"middle_star", "a*z", "abcz", 1},
    {"prefix_mismatch", "b*", "abc", 0},
    {"text_longer_than_literal", "abc", "abcd", 0},
    {"pattern_longer_than_text", "abcd", "abc", 0},
    {"question_then_star", "?*", "", 0},
    {"star_question", "*?", "x", 1},
};

class MatchWildcardTable : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(MatchWildcardTable, Matches) {
    const WildcardCase& c = GetParam();
    // The pattern comes first; both arguments are strings, so swapping them would still compile.
    EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchWildcardTable, ::testing::ValuesIn(kWildcardCases),
                         kt48::test::CaseName());

struct BitCase {
    const char* name;
    uint32_t value;
    int32_t bits;
    const char* expected;
};

// Below 32 bits the digits are followed by B; from 32 on the text is cut at 32 characters and the
// B is lost. The cut drops low bits: 40 bits of 0xFFFFFFFF give eight zeros for bits 39 to 32,
// then ones for bits 31 to 8 only.
const BitCase kBitCases[] = {
    {"three_bits", 6, 3, "110B"},
    {"four_bits_padded", 5, 4, "0101B"},
    {"zero_bits", 1, 0, "B"},
    {"negative_bits", 1, -7, "B"},
    {"low_bits_only", 0xFF, 2, "11B"},
    {"thirty_one_bits", 0x80000001u, 31, "0000000000000000000000000000001B"},
    {"thirty_two_bits_cut_b", 0x80000001u, 32, "10000000000000000000000000000001"},
    {"forty_bits_high_zeros", 0xFFFFFFFFu, 40, "00000000111111111111111111111111"},
    {"huge_bit_count", 1, INT32_MAX, "00000000000000000000000000000000"},
};

class BitTextTable : public ::testing::TestWithParam<BitCase> {};

TEST_P(BitTextTable, Writes) {
    const BitCase& c = GetParam();
    EXPECT_STREQ(BitText(c.value, c.bits), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitTextTable, ::testing::ValuesIn(kBitCases),
                         kt48::test::CaseName());

// Eight bits of 0x2D are written as 00101101B, which reads back as 45. The width must stay below
// 32 for the text to keep its B.
TEST(BitText, ReadsBackWithParseBinary) {
    int32_t value = 0;
    ASSERT_TRUE(ParseBinary(BitText(0x2D, 8), value));
    EXPECT_EQ(value, 0x2D);
}

struct TabCase {
    const char* name;
    const char* text;
    int32_t width;
    bool replaced;
    const char* expected;
};

// A tab fills up to the next multiple of the width, counted in the expanded text. In "a\tbc\td"
// with width 4 the first tab adds three blanks to reach column 4, and the second adds two, from
// column 6 to 8. A tab already at a stop adds a full width.
const TabCase kTabCases[] = {
    {"after_one_character", "a\tb", 4, true, "a   b"},
    {"at_stop_gives_full_width", "abcd\tx", 4, true, "abcd    x"},
    {"leading", "\tx", 4, true, "    x"},
    {"two_tabs", "a\tbc\td", 4, true, "a   bc  d"},
    {"adjacent_tabs", "\t\t", 2, true, "    "},
    {"trailing", "ab\t", 8, true, "ab      "},
    {"no_tab", "abc", 4, false, "abc"},
    {"empty", "", 4, false, ""},
    {"width_one", "a\tb", 1, true, "a b"},
    {"width_zero_counts_as_one", "a\tb", 0, true, "a b"},
};

class ExpandTabsTable : public ::testing::TestWithParam<TabCase> {};

TEST_P(ExpandTabsTable, Expands) {
    const TabCase& c = GetParam();
    // ExpandTabs rewrites its argument in place, so it works on a copy built from the row.
    C_CUString text(c.text);
    EXPECT_EQ(ExpandTabs(text, c.width), c.replaced);
    EXPECT_EQ(text, C_CUString(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpandTabsTable, ::testing::ValuesIn(kTabCases),
                         kt48::test::CaseName());

} // namespace
