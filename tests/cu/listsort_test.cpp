// String list sorting: whole text or tail after a separator, with or without case, both ways.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/case_name.h"
#include "cu/stringlist.h"

namespace {

using Texts = std::vector<std::string>;

// Sorts string lists through their four sorting methods and compares the resulting order with
// plain vectors of text. The table of cases runs through one parameterized test, which builds a
// list, applies the method the case names and reads the texts back. Separate tests cover what a
// fixed table cannot show well: texts equal but for case, longer lists, and the identifiers that
// items carry along.
C_CUStringList ListOf(const Texts& texts) {
    C_CUStringList list;
    for (const std::string& text : texts) {
        list.Add(text.c_str());
    }
    return list;
}

Texts TextsOf(C_CUStringList& list) {
    Texts texts;
    for (int32_t i = 0; i < list.GetCount(); ++i) {
        texts.emplace_back(list.GetAt(i));
    }
    return texts;
}

enum class Method { Whole, WholeNoCase, Tail, TailNoCase };

// One row of the table. The separator matters to the two tail methods alone; rows for whole texts
// set it to 0. A nonzero ascending value sorts upwards.
struct SortCase {
    const char* name;
    Method method;
    char separator;
    int ascending;
    Texts input;
    Texts expected;
};

void Apply(C_CUStringList& list, const SortCase& c) {
    switch (c.method) {
    case Method::Whole:
        list.Sort(c.ascending);
        break;
    case Method::WholeNoCase:
        list.SortNoCase(c.ascending);
        break;
    case Method::Tail:
        list.SortByTail(c.separator, c.ascending);
        break;
    case Method::TailNoCase:
        list.SortByTailNoCase(c.separator, c.ascending);
        break;
    }
}

// Bytes compare as unsigned values, so 0xC3 (195) follows 'z' (122). Folding goes to lower case,
// which shows with '_' (95): it precedes 'z' (122) but would follow 'Z' (90). A tail starts after
// the last separator, so "a/z/b" sorts by "b" and comes after "b/y/a", which sorts by "a".
const SortCase kSortCases[] = {
    {"case_sensitive_upper_first", Method::Whole, 0, 1, {"b", "A", "a"}, {"A", "a", "b"}},
    {"descending", Method::Whole, 0, 0, {"b", "A", "a"}, {"b", "a", "A"}},
    {"empty_text_first", Method::Whole, 0, 1, {"x", "", "a"}, {"", "a", "x"}},
    {"prefix_before_longer", Method::Whole, 0, 1, {"ab", "a", "abc"}, {"a", "ab", "abc"}},
    {"bytes_above_127_after_ascii", Method::Whole, 0, 1, {"\xc3\xa9", "z"}, {"z", "\xc3\xa9"}},
    {"no_case_mixed", Method::WholeNoCase, 0, 1, {"b", "C", "a"}, {"a", "b", "C"}},
    {"no_case_descending", Method::WholeNoCase, 0, 0, {"b", "C", "a"}, {"C", "b", "a"}},
    {"no_case_folds_to_lower", Method::WholeNoCase, 0, 1, {"Zx", "_x"}, {"_x", "Zx"}},
    {"tail_by_file_name",
     Method::Tail,
     '\\',
     1,
     {"x\\b.txt", "a\\c.txt", "y\\a.txt"},
     {"y\\a.txt", "x\\b.txt", "a\\c.txt"}},
    {"tail_last_separator_counts", Method::Tail, '/', 1, {"a/z/b", "b/y/a"}, {"b/y/a", "a/z/b"}},
    {"tail_descending", Method::Tail, '.', 0, {"f.a", "g.c", "h.b"}, {"g.c", "h.b", "f.a"}},
    {"tail_without_separator_first",
     Method::Tail,
     '.',
     1,
     {"b.x", "noext", "a.y"},
     {"noext", "b.x", "a.y"}},
    {"tail_no_case",
     Method::TailNoCase,
     '\\',
     1,
     {"p\\B.bin", "q\\a.bin", "r\\c.bin"},
     {"q\\a.bin", "p\\B.bin", "r\\c.bin"}},
    {"tail_case_sensitive",
     Method::Tail,
     '\\',
     1,
     {"p\\b.bin", "q\\B.bin"},
     {"q\\B.bin", "p\\b.bin"}},
    {"empty_list", Method::Whole, 0, 1, {}, {}},
    {"one_item", Method::TailNoCase, '\\', 0, {"only"}, {"only"}},
};

class SortTable : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortTable, Orders) {
    const SortCase& c = GetParam();
    C_CUStringList list = ListOf(c.input);
    Apply(list, c);
    EXPECT_EQ(TextsOf(list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SortTable, ::testing::ValuesIn(kSortCases), kt48::test::CaseName());

TEST(Sort, NoCaseKeepsEqualKeysTogether) {
    C_CUStringList list = ListOf({"b", "A", "a", "B"});
    list.SortNoCase(1);
    Texts got = TextsOf(list);
    for (std::string& text : got) {
        // The order of "A" and "a" among themselves is left open, so case is removed before
        // comparing. The cast to unsigned char is needed because tolower is undefined for negative
        // values other than EOF.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    EXPECT_EQ(got, (Texts{"a", "a", "b", "b"}));
}

// Around the size where the standard sort changes method, in both directions.
TEST(Sort, LongListsBothWays) {
    for (int count : {15, 16, 17, 18, 100}) {
        Texts input;
        for (int i = 0; i < count; ++i) {
            // 37 shares no factor with these counts, so each number below count occurs once, in
            // mixed order; with 15 items, i = 1 gives 37 % 15 = 7 and "item1007". Adding 1000
            // keeps four digits, so text order equals number order.
            input.push_back("item" + std::to_string((i * 37) % count + 1000));
        }
        Texts ascending = input;
        std::sort(ascending.begin(), ascending.end());
        C_CUStringList list = ListOf(input);
        list.Sort(1);
        EXPECT_EQ(TextsOf(list), ascending) << count << " items";
        // Starts from the list just sorted upwards, so fully reversed input is covered too.
        list.Sort(0);
        EXPECT_EQ(TextsOf(list), Texts(ascending.rbegin(), ascending.rend())) << count;
    }
}

TEST(Sort, ItemsKeepIdentifiersAndSeparatorStays) {
    C_CUStringList list = ListOf({"c", "a", "b"});
    // Index 1 holds "a" before sorting. Its identifier must stay with the text as the item moves,
    // and ends at index 0 after the last sort.
    const int32_t idOfA = list.Items().GetAt(1)->id;
    list.SortByTail('\\', 1);
    EXPECT_EQ(list.Separator(), '\\');
    EXPECT_EQ(list.Items().FindById(idOfA)->text, "a");
    list.Sort(1);
    EXPECT_EQ(list.Items().GetAt(0)->id, idOfA);
}

} // namespace
