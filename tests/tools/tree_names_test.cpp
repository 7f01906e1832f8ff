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
#include "packer/packing_rules.h"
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
                      ManyCase{"OverTheLimitCounted", 5, 20, 21,
                               "\nkt48pack: error: \u2026 and 5 more (-v shows all)"}),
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
// (none when files is empty), else 0. mode: Configure's, host options included.
int PluginBuilds(const fs::path& d, const std::string& label, const std::vector<fs::path>& files,
                 const char* folder = "\\", uint32_t hostOptions = 0) {
    std::unique_ptr<I_Packer, void (*)(I_Packer*)> packer(kt48::test::NewPacker(),
                                                          [](I_Packer* p) { p->Free(); });
    EXPECT_NE(nullptr, packer) << kt48::test::ModuleError();
    if (!packer)
        return -1;
    const std::string loader = (d / "loader.bin").string();
    WriteAll(loader, "");
    I_PackerExtension* extension = kt48::test::ExtensionOf(packer.get());
    if (hostOptions != 0 && (extension == nullptr || !extension->SetHostOptions(hostOptions)))
        return -1;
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
// ~0 to ~9999 (two bases that share five bytes meet at ~10 and beyond): the plug-in, given the
// folder through its documented interface, fails exactly where a folder needs more; asked for
// wide tails, as kt48pack asks, it goes on with five digits, and kt48pack goes ahead with all of
// them (the refusal for tails past ~999999 lies beyond what one folder holds).
struct TailCase {
    const char* name;
    std::vector<std::pair<const char*, int>> groups; // printf form of the names, how many
    bool fitsFourDigits;                             // the tails ~0 to ~9999 are enough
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
    const auto r = RunKt48pack({"build", "--total", "16M", "--mode", "inside", "--user-image",
                                "u.img", "--user-dir", "t", "--module", KT48_FAKE_PACKER},
                               d.string());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("Fake build failure.")) << r.err;
    EXPECT_EQ(c.fitsFourDigits ? 1 : 0, PluginBuilds(d, "", files, "\\data"));
    EXPECT_EQ(1, PluginBuilds(d, "", files, "\\data", kPackerWideTails));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ShortNameTails,
    ::testing::Values(
        TailCase{"OneMoreThanTheTails", {{"Measurement Record %05d.json", 10001}}, false},
        TailCase{"AsManyAsTheTails", {{"Measurement Record %05d.json", 10000}}, true},
        TailCase{"TwoExtensionsTwoBases",
                 {{"Measurement Record %05d.json", 6000}, {"Measurement Record %05d.txt", 6000}},
                 true},
        TailCase{"BasesSharingFiveBytesMeet",
                 {{"ABCDE0 item %05d.dat", 5005}, {"ABCDE1 item %05d.dat", 5006}},
                 false},
        TailCase{"BasesSharingFiveBytesAtTheEdge",
                 {{"ABCDE0 item %05d.dat", 5005}, {"ABCDE1 item %05d.dat", 5005}},
                 true},
        TailCase{"BasesSharingThreeBytesMeet",
                 {{"ABCD00 item %05d.dat", 5501}, {"ABCE00 item %05d.dat", 5502}},
                 false},
        TailCase{"BasesSharingThreeBytesAtTheEdge",
                 {{"ABCD00 item %05d.dat", 5500}, {"ABCE00 item %05d.dat", 5500}},
                 true}),
    kt48::test::CaseName());

// A folder of more slots than any folder holds (32768 names of the 8.3 form take two slots each,
// and its dot entries two more) is refused before anything is written, with what it holds and
// what fits; one name fewer builds.
TEST(FolderSlots, TooManyEntriesAreCountedInTheRefusal) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path man = d / "t" / "docs" / "man";
    fs::create_directories(man);
    for (int i = 0; i < 32768; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%05d.1", i);
        std::ofstream(man / name);
    }
    const std::vector<std::string> args = {"build",  "--total",      "64M",           "--mode",
                                           "inside", "--user-image", "u.img",         "--user-dir",
                                           "t",      "--module",     KT48_FAKE_PACKER};
    auto r = RunKt48pack(args, d.string());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("'docs/man' holds 32768 entries of 32-byte slots; a folder holds at most "
                         "65536 (each of these names takes 2 or more)"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("Fake build failure.")) << r.err;
    fs::remove(man / "m00000.1");
    r = RunKt48pack(args, d.string());
    EXPECT_NE(std::string::npos, r.err.find("Fake build failure.")) << r.err;
}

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
