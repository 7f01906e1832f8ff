// Tests of the identifier generator, the list templates and C_CUStringList.
#include "common/case_name.h"
#include "cu/listtext.h"
#include "cu/stringlist.h"
#include "cu/uniqueid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the identifier generator, the string list with its cursor and reference-counted item
// list, and the conversions between lists and packed texts. The generator is tested alone first,
// because the list stamps its items with identifiers that are released and issued again. Order
// matters in most tests here: a cursor or free list left by one call decides what the next one
// returns.
std::vector<std::int32_t> Issue(C_UniqueIDGenerator& ids, int n) {
    std::vector<std::int32_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(ids.NewId());
    return out;
}

// Reads by position, which leaves the cursor alone, so tests can compare the content in the middle
// of a cursor walk.
std::vector<std::string> Texts(C_CUStringList& list) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < list.GetCount(); ++i)
        out.emplace_back(list.GetAt(i));
    return out;
}

using Ids = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

// Freed numbers are handed out like a stack: 1 was released last and returns first, then 2. Only
// when none are free does the count go on with 4.
TEST(UniqueIDGenerator, ReleasedIdsComeBackMostRecentFirst) {
    C_UniqueIDGenerator ids;
    EXPECT_EQ(Issue(ids, 3), (Ids{1, 2, 3}));
    ids.ReleaseId(2);
    ids.ReleaseId(1);
    EXPECT_EQ(Issue(ids, 3), (Ids{1, 2, 4}));
}

// The second release of 2 neither adds it again nor moves it ahead of 3. A doubled entry would
// give two items the same identifier.
TEST(UniqueIDGenerator, ReleaseIgnoresDuplicatesAndUnissued) {
    C_UniqueIDGenerator ids;
    Issue(ids, 3);
    ids.ReleaseId(2);
    ids.ReleaseId(3);
    ids.ReleaseId(2);  // already free: stays once
    ids.ReleaseId(4);  // never issued
    ids.ReleaseId(-1); // never issued (unsigned: far above)
    EXPECT_EQ(Issue(ids, 3), (Ids{3, 2, 4}));
}

TEST(UniqueIDGenerator, Reserve) {
    C_UniqueIDGenerator fresh;
    EXPECT_EQ(fresh.ReserveId(5), 1);
    // Reserving 5 on a fresh generator puts the skipped numbers 1 to 4 on the free list in rising
    // order. They come back from 4 down, and 6 follows because 5 is taken.
    EXPECT_EQ(Issue(fresh, 5), (Ids{4, 3, 2, 1, 6}));

    C_UniqueIDGenerator used;
    Issue(used, 3);
    EXPECT_EQ(used.ReserveId(2), 0) << "in use";
    used.ReleaseId(2);
    EXPECT_EQ(used.ReserveId(2), 1) << "taken back from the free list";
    // The released 2 is reserved again and so no longer free, which makes 4 the next number.
    EXPECT_EQ(used.NewId(), 4);

    used.Reset();
    EXPECT_EQ(used.NewId(), 1);
}

// SeekHead puts the cursor before the first item and SeekTail behind the last. Running off the end
// returns null without moving the cursor, so GetPrev after it gives the item before "c", not "c"
// again. Loops must test for null, as an empty text is a valid item.
TEST(CUStringList, CursorWalk) {
    C_CUStringList list;
    list.Add("a");
    list.Add("");
    list.Add("c");
    list.SeekHead();
    EXPECT_STREQ(list.GetNext(), "a");
    const char* empty = list.GetNext();
    ASSERT_NE(empty, nullptr) << "an empty text is not the end";
    EXPECT_STREQ(empty, "");
    EXPECT_STREQ(list.GetNext(), "c");
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_STREQ(list.GetPrev(), "") << "the cursor stayed on the last item";
    EXPECT_STREQ(list.GetPrev(), "a");
    EXPECT_EQ(list.GetPrev(), nullptr);
    list.SeekTail();
    EXPECT_STREQ(list.GetPrev(), "c");
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
}

// A walk over the whole list needs SeekHead first; otherwise GetNext steps from position 0
// straight to the second item.
TEST(CUStringList, FreshListCursorStartsOnTheFirstPosition) {
    C_CUStringList list;
    list.Add("a");
    list.Add("b");
    EXPECT_STREQ(list.GetNext(), "b") << "position 0, not before it";
}

