// kt48pack build: the names of a tree before the build: every problem in one run, names Windows
// folds together, the room for generated short names, and the same verdict on a name as the
// plug-in's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "packer/packer_module.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

kt48::test::RunResult BuildWithStandIn(const fs::path& d, std::vector<std::string> more) {
    std::vector<std::string> args = {"build",        "--module", KT48_FAKE_PACKER, "--total", "16M",
                                     "--user-image", "u.img",    "--user-dir",     "t"};
    args.insert(args.end(), more.begin(), more.end());
    return RunKt48pack(args, d.string());
}

struct ManyCase {
    const char* name;
    int clashes;   // pairs Kn.txt / kn.TXT
    int badNames;  // files with a '*' in their names
    size_t listed; // error lines
    const char* tail;
};

void PrintTo(const ManyCase& c, std::ostream* os) {
    *os << c.name;
}

class ManyProblems : public ::testing::TestWithParam<ManyCase> {};

TEST_P(ManyProblems, AreReportedInOneRun) {
    const ManyCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path t = fs::path(dir.path()) / "t";
    fs::create_directories(t / "sub");
    for (int i = 0; i < c.clashes; ++i) {
        WriteAll(t / ("K" + std::to_string(i) + ".txt"), "upper");
        WriteAll(t / ("k" + std::to_string(i) + ".TXT"), "lower");
    }
    for (int i = 0; i < c.badNames; ++i)
        WriteAll(t / "sub" / ("bad*" + std::to_string(i)), "x");
    const auto r = BuildWithStandIn(dir.path(), {});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.listed, Count(r.err, "kt48pack: error: ")) << r.err;
    EXPECT_EQ(std::min<size_t>(c.clashes, c.listed), Count(r.err, " both become \\")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.tail)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Fake build failure.")) << "refused before the build";
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ManyProblems,
    ::testing::Values(ManyCase{"FiveClashesAndThreeNames", 5, 3, 8,
                               "'t/sub/bad*2': the name holds the character '*'"},
                      ManyCase{"OverTheLimitCounted", 5, 20, 21, "\nkt48pack: error: and 5 more"}),
    kt48::test::CaseName());

// The volume keeps café.txt and CAFÉ.txt apart (it folds ASCII letters only); Windows would show
// one name, so the build goes on with a warning that names both files.
TEST(TreeNames, NamesWindowsFoldsTogetherAreWarnedAbout) {
    kt48::test::TempDir dir;
    const fs::path t = fs::path(dir.path()) / "t";
    fs::create_directories(t / "Ünits");
    WriteAll(t / u8"café.txt", "lower");
    WriteAll(t / u8"CAFÉ.txt", "upper");
    WriteAll(t / "Ünits" / "x", "x");
    fs::create_directories(t / "ünits");
    const auto r = BuildWithStandIn(dir.path(), {});
    EXPECT_NE(std::string::npos, r.err.find("Fake build failure.")) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find(u8"kt48pack: warning: user volume: file 't/café.txt' and file "
                         u8"'t/CAFÉ.txt' differ only in the case of letters beyond ASCII"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find(u8"folder \\ünits and folder \\Ünits differ only"))
        << r.err;
}

// 1 when the plug-in builds an image with this label holding the files in the volume folder
// (none when files is empty), else 0.
int PluginBuilds(const fs::path& d, const std::string& label, const std::vector<fs::path>& files,
                 const char* folder = "\\") {
    std::unique_ptr<I_Packer, void (*)(I_Packer*)> packer(kt48::test::NewPacker(),
                                                          [](I_Packer* p) { p->Free(); });
    EXPECT_NE(nullptr, packer) << kt48::test::ModuleError();
    if (!packer)
        return -1;
    const std::string loader = (d / "loader.bin").string();
    WriteAll(loader, "");
    if (!packer->Configure(0, loader.c_str(), "", 16, 0, 0, label.c_str(), "", 0))
        return 0;
    if (!files.empty()) {
        std::string list;
        for (const fs::path& file : files)
            list += fs::absolute(file).string() + '\0';
        list += '\0';
        packer->AddUserFolder(list.data(), folder);
    }
    return packer->Build((d / "plugin.img").string().c_str(), "");
}

