// kt48pack build --depfile (and --manifest) stopped while the file is written: it holds the old
// content or the whole new one, never a cut rule that make would trust, and no temporary file is
// left.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "common/temp_dir.h"
#include "paused_build.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::WriteAll;

namespace {

// After "build" (PausedBuild gives that and the test module itself).
const std::vector<std::string> kArgs = {"--total",      "4M",        "--user-dir", "tree",
                                        "--user-image", "out/u.img", "--depfile",  "out/u.img.d"};

void MakeInputs(const fs::path& d) {
    fs::create_directories(d / "tree");
    fs::create_directories(d / "out");
    WriteAll(d / "tree" / "a.txt", "a");
}

class StoppedDepfile : public ::testing::TestWithParam<const char*> {};

TEST_P(StoppedDepfile, LeavesTheOldRule) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeInputs(d);
    WriteAll(d / "out" / "u.img.d", "old rule\n");
    kt48::test::PausedBuild build(kArgs, d, d / "pause", GetParam());
    ASSERT_TRUE(build.Reached());
    build.Signal(SIGTERM);
    EXPECT_EQ(128 + SIGTERM, build.Finish().status);
    EXPECT_EQ("old rule\n", ReadAll(d / "out" / "u.img.d"));
    // The images were renamed into place before the depfile was begun.
    EXPECT_EQ(kt48::test::FolderNames(d / "out"), (std::set<std::string>{"u.img", "u.img.d"}));
}

// The manifest is written the same way, after the images, and a stop leaves the old one.
class StoppedManifest : public ::testing::TestWithParam<const char*> {};

TEST_P(StoppedManifest, LeavesTheOldManifest) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeInputs(d);
    WriteAll(d / "out" / "m.json", "old manifest\n");
    const std::vector<std::string> args = {"--total",      "4M",        "--user-dir", "tree",
                                           "--user-image", "out/u.img", "--manifest", "out/m.json"};
    kt48::test::PausedBuild build(args, d, d / "pause", GetParam());
    ASSERT_TRUE(build.Reached());
    build.Signal(SIGTERM);
    EXPECT_EQ(128 + SIGTERM, build.Finish().status);
    EXPECT_EQ("old manifest\n", ReadAll(d / "out" / "m.json"));
    EXPECT_EQ(kt48::test::FolderNames(d / "out"), (std::set<std::string>{"m.json", "u.img"}));
}

INSTANTIATE_TEST_SUITE_P(Moments, StoppedManifest,
                         ::testing::Values("manifest-created", "manifest-extend",
                                           "manifest-rename"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(name.find('-'), 1);
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Moments, StoppedDepfile,
                         ::testing::Values("depfile-created", "depfile-extend", "depfile-rename"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(name.find('-'), 1);
                             return name;
                         });

// Let go at its last moment, the build replaces the old rule whole.
TEST(Depfile, ReplacesTheOldRuleWhole) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeInputs(d);
    WriteAll(d / "out" / "u.img.d", std::string(4096, '#'));
    kt48::test::PausedBuild build(kArgs, d, d / "pause", "depfile-rename");
    ASSERT_TRUE(build.Reached());
    EXPECT_EQ(std::string(4096, '#'), ReadAll(d / "out" / "u.img.d"));
    const auto r = build.Finish();
    ASSERT_EQ(0, r.status) << r.err;
    const std::string rule = ReadAll(d / "out" / "u.img.d");
    EXPECT_EQ(0u, rule.find("out/u.img:")) << rule;
    EXPECT_NE(std::string::npos, rule.find((d / "tree" / "a.txt").string() + ":\n")) << rule;
    EXPECT_EQ(std::string::npos, rule.find('#')) << rule;
    EXPECT_EQ(kt48::test::FolderNames(d / "out"), (std::set<std::string>{"u.img", "u.img.d"}));
}

// Only a regular file is replaced: a link at the depfile's path stays, and so does its file.
TEST(Depfile, ALinkAtItsPathIsLeftAlone) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeInputs(d);
    WriteAll(d / "elsewhere.d", "keep");
    fs::create_symlink(d / "elsewhere.d", d / "out" / "u.img.d");
    std::vector<std::string> args = {"build"};
    args.insert(args.end(), kArgs.begin(), kArgs.end());
    const auto r = kt48::test::RunKt48pack(args, d.string());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("is not a regular file")) << r.err;
    EXPECT_TRUE(fs::is_symlink(d / "out" / "u.img.d"));
    EXPECT_EQ("keep", ReadAll(d / "elsewhere.d"));
    EXPECT_EQ(kt48::test::FolderNames(d / "out"), (std::set<std::string>{"u.img", "u.img.d"}));
}

} // namespace