// Insertion works in front of an existing item, or at 0 in an empty list; to append, Add is
// needed. An insertion before the cursor moves it along: "c" goes from position 1 to 2 and stays
// the current item.
TEST(CUStringList, InsertAtAndRemoveAt) {
    C_CUStringList list;
    EXPECT_EQ(list.InsertAt(1, "x"), 0);
    EXPECT_EQ(list.InsertAt(0, "b"), 1);
    list.Add("c");
    EXPECT_EQ(list.InsertAt(2, "end"), 0) << "inserting at the count fails";
    EXPECT_EQ(list.InsertAt(-1, "neg"), 0);
    list.SeekTail();
    list.GetPrev(); // cursor on "c" (position 1)
    EXPECT_EQ(list.InsertAt(0, "a"), 1);
    EXPECT_EQ(Texts(list), (Strings{"a", "b", "c"}));
    EXPECT_STREQ(list.GetPrev(), "b") << "the cursor kept designating c";

    EXPECT_EQ(list.RemoveAt(3), 0);
    EXPECT_EQ(list.RemoveAt(-1), 0);
    list.SeekTail();
    // Removing the current item leaves the cursor behind the last one, so GetNext finds nothing
    // and GetPrev gives "b".
    list.GetPrev(); // on "c", position 2
    EXPECT_EQ(list.RemoveAt(2), 1);
    EXPECT_EQ(list.GetNext(), nullptr) << "cursor moved to the tail";
    EXPECT_STREQ(list.GetPrev(), "b");
    EXPECT_EQ(Texts(list), (Strings{"a", "b"}));
}

// Identifiers are not positions: after the removal "d" stands last but gets the freed 2. An
// identifier kept by a caller may thus come to mean another item. Clear starts the numbering over
// at 1.
TEST(CUStringList, IdentifiersAreStampedAndReused) {
    C_CUStringList list;
    list.Add("a");
    list.Add("b");
    list.Add("c");
    auto& items = list.Items();
    EXPECT_EQ(items.GetAt(1)->id, 2);
    EXPECT_EQ(items.FindById(3)->text, "c");
    EXPECT_EQ(items.GetAt(0)->owner, &list);
    list.RemoveAt(1);
    EXPECT_EQ(items.FindById(2), nullptr);
    list.Add("d");
    EXPECT_EQ(items.FindById(2)->text, "d") << "the released identifier is reused";
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    list.Add("again");
    EXPECT_EQ(items.GetAt(0)->id, 1);
}

// Append walks the source with the source's own cursor, so a walk in progress there is lost.
// Appending a list to itself would keep finding the items just added.
TEST(CUStringList, AppendAssignAndCopy) {
    C_CUStringList a;
    a.Add("1");
    a.Add("2");
    C_CUStringList b;
    b.Add("0");
    b.Append(&a);
    EXPECT_EQ(Texts(b), (Strings{"0", "1", "2"}));
    EXPECT_EQ(a.GetNext(), nullptr) << "the source's cursor ends on its last item";
    b.Append(&b); // appending a list to itself is refused, not an endless loop
    EXPECT_EQ(b.GetCount(), 3);
    b.Assign(&a);
    EXPECT_EQ(Texts(b), (Strings{"1", "2"}));
    C_CUStringList c(&b);
    EXPECT_EQ(Texts(c), (Strings{"1", "2"}));
    C_CUStringList d(c); // independent copy
    c.Clear();
    EXPECT_EQ(Texts(d), (Strings{"1", "2"}));
    // A copied item must name the new list as its owner, not the one it was copied from.
    EXPECT_EQ(d.Items().GetAt(0)->owner, &d);
    c = d;
    EXPECT_EQ(Texts(c), (Strings{"1", "2"}));
}

// A new list starts with a count of 1, held by its creator. The last Release deletes the object,
// so it must come from new and mustn't be touched afterwards.
TEST(CUList, ReleaseToZeroDeletesTheList) {
    auto* list = new C_CUStringList::ItemList;
    EXPECT_EQ(list->AddRef(), 2);
    EXPECT_EQ(list->Release(), 1);
    EXPECT_EQ(list->Release(), 0); // deleted here (ASan reports a leak otherwise)
}

// The bytes are built with an explicit length, since a string made from the literal alone would
// end at the first NUL.
struct MultiCase {
    const char* name;
    std::string bytes; // null stands for a null pointer
    bool null;
    std::int32_t result;
    Strings texts;
};

void PrintTo(const MultiCase& c, std::ostream* os) {
    *os << c.name;
}

class MultiStringParse : public testing::TestWithParam<MultiCase> {};