// Names whose generated short names share the first bytes of their base compete for the tails
// ~0 to ~9999: a folder needing more is refused before anything is written, and the plug-in,
// given the same folder on its own, fails exactly then (two bases that share five bytes meet
// at ~10 and beyond).
struct TailCase {
    const char* name;
    std::vector<std::pair<const char*, int>> groups; // printf form of the names, how many
    const char* message;                             // "" when the build goes ahead
};

void PrintTo(const TailCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortNameTails : public ::testing::TestWithParam<TailCase> {};

TEST_P(ShortNameTails, RoomIsCheckedAsTheLibraryGivesTails) {
    const TailCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t" / "data");
    std::vector<fs::path> files;
    for (const auto& [form, count] : c.groups) {
        for (int i = 1; i <= count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, form, i);
            files.push_back(d / "t" / "data" / name);
            std::ofstream(files.back());
        }
    }
    const bool refused = *c.message != 0;
    // The real plug-in where the build must stop: nothing may be written.
    std::vector<std::string> args = {"build",        "--total", "16M",        "--mode", "inside",
                                     "--user-image", "u.img",   "--user-dir", "t"};
    if (!refused)
        args.insert(args.end(), {"--module", KT48_FAKE_PACKER});
    const auto r = RunKt48pack(args, d.string());
    EXPECT_EQ(1, r.status);
    if (refused) {
        EXPECT_NE(std::string::npos,
                  r.err.find(std::string("user volume: folder '\\data': ") + c.message))
            << r.err;
        EXPECT_FALSE(fs::exists(d / "u.img"));
    } else {
        EXPECT_NE(std::string::npos, r.err.find("Fake build failure.")) << r.err;
    }
    EXPECT_EQ(refused ? 0 : 1, PluginBuilds(d, "", files, "\\data"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ShortNameTails,
    ::testing::Values(
        TailCase{"OneMoreThanTheTails",
                 {{"Measurement Record %05d.json", 10001}},
                 "10001 names need a short name generated from the base 'MEASUR' ('MEASUR~0.JSO' "
                 "for 'Measurement Record 00001.json'), and the numeric tails ~0 to ~9999 run out "
                 "for 1 of them; vary the first six characters of these names"},
        TailCase{"AsManyAsTheTails", {{"Measurement Record %05d.json", 10000}}, ""},
        TailCase{"TwoExtensionsTwoBases",
                 {{"Measurement Record %05d.json", 6000}, {"Measurement Record %05d.txt", 6000}},
                 ""},
        TailCase{"BasesSharingFiveBytesMeet",
                 {{"ABCDE0 item %05d.dat", 5005}, {"ABCDE1 item %05d.dat", 5006}},
                 "10011 names need a short name generated from the base 'ABCDE1' ('ABCDE1~0.DAT' "
                 "for 'ABCDE1 item 00001.dat') or from bases that share its first "
                 "characters, and the numeric tails ~0 to ~9999 run out for 1 of them; vary the "
                 "first six characters of these names"},
        TailCase{"BasesSharingFiveBytesAtTheEdge",
                 {{"ABCDE0 item %05d.dat", 5005}, {"ABCDE1 item %05d.dat", 5005}},
                 ""},
        TailCase{"BasesSharingThreeBytesMeet",
                 {{"ABCD00 item %05d.dat", 5501}, {"ABCE00 item %05d.dat", 5502}},
                 "11003 names need a short name generated from the base 'ABCE00' ('ABCE00~0.DAT' "
                 "for 'ABCE00 item 00001.dat') or from bases that share its first characters, "
                 "and the numeric tails ~0 to ~9999 run out for 3 of them"},
        TailCase{"BasesSharingThreeBytesAtTheEdge",
                 {{"ABCD00 item %05d.dat", 5500}, {"ABCE00 item %05d.dat", 5500}},
                 ""}),
    kt48::test::CaseName());

// kt48pack's pre-check and the plug-in give the same verdict on a name: run both over each
// name, the plug-in through I_Packer on its own, kt48pack as a user runs it.
struct NameCase {
    const char* name;
    const char* file; // UTF-8
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class NameVerdict : public ::testing::TestWithParam<NameCase> {};

// A name as messages show it: control characters as \x09, everything else as it is.
std::string Typed(const std::string& name) {
    std::string out;
    for (const char c : name) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? std::string(hex)
                                                                 : std::string(1, c);
    }
    return out;
}

TEST_P(NameVerdict, PreCheckAgreesWithThePlugin) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "t");
    const fs::path file = d / "t" / fs::u8path(GetParam().file);
    WriteAll(file, "content");
    const int plugin = PluginBuilds(d, "", {file});
    const auto r = RunKt48pack(
        {"build", "--total", "8M", "--mode", "inside", "--user-image", "u.img", "--user-dir", "t"},
        d.string());
    EXPECT_EQ(plugin == 1 ? 0 : 1, r.status) << r.err;
    if (plugin != 1) {
        EXPECT_NE(std::string::npos, r.err.find("'t/" + Typed(GetParam().file) + "'"))
            << "the message names the file as it is typed: " << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("image file fail")) << "refused by the pre-check";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameVerdict,
    ::testing::Values(
        NameCase{"Plain", "plain.txt"}, NameCase{"Star", "a*b.txt"}, NameCase{"Question", "a?b"},
        NameCase{"Colon", "a:b"}, NameCase{"Less", "a<b"}, NameCase{"Greater", "a>b"},
        NameCase{"Bar", "a|b"}, NameCase{"Quote", "a\"b"}, NameCase{"Tab", "tab\tin"},
        NameCase{"Control", "ctrl\x01"}, NameCase{"Delete", "del\x7f"},
        NameCase{"TrailingSpace", "trail "}, NameCase{"LeadingSpace", " lead"},
        NameCase{"LeadingDot", ".dot"}, NameCase{"TrailingDot", "dot."},
        NameCase{"InnerDots", "a.b.c"}, NameCase{"UFFFF", "x\xEF\xBF\xBF.txt"},
        NameCase{"UFFFE", "x\xEF\xBF\xBE.txt"}, NameCase{"Emoji", "smile \xF0\x9F\x98\x80.txt"},
        NameCase{"Accented", "caf\xC3\xA9.txt"},
        NameCase{"ShortNameSigns", "semi;colon+plus,[x]=.txt"},
        NameCase{"Long240",
                 "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                 "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
                 "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        NameCase{
            "Longest",
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}),
    kt48::test::CaseName());

