// kt48pack's check of the names the ANSI code page cannot carry, in a program without
// kt48pack.exe's manifest: its code page is the system's (1252 under Wine's default locale), as
// for kt48pack.exe on Windows before 10 1903, where the check is what stands between such a name
// and a file the plug-in cannot open (or opens under a best-fit name).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/plan/ansi_names.h"
#include "tools/kt48pack/plan/volume_sources.h"

namespace fs = std::filesystem;

namespace {

std::string NoForm() {
    return " has no form in code page " + std::to_string(kt48::platform::AnsiCodePage()) +
           ", through which the plug-in takes host paths";
}

struct NameCase {
    const char* label;
    const char* name; // UTF-8
    bool carried;
};

// Latin-1 letters are in 1252; Polish letters only best-fit to ASCII there (Łódź -> Lodz).
const NameCase kNames[] = {
    {"Ascii", "plain.txt", true},
    {"Latin1", "caf\u00e9 \u00dcber na\u00efve.txt", true},
    {"BestFitOnly", "\u0141\u00f3d\u017a.txt", false},
    {"Cjk", "\u6570\u636e.txt", false},
    {"Emoji", "emoji\U0001F600.txt", false},
};

class AnsiNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(AnsiNames, NamesWhatTheCodePageLacks) {
    ASSERT_NE(kt48::platform::AnsiCodePage(), 65001u) << "this program has no UTF-8 manifest";
    const NameCase& c = GetParam();
    EXPECT_EQ(kt48pack::AnsiNameFault(c.name), c.carried ? "" : "the name" + NoForm());
    const fs::path below = fs::u8path("tree") / fs::u8path(c.name);
    EXPECT_EQ(kt48pack::AnsiPathFault(below), c.carried ? "" : "the name" + NoForm());
    const fs::path inside = fs::u8path(c.name) / "file.txt";
    EXPECT_EQ(kt48pack::AnsiPathFault(inside),
              c.carried ? "" : "its folder '" + std::string(c.name) + "'" + NoForm());
}

INSTANTIATE_TEST_SUITE_P(Names, AnsiNames, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

// A tree's pre-check names every such file and folder in one run, before the build.
TEST(AnsiNamesInATree, EveryOneIsNamedInOneRun) {
    kt48::test::TempDir dir;
    const fs::path tree = fs::path(dir.path()) / "tree";
    const char* const kFiles[] = {"plain.txt", "caf\u00e9.txt", "cjk/\u6570\u636e.txt",
                                  "emoji\U0001F600.txt", "\u76ee\u5f55/inside.txt"};
    for (const char* file : kFiles) {
        const fs::path path = tree / fs::u8path(file);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << file;
    }
    kt48pack::VolumeSources sources("user");
    sources.AddTree(tree, "--user-dir", {});
    std::string message;
    try {
        sources.Check({});
    } catch (const kt48pack::Failure& e) {
        message = e.what();
    }
    auto shown = [&](const char* file) {
        return "'" + (tree / fs::u8path(file)).make_preferred().u8string() + "'";
    };
    EXPECT_NE(
        message.find("--user-dir: " + shown("cjk/\u6570\u636e.txt") + ": the name" + NoForm()),
        std::string::npos)
        << message;
    EXPECT_NE(message.find("--user-dir: " + shown("emoji\U0001F600.txt") + ": the name" + NoForm()),
              std::string::npos)
        << message;
    EXPECT_NE(
        message.find("--user-dir: " + shown("\u76ee\u5f55") + " (a folder): the name" + NoForm()),
        std::string::npos)
        << message;
    EXPECT_EQ(message.find("inside.txt"), std::string::npos) << "a refused folder is not entered";
    EXPECT_EQ(message.find("caf"), std::string::npos) << message;
    EXPECT_EQ(message.find("plain"), std::string::npos) << message;
}

} // namespace
