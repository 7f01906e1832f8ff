// kt48pack build --depfile, judged by its two readers: ninja (which inputs `ninja -t deps`
// records after running the build as an edge) and make (which inputs, made newer than the
// image, make `make -q` ask for a rebuild), for trees below folder names that need escaping.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "tools/run.h"

namespace fs = std::filesystem;
using kt48::test::Quote;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::RunProgram;
using kt48::test::RunResult;
using kt48::test::WriteAll;

namespace {

// The host folder above the tree; its name reaches the depfile in every input's path.
struct NameCase {
    const char* name;
    const char* folder;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

// The tree, the loader and a project file below base; every input the depfile must name.
std::set<std::string> MakeInputs(const fs::path& base) {
    fs::create_directories(base / "tree/sub dir");
    fs::create_directories(base / "tree/empty");
    WriteAll(base / "tree/with space.txt", "a");
    WriteAll(base / "tree/dollar$sign.txt", "b");
    WriteAll(base / "tree/sub dir/hash#mark.txt", "c");
    WriteAll(base / "loader.bin", "loader");
    WriteAll(base / "device.ini", "[image]\ntotal=4M\nmode=ahead16\nloader=loader.bin\n"
                                  "[user]\ndir=tree\n");
    std::set<std::string> inputs;
    for (const char* p :
         {"device.ini", "loader.bin", "tree", "tree/empty", "tree/sub dir", "tree/with space.txt",
          "tree/dollar$sign.txt", "tree/sub dir/hash#mark.txt"})
        inputs.insert((base / p).string());
    return inputs;
}

std::vector<std::string> BuildArgs(const fs::path& base) {
    return {"build",     "--project", (base / "device.ini").string(), "--user-image", "user.img",
            "--depfile", "user.img.d"};
}

class DepfileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DepfileNames, NinjaRecordsEveryInput) {
    kt48::test::TempDir dir;
    const fs::path work = dir.path(), base = work / GetParam().folder;
    const std::set<std::string> inputs = MakeInputs(base);
    // The edge runs kt48pack as a build would; $ doubles in a ninja file.
    std::string command = Quote(KT48PACK_EXE);
    for (const std::string& a : BuildArgs(base))
        command += " " + Quote(a);
    std::string escaped;
    for (const char c : command)
        escaped += c == '$' ? "$$" : std::string(1, c);
    WriteAll(work / "build.ninja", "rule kt48pack\n  command = " + escaped +
                                       "\n  depfile = user.img.d\n  deps = gcc\n"
                                       "build user.img: kt48pack\n");
    const RunResult build = RunProgram("ninja", {}, work.string());
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    const RunResult deps = RunProgram("ninja", {"-t", "deps", "user.img"}, work.string());
    ASSERT_EQ(deps.status, 0) << deps.err;
    std::set<std::string> recorded;
    std::istringstream lines(deps.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("    ", 0) == 0)
            recorded.insert(line.substr(4));
    EXPECT_EQ(recorded, inputs) << ReadAll(work / "user.img.d") << deps.out;
    const RunResult again = RunProgram("ninja", {"-d", "explain"}, work.string());
    EXPECT_NE(again.out.find("ninja: no work to do."), std::string::npos) << again.out << again.err;
}

TEST_P(DepfileNames, MakeRebuildsForEachInputAndToleratesOneGone) {
    kt48::test::TempDir dir;
    const fs::path work = dir.path(), base = work / GetParam().folder;
    const std::set<std::string> inputs = MakeInputs(base);
    const RunResult build = RunKt48pack(BuildArgs(base), work.string());
    ASSERT_EQ(build.status, 0) << build.err;
    WriteAll(work / "Makefile", "user.img:\n\t@echo rebuild\n-include user.img.d\n");
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const auto now = fs::file_time_type::clock::now();
    for (const std::string& input : inputs)
        fs::last_write_time(input, past);
    fs::last_write_time(work / "user.img", past + std::chrono::hours(1));
    ASSERT_EQ(RunProgram("make", {"-q", "user.img"}, work.string()).status, 0)
        << ReadAll(work / "user.img.d");
    for (const std::string& input : inputs) {
        fs::last_write_time(input, now);
        const RunResult q = RunProgram("make", {"-q", "user.img"}, work.string());
        EXPECT_EQ(q.status, 1) << input << " newer than the image, but make answers " << q.status
                               << ": " << q.err << ReadAll(work / "user.img.d");
        fs::last_write_time(input, past);
    }
    // A file gone from the tree: its folder is newer, and its empty rule keeps make going.
    fs::remove(base / "tree/sub dir/hash#mark.txt");
    const RunResult gone = RunProgram("make", {"user.img"}, work.string());
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(gone.out, "rebuild\n");
}

INSTANTIATE_TEST_SUITE_P(Folders, DepfileNames,
                         ::testing::Values(NameCase{"Plain", "device"},
                                           NameCase{"SpaceDollarHashColon", "my device: $HOME #1"},
                                           NameCase{"BackslashBeforeSpace", "back\\ slash"}),
                         kt48::test::CaseName());

// Names that make and ninja read differently are refused before anything is built.
TEST(Depfile, RefusesAPathMakeAndNinjaReadApartBeforeBuilding) {
    for (const char* folder : {"back\\#hash", "back\\:colon"}) {
        kt48::test::TempDir dir;
        const fs::path base = fs::path(dir.path()) / folder;
        MakeInputs(base);
        const RunResult r = RunKt48pack(BuildArgs(base), dir.path());
        EXPECT_EQ(r.status, 1) << folder << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("--depfile: make and ninja cannot both read the path"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "user.img")) << folder;
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "user.img.d")) << folder;
    }
}

// The depfile never takes the place of an image or an input.
TEST(Depfile, RefusesToOverwriteAnImageOrAnInput) {
    kt48::test::TempDir dir;
    const fs::path base = fs::path(dir.path()) / "device";
    MakeInputs(base);
    for (const std::string& target : {std::string("user.img"), (base / "device.ini").string()}) {
        std::vector<std::string> args = BuildArgs(base);
        args.back() = target;
        const RunResult r = RunKt48pack(args, dir.path());
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_NE(r.err.find("--depfile: '"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(base / "device.ini").substr(0, 7), "[image]");
}

} // namespace
