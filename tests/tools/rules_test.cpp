// kt48pack's own rules for trees: exclude patterns (the glob matcher agrees with the C library's
// fnmatch with FNM_PATHNAME wherever fnmatch has the rule; "**", anchoring and folder-only
// patterns do what the build's help says), how the volume and Windows fold names, and when a
// folder's generated short names run out of numeric tails.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <array>
#include <clocale>
#include <map>

#include "common/case_name.h"
#include "platform/platform.h"
#include "tools/kt48pack/plan/exclude.h"
#include "tools/kt48pack/plan/names.h"

namespace {

std::u32string U32(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

// "**" as a whole component is this matcher's own; everywhere else fnmatch is the model, read
// in UTF-8 so that it also counts characters.
TEST(Glob, AgreesWithFnmatch) {
    ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
    const std::vector<std::string> patterns = {
        "*",    ".*",  "*.txt", "a?c", "[abc]*", "[!abc]*", "[^a]x", "[a-c]?", "[]a]",   "[!]]",
        "[a-]", "[",   "a[",    "\\*", "a\\?b",  "*/*.o",   "a/*",   "a/*/c",  "*a*b*c", "?",
        "a*",   "[é]", "caf?",  "*/",  "[.]*",   "x/[/]y",  "a/**b", "a**b",   "a/[!b]", "\\[x]"};
    const std::vector<std::string> texts = {
        "",     "a", "abc",  ".git", "x.txt", "a/b",  "a/b/c", "a/x/c",  "b/x.o",
        "]",    "-", "[",    "a[",   "*",     "a?b",  "axb",   "xaybzc", "a/bc",
        "café", "é", "dir/", ".",    "x/y",   "x//y", "aab",   "a/b/b",  "[x]"};
    for (const std::string& p : patterns)
        for (const std::string& t : texts)
            EXPECT_EQ(::fnmatch(p.c_str(), t.c_str(), FNM_PATHNAME) == 0,
                      kt48pack::GlobMatches(U32(p), U32(t)))
                << "pattern '" << p << "' on '" << t << "'";
}

struct DoubleStarCase {
    const char* name;
    const char* pattern;
    const char* text;
    bool matches;
};

void PrintTo(const DoubleStarCase& c, std::ostream* os) {
    *os << c.name;
}

class DoubleStar : public ::testing::TestWithParam<DoubleStarCase> {};

TEST_P(DoubleStar, SpansFolders) {
    EXPECT_EQ(GetParam().matches,
              kt48pack::GlobMatches(U32(GetParam().pattern), U32(GetParam().text)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleStar,
    ::testing::Values(DoubleStarCase{"LeadingMatchesTopLevel", "**/*.o", "x.o", true},
                      DoubleStarCase{"LeadingMatchesDeep", "**/*.o", "a/b/x.o", true},
                      DoubleStarCase{"MiddleMatchesNoFolder", "a/**/b", "a/b", true},
                      DoubleStarCase{"MiddleMatchesSeveral", "a/**/b", "a/x/y/b", true},
                      DoubleStarCase{"MiddleNeedsWholeFolders", "a/**/b", "ax/b", false},
                      DoubleStarCase{"TrailingMatchesBelow", "a/**", "a/x/y", true},
                      DoubleStarCase{"TrailingNotTheFolderItself", "a/**", "a", false},
                      DoubleStarCase{"InsideANameIsOneStar", "a**b", "a/b", false}),
    kt48::test::CaseName());

// Many stars that cannot all be placed: matching takes the pattern's length times the text's,
// where trying each split at each star in turn took minutes.
TEST(Glob, ManyStarsStayLinear) {
    const std::string name(40, 'a');
    for (const int stars : {10, 12}) {
        std::string pattern;
        for (int i = 0; i < stars; ++i)
            pattern += "a*";
        pattern += "b";
        EXPECT_FALSE(kt48pack::GlobMatches(U32(pattern), U32(name))) << pattern;
        EXPECT_TRUE(kt48pack::GlobMatches(U32(pattern), U32(name + "b"))) << pattern;
        EXPECT_FALSE(kt48pack::GlobMatches(U32(pattern), U32(name.substr(0, stars - 1) + "b")));
        const std::string deep = "x/" + name + "/" + name + "/" + name;
        EXPECT_FALSE(kt48pack::GlobMatches(U32("**/" + pattern), U32(deep))) << pattern;
        EXPECT_TRUE(kt48pack::GlobMatches(U32("**/" + pattern), U32(deep + "b"))) << pattern;
        EXPECT_FALSE(kt48pack::ExcludeFilter({pattern}).Excludes(deep, false));
        EXPECT_TRUE(kt48pack::ExcludeFilter({pattern}).Excludes(deep + "b", false));
    }
}

struct FilterCase {
    const char* name;
    std::vector<std::string> patterns;
    const char* path;
    bool isFolder;
    bool excluded;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, MatchesNamesOrPaths) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(c.excluded, kt48pack::ExcludeFilter(c.patterns).Excludes(c.path, c.isFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Filter,
    ::testing::Values(FilterCase{"NameAtAnyDepth", {".*"}, "a/b/.cache", true, true},
                      FilterCase{"NameNotAFolderPart", {"b"}, "b2/x", false, false},
                      FilterCase{"FoldersOnlySkipsFiles", {"build/"}, "src/build", false, false},
                      FilterCase{"FoldersOnlyTakesFolders", {"build/"}, "src/build", true, true},
                      FilterCase{"SlashAnchors", {"docs/*.tmp"}, "x/docs/a.tmp", false, false},
                      FilterCase{"LeadingSlashAnchorsOnly", {"/keep.txt"}, "keep.txt", false, true},
                      FilterCase{
                          "LeadingSlashNotDeeper", {"/keep.txt"}, "a/keep.txt", false, false},
                      FilterCase{"AnyOfSeveral", {"*.o", "*.tmp"}, "a/x.tmp", false, true},
                      FilterCase{"CaseMatters", {"*.TXT"}, "a.txt", false, false},
                      FilterCase{"NonAsciiCharacterIsOne", {"caf?.txt"}, "café.txt", false, true},
                      FilterCase{"NoPatterns", {}, "a", false, false}),
    kt48::test::CaseName());

// Windows folds letters beyond ASCII that the volume keeps apart; the volume folds ASCII only.
struct FoldCase {
    const char* name;
    const char16_t* a;
    const char16_t* b;
    bool sameOnVolume;
    bool sameOnWindows;
};

void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << c.name;
}

class NameFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(NameFold, VolumeAndWindows) {
    const FoldCase& c = GetParam();
    EXPECT_EQ(c.sameOnVolume, kt48pack::VolumeNameKey(c.a) == kt48pack::VolumeNameKey(c.b));
    EXPECT_EQ(c.sameOnWindows, kt48pack::WindowsNameKey(c.a) == kt48pack::WindowsNameKey(c.b));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameFold,
    ::testing::Values(FoldCase{"Ascii", u"Read.me", u"READ.ME", true, true},
                      FoldCase{"Latin1", u"café.txt", u"CAFÉ.txt", false, true},
                      FoldCase{"LatinExtended", u"łódź", u"ŁÓDŹ", false, true},
                      FoldCase{"Greek", u"αβγ", u"ΑΒΓ", false, true},
                      FoldCase{"GreekFinalSigma", u"ς", u"Σ", false, true},
                      FoldCase{"Cyrillic", u"файл", u"ФАЙЛ", false, true},
                      FoldCase{"FullWidth", u"ａ", u"Ａ", false, true},
                      FoldCase{"DifferentLetters", u"é", u"è", false, false},
                      FoldCase{"NoCaseScript", u"日本", u"日本語", false, false}),
    kt48::test::CaseName());

// Where the library puts the tails of a generated short name, read off its own MakeShortName.
TEST(Tails, FormsComeFromTheLibrarysShortNames) {
    EXPECT_FALSE(kt48pack::TailsOf(u"readme.txt")) << "a short name itself needs no tail";
    const auto doc = kt48pack::TailsOf(u"My Document.txt");
    ASSERT_TRUE(doc);
    EXPECT_EQ("MYDOCU~0.TXT", doc->tailZero);
    EXPECT_EQ("MYDOCU", doc->base);
    const std::array<std::string, kt48pack::kTailLengths> forms = {
        "MYDOCU~.TXT", "MYDOC~.TXT", "MYDO~.TXT", "MYD~.TXT", "MY~.TXT", "M~.TXT"};
    EXPECT_EQ(forms, doc->forms);
    const auto sign = kt48pack::TailsOf(u"a+b");
    ASSERT_TRUE(sign);
    EXPECT_EQ("A_B___~0", sign->tailZero);
    EXPECT_EQ("A_B~", sign->forms[3]);
    EXPECT_EQ("A~", sign->forms[5]);
}

// The pre-check works the forms out once per tail-zero name: names that share it must share
// every form, whatever follows the first six characters, however short the base. (Only ASCII
// folds: "café" and "CAFÉ" have tail-zero names of their own, which the last row shows.)
TEST(Tails, NamesWithOneTailZeroNameShareTheirForms) {
    const std::vector<std::vector<std::u16string>> alike = {
        {u"My Document.txt", u"mydocument2.txt", u"MY DOCUMENTS and more.txt", u"my.docu.txt"},
        {u"ab+.c", u"a b+.c", u"ab+++.c"},
        {u"long extension name.jsonld", u"longex.json", u"LONG EXTRA.JSO"},
        {u"CAFÉ AU LAIT 2.txt", u"CAFÉAUX LAIT.TXT"},
        {u"a+b", u"a+b+"},
    };
    for (const auto& names : alike) {
        const auto first = kt48pack::TailsOf(names[0]);
        ASSERT_TRUE(first);
        for (const std::u16string& name : names) {
            const auto zero = kt48pack::TailZeroOf(name);
            const auto tails = kt48pack::TailsOf(name);
            ASSERT_TRUE(zero && tails) << kt48::platform::Utf16ToUtf8(name);
            EXPECT_EQ(tails->tailZero, *zero);
            EXPECT_EQ(first->tailZero, *zero);
            EXPECT_EQ(first->forms, tails->forms);
            EXPECT_EQ(first->base, tails->base);
        }
    }
    EXPECT_FALSE(kt48pack::TailZeroOf(u"README.TXT"));
    EXPECT_NE(*kt48pack::TailZeroOf(u"CAFÉ AU LAIT.txt"),
              *kt48pack::TailZeroOf(u"café au lait.txt"));
}

// How many names of a folder find every numeric tail taken, tails ~0 to ~999999 (kt48pack asks
// for those past ~9999). Two bases meet where their tails leave the same bytes before the '~'.
struct TailCase {
    const char* name;
    std::vector<std::pair<const char16_t*, uint64_t>> groups; // a long name, how many like it
    uint64_t names;       // competing names of the one group that runs out, 0 for none
    uint64_t withoutTail; // of them
    const char* base;     // tail-0 short name of the largest group among them
};

void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class Tails : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tails, RunOutWhereTheLibraryWould) {
    const TailCase& c = GetParam();
    std::map<std::array<std::string, kt48pack::kTailLengths>, uint64_t> groups;
    std::map<std::array<std::string, kt48pack::kTailLengths>, std::string> tailZero;
    for (const auto& [name, count] : c.groups) {
        const auto tails = kt48pack::TailsOf(name);
        ASSERT_TRUE(tails);
        groups[tails->forms] += count;
        tailZero[tails->forms] = tails->tailZero;
    }
    const std::vector<kt48pack::TailShortage> found = kt48pack::TailShortages(groups);
    if (c.names == 0) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(c.names, found[0].names);
    EXPECT_EQ(c.withoutTail, found[0].withoutTail);
    EXPECT_EQ(c.base, tailZero[found[0].forms]);
    EXPECT_EQ(c.groups.size() > 1, found[0].severalBases);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tails,
    ::testing::Values(
        TailCase{"AllTails", {{u"Measurement.json", 1000000}}, 0, 0, ""},
        TailCase{"OneTooMany", {{u"Measurement.json", 1000001}}, 1000001, 1, "MEASUR~0.JSO"},
        TailCase{
            "ExtensionsApart", {{u"Measurement.json", 9000}, {u"Measurement.txt", 9000}}, 0, 0, ""},
        TailCase{"FiveBytesShared",
                 {{u"ABCDE0 item.dat", 500005}, {u"ABCDE1 item.dat", 500006}},
                 1000011,
                 1,
                 "ABCDE1~0.DAT"},
        TailCase{"FiveBytesSharedAtTheEdge",
                 {{u"ABCDE0 item.dat", 500005}, {u"ABCDE1 item.dat", 500005}},
                 0,
                 0,
                 ""},
        TailCase{"ThreeBytesShared",
                 {{u"ABCD00 item.x", 500501}, {u"ABCE00 item.x", 500502}},
                 1001003,
                 3,
                 "ABCE00~0.X"},
        TailCase{
            "ThreeBytesApart", {{u"ABCD00 item.x", 5501}, {u"ABXE00 item.x", 5502}}, 0, 0, ""}),
    kt48::test::CaseName());

} // namespace