// The "stale" item must be gone in every row, even when the result is 0. An empty text marks the
// end, so "b" after the double NUL is not read, and such a format can't carry empty items.
TEST_P(MultiStringParse, Parses) {
    const MultiCase& c = GetParam();
    C_CUStringList list;
    list.Add("stale");
    EXPECT_EQ(MultiStringToList(c.null ? nullptr : c.bytes.c_str(), &list), c.result);
    EXPECT_EQ(Texts(list), c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiStringParse,
    testing::Values(MultiCase{"null", "", true, 1, {}},
                    MultiCase{"starts_with_nul", std::string("\0x\0\0", 4), false, 0, {}},
                    MultiCase{"two_texts", std::string("a\0bc\0\0", 6), false, 1, {"a", "bc"}},
                    MultiCase{"one_text", std::string("only\0\0", 6), false, 1, {"only"}},
                    MultiCase{"stops_at_empty", std::string("a\0\0b\0\0", 6), false, 1, {"a"}}),
    kt48::test::CaseName());

TEST(ListText, MultiStringToListNeedsAList) {
    // The literal brings its own closing NUL, so the text ends with two as the format requires.
    EXPECT_EQ(MultiStringToList("a\0", nullptr), 0);
}

TEST(ListText, ListToMultiString) {
    C_CUStringList list;
    list.Add("a");
    list.Add("bc");
    // The size is 2 for "a" and its NUL, 3 for "bc" and its NUL, and 1 for the final NUL. A null
    // buffer only asks for it.
    EXPECT_EQ(ListToMultiString(&list, nullptr), 6);
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(ListToMultiString(&list, buffer), 6);
    // The seventh byte is still '#', so nothing was written past the reported size.
    EXPECT_EQ(std::string(buffer, 7), std::string("a\0bc\0\0#", 7));

    std::fill(std::begin(buffer), std::end(buffer), '#');
    EXPECT_EQ(ListToMultiString(&list, buffer, 5), 6) << "size still reported";
    EXPECT_EQ(buffer[0], '#') << "nothing written into a buffer that is too small";

    C_CUStringList parsed;
    ListToMultiString(&list, buffer);
    EXPECT_EQ(MultiStringToList(buffer, &parsed), 1);
    EXPECT_EQ(Texts(parsed), (Strings{"a", "bc"}));

    C_CUStringList empty;
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // An empty list reports 0 yet writes two NULs, so the buffer needs room for them even then.
    EXPECT_EQ(ListToMultiString(&empty, buffer), 0);
    EXPECT_EQ(std::string(buffer, 3), std::string("\0\0#", 3));
    EXPECT_EQ(ListToMultiString(nullptr, nullptr), 0);
}

TEST(ListText, ListToCommaText) {
    C_CUStringList list;
    list.Add("a");
    list.Add("bc");
    char buffer[8] = {};
    // The 5 counts the closing NUL along with the four characters of "a,bc".
    EXPECT_EQ(ListToCommaText(&list, buffer), 5);
    EXPECT_STREQ(buffer, "a,bc");
    C_CUStringList empty;
    EXPECT_EQ(ListToCommaText(&empty, buffer), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '\0');
}

// Items are compared without regard to case, and a different count alone makes the lists differ. A
// null first list equals an empty one.
TEST(ListText, ListsDifferIgnoresCase) {
    C_CUStringList a, b, empty1, empty2;
    a.Add("One");
    a.Add("two");
    b.Add("ONE");
    b.Add("TWO");
    EXPECT_EQ(ListsDiffer(&a, &b), 0);
    b.Add("three");
    EXPECT_EQ(ListsDiffer(&a, &b), 1);
    EXPECT_EQ(ListsDiffer(&a, &empty1), 1);
    EXPECT_EQ(ListsDiffer(&empty1, &empty2), 0);
    EXPECT_EQ(ListsDiffer(nullptr, &empty2), 0);
}

// The find functions return a position, so 0 is a hit and -1 a miss; the contains functions return
// 1 or 0. The exact search passes over "Alpha" and finds position 2, while the other stops at the
// first match, 0.
TEST(ListText, FindAndContains) {
    C_CUStringList list;
    list.Add("Alpha");
    list.Add("beta");
    list.Add("alpha");
    EXPECT_EQ(FindString("alpha", &list), 2);
    EXPECT_EQ(FindStringNoCase("ALPHA", &list), 0);
    EXPECT_EQ(FindString("gamma", &list), -1);
    EXPECT_EQ(FindString("beta", nullptr), -1);
    C_CUStringList empty;
    EXPECT_EQ(FindString("beta", &empty), -1);
    EXPECT_EQ(ContainsString("Beta", &list), 0);
    EXPECT_EQ(ContainsStringNoCase("Beta", &list), 1);
}

} // namespace