// The same for labels: kt48pack refuses exactly the labels the plug-in cannot set.
class LabelVerdict : public ::testing::TestWithParam<NameCase> {};

TEST_P(LabelVerdict, PreCheckAgreesWithThePlugin) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const int plugin = PluginBuilds(d, GetParam().file, {});
    const auto r = RunKt48pack({"build", "--total", "8M", "--mode", "inside", "--user-image",
                                "u.img", "--user-label", GetParam().file},
                               d.string());
    EXPECT_EQ(plugin == 1 ? 0 : 1, r.status) << r.err;
    if (plugin != 1) {
        EXPECT_NE(std::string::npos,
                  r.err.find("--user-label: the label '" + std::string(GetParam().file) + "'"))
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Labels, LabelVerdict,
    ::testing::Values(NameCase{"Plain", "KT48 USER"}, NameCase{"Lower", "lower"},
                      NameCase{"Colon", "A:B"}, NameCase{"Star", "a*b"}, NameCase{"Question", "q?"},
                      NameCase{"Slash", "sl/ash"}, NameCase{"Backslash", "back\\sl"},
                      NameCase{"Bar", "x|y"}, NameCase{"Quote", "q\"t"}, NameCase{"Less", "lt<"},
                      NameCase{"Greater", "gt>"}, NameCase{"Tab", "tab\there"},
                      NameCase{"Control", "c\x1f"}, NameCase{"Delete", "del\x7f"},
                      NameCase{"Plus", "a+b=c"}, NameCase{"Accented", "caf\xC3\xA9"},
                      NameCase{"LongerThanEleven", "TWELVE CHARS"}),
    kt48::test::CaseName());

} // namespace
