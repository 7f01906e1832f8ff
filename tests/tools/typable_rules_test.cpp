// kt48pack's rules for showing names and leaving them out: a name is shown so that it can be
// typed back (Typable), the pattern made from a shown name leaves out that entry and nothing
// beside it, a refused name's pattern leaves out every name refused for that reason, device
// names are known in every spelling, and host paths start below the trees' folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/case_name.h"
#include "tools/kt48pack/plan/exclude.h"
#include "tools/kt48pack/plan/names.h"
#include "tools/kt48pack/plan/volume_sources.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace {

struct ShownCase {
    const char* name;
    std::string bytes;
    std::string shown;
};

void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name;
}

class Shown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(Shown, AsItIsTypedBack) {
    EXPECT_EQ(GetParam().shown, kt48pack::Typable(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Names, Shown,
    ::testing::Values(ShownCase{"Plain", "readme.txt", "readme.txt"},
                      ShownCase{"Utf8", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                                "caf\xC3\xA9 \xF0\x9F\x98\x80"},
                      ShownCase{"Latin1Byte", "caf\xE9.txt", "caf\\xE9.txt"},
                      ShownCase{"Tab", "tab\tin", "tab\\x09in"},
                      ShownCase{"Control", std::string("a\x01") + "b", "a\\x01b"},
                      ShownCase{"Delete", "del\x7F", "del\\x7F"},
                      ShownCase{"Backslash", "a\\x41", "a\\\\x41"},
                      ShownCase{"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
                      ShownCase{"EncodedSurrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
                      ShownCase{"CutShort", "x\xE2\x82", "x\\xE2\\x82"},
                      ShownCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      ShownCase{"StrayContinuation", "\x80z", "\\x80z"},
                      // Format characters would reorder or hide what a listing shows.
                      ShownCase{"RightToLeftOverride",
                                "invoice\xE2\x80\xAE"
                                "fdp.exe",
                                "invoice\\u{202E}fdp.exe"},
                      ShownCase{"ZeroWidthSpace",
                                "a\xE2\x80\x8B"
                                "b",
                                "a\\u{200B}b"},
                      ShownCase{"ByteOrderMark", "\xEF\xBB\xBFx", "\\u{FEFF}x"},
                      ShownCase{"LineSeparator",
                                "a\xE2\x80\xA8"
                                "b",
                                "a\\u{2028}b"},
                      ShownCase{"TagCharacter", "a\xF3\xA0\x81\x81", "a\\u{E0041}"},
                      ShownCase{"JoinerInEmoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x92\xBB",
                                "\xF0\x9F\x91\xA8\\u{200D}\xF0\x9F\x92\xBB"}),
    kt48::test::CaseName());

TEST(Shown, VolumeNamesShowLoneSurrogatesAndControls) {
    EXPECT_EQ("a\\uD800b", kt48pack::Typable(std::u16string(u"a\xD800"
                                                            u"b")));
    EXPECT_EQ("\\uDCE9", kt48pack::Typable(std::u16string(1, char16_t(0xDCE9))));
    EXPECT_EQ("x\\x01", kt48pack::Typable(std::u16string(u"x\x01")));
    EXPECT_EQ("\xF0\x9F\x98\x80", kt48pack::Typable(std::u16string(u"\U0001F600")));
    EXPECT_EQ("a\\u{202E}b", kt48pack::Typable(std::u16string(u"a\u202E"
                                                              u"b")));
}

// The pattern of an entry leaves out that entry only: not a longer name, not the same name in a
// subfolder, not the name whose bytes are the UTF-8 of the character a byte stood for.
TEST(ExcludePattern, LeavesOutExactlyTheEntry) {
    const std::vector<std::string> names = {
        "a*b",   "a?b",     "[x]",    "a\\b", "caf\xE9", "caf\xC3\xA9",        "tab\tin",
        "x\x01", "quote'd", "sp ace", "**",   "d/e",     "rtl\xE2\x80\xAEtxt", "rtltxt"};
    for (const std::string& name : names) {
        const kt48pack::ExcludeFilter filter({kt48pack::ExcludePatternFor(name, false)});
        EXPECT_TRUE(filter.Excludes(name, false)) << kt48pack::Typable(name);
        EXPECT_FALSE(filter.Excludes(name + "x", false)) << kt48pack::Typable(name);
        EXPECT_FALSE(filter.Excludes("sub/" + name, false)) << kt48pack::Typable(name);
        for (const std::string& other : names) {
            if (other != name) {
                EXPECT_FALSE(filter.Excludes(other, false))
                    << kt48pack::Typable(name) << " also leaves out " << kt48pack::Typable(other);
            }
        }
    }
    EXPECT_FALSE(
        kt48pack::ExcludeFilter({kt48pack::ExcludePatternFor("dir", true)}).Excludes("dir", false))
        << "a folder's pattern leaves out folders only";
}

// A name refused by the volume comes with a pattern that matches it and a name refused for the
// same reason, but no name the volume takes.
struct RefusedCase {
    const char* name;
    std::string refused, alike;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class NamePattern : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NamePattern, LeavesOutTheNamesRefusedAlike) {
    const RefusedCase& c = GetParam();
    const kt48pack::NameProblem problem = kt48pack::CheckName(c.refused);
    ASSERT_FALSE(problem.clause.empty()) << "the volume takes it";
    EXPECT_EQ(problem.clause, kt48pack::CheckName(c.alike).clause);
    ASSERT_FALSE(problem.pattern.empty());
    const kt48pack::ExcludeFilter filter({problem.pattern});
    EXPECT_TRUE(filter.Excludes("sub/" + c.refused, false)) << problem.pattern;
    EXPECT_TRUE(filter.Excludes(c.alike, true)) << problem.pattern;
    for (const std::string sound : {"plain.txt", "a b", "x.y.z", "caf\xC3\xA9", "[x]"})
        EXPECT_FALSE(filter.Excludes(sound, false)) << problem.pattern << " on " << sound;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NamePattern,
    ::testing::Values(RefusedCase{"LeadingDot", ".git", ".hidden.txt"},
                      RefusedCase{"TrailingDot", "name.", "x.y."},
                      RefusedCase{"LeadingSpace", " lead", "  two"},
                      RefusedCase{"TrailingSpace", "trail ", "x "},
                      RefusedCase{"Colon", "a:b", ":"}, RefusedCase{"Star", "a*b", "**"},
                      RefusedCase{"Question", "why?", "?x"}, RefusedCase{"Backslash", "a\\b", "\\"},
                      RefusedCase{"Bar", "a|b", "|x"}, RefusedCase{"Tab", "tab\tin", "\tx"},
                      RefusedCase{"Control", "x\x01", "\x01y"}),
    kt48::test::CaseName());

TEST(NamePattern, NoneForWhatOnlyTheNameItselfMatches) {
    EXPECT_EQ("", kt48pack::CheckName("caf\xE9").pattern) << "not UTF-8";
    EXPECT_EQ("", kt48pack::CheckName(std::string(300, 'a')).pattern) << "too long";
}

TEST(DeviceName, InEverySpelling) {
    for (const auto& [name, device] : std::vector<std::pair<std::string, std::string>>{
             {"CON", "CON"},       {"con.txt", "CON"},
             {"Aux", "AUX"},       {"nul.tar.gz", "NUL"},
             {"PRN.", "PRN"},      {"com1", "COM1"},
             {"LPT9.doc", "LPT9"}, {"con .txt", "CON"},
             {"CONIN$", "CONIN$"}, {"conout$.log", "CONOUT$"},
             {"Clock$", "CLOCK$"}, {"conin", ""},
             {"clock", ""},        {"console", ""},
             {"com0", ""},         {"com10", ""},
             {"lpt", ""},          {"xcon.txt", ""},
             {"icon.png", ""},     {"auxiliary.h", ""}})
        EXPECT_EQ(device, kt48pack::DeviceNameOf(name)) << name;
}

// The plug-in's paths start below the deepest folder that holds every tree, whatever the
// current folder; a path outside it goes whole, a ".." stays as given.
TEST(HostPaths, StartBelowTheTreesFolder) {
    const fs::path start = fs::current_path();
    const kt48pack::HostPaths paths({"/ws/deep/a", "/ws/deep/b/"}, true);
    EXPECT_EQ(fs::path("/ws/deep"), paths.folder());
    EXPECT_EQ("a/x/y.txt", paths.Text("/ws/deep/a/x/y.txt"));
    EXPECT_EQ("b/../a/z", paths.Text("/ws/deep/b/../a/z"));
    EXPECT_EQ("/ws/other/u.img", paths.Text("/ws/other/u.img"));
    EXPECT_EQ((start / "rel/f").string(), paths.Text("rel/f"));
    // Spellings that name the same components, and a folder whose name only starts alike.
    EXPECT_EQ("a/x/y.txt", paths.Text("/ws/deep/a//x/y.txt"));
    EXPECT_EQ("a/x/y.txt", paths.Text("/ws/deep/./a/./x/y.txt"));
    EXPECT_EQ("a/x", paths.Text("/ws/deep/a/x/"));
    EXPECT_EQ("a/.x/..y", paths.Text("/ws/deep/a/.x/..y"));
    EXPECT_EQ("/ws/deeper/a", paths.Text("/ws/deeper/a"));
    EXPECT_EQ("/ws/deep", paths.Text("/ws/deep"));

    const kt48pack::HostPaths one({"t"}, true);
    EXPECT_EQ(start / "t", one.folder());
    EXPECT_EQ("sub/f.txt", one.Text("t/sub/f.txt"));
    EXPECT_EQ("sub/f.txt", one.Text("./t/./sub/f.txt"));

    const kt48pack::HostPaths files({"/data/x/a.bin", "/data/y/b.bin"}, false);
    EXPECT_EQ(fs::path("/data"), files.folder());
    EXPECT_TRUE(kt48pack::HostPaths({"/a/x", "/b/y"}, true).folder().empty())
        << "the root is no shorter a start than none";
}

} // namespace
