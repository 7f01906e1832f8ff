// kt48pack build without --loader gives the plug-in an empty loader file in the temporary
// folder: made under a name no one else holds, and gone when the build ends or is stopped, while
// what others hold there stays.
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

// The temporary folder of the run, with the loader's first name taken by someone else.
fs::path PrepareTemp(const fs::path& d) {
    fs::create_directories(d / "tree");
    WriteAll(d / "tree" / "a.txt", "a");
    fs::create_directories(d / "tmp");
    WriteAll(d / "tmp" / "kt48pack-empty-loader.tmp", "someone's");
    return d / "tmp";
}

TEST(EmptyLoader, GoesWhenTheBuildEnds) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path temp = PrepareTemp(d);
    const auto r = kt48::test::RunKt48pack(
        {"build", "--total", "4M", "--user-dir", "tree", "--user-image", "u.img"}, d.string(),
        {"TMPDIR=" + temp.string()});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(kt48::test::FolderNames(temp), std::set<std::string>{"kt48pack-empty-loader.tmp"});
    EXPECT_EQ("someone's", ReadAll(temp / "kt48pack-empty-loader.tmp"));
}

// Stopped while the plug-in builds: the plug-in removes its image file, kt48pack the loader.
TEST(EmptyLoader, GoesWhenTheBuildIsStopped) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const fs::path temp = PrepareTemp(d);
    setenv("TMPDIR", temp.c_str(), 1); // the paused build's environment is this process's
    kt48::test::PausedBuild build({"--total", "4M", "--user-dir", "tree", "--user-image", "u.img"},
                                  d, d / "pause", "user-extend");
    unsetenv("TMPDIR");
    ASSERT_TRUE(build.Reached());
    EXPECT_EQ(2u, kt48::test::FolderNames(temp).size()); // the loader is there meanwhile
    build.Signal(SIGTERM);
    EXPECT_EQ(128 + SIGTERM, build.Finish().status);
    EXPECT_EQ(kt48::test::FolderNames(temp), std::set<std::string>{"kt48pack-empty-loader.tmp"});
    EXPECT_FALSE(fs::exists(d / "u.img"));
}

} // namespace
