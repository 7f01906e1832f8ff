// kt48pack build names a tree deeper than the FAT library can open before any work: every folder
// that holds files too deep, with the depths; a tree as deep as the library goes builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

// A chain of depth folders named d below tree/name, with a file in the deepest.
void Chain(const fs::path& tree, const std::string& name, int depth) {
    fs::path folder = tree / name;
    for (int i = 1; i < depth; ++i)
        folder /= "d";
    fs::create_directories(folder);
    WriteAll(folder / "f.txt", "deep");
}

TEST(Depth, FilesDeeperThanTheLibraryOpensAreNamedBeforeTheBuild) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    Chain(d / "tree", "a", 61); // as deep as the library opens a file
    Chain(d / "tree", "b", 62);
    Chain(d / "tree", "c", 63);
    const auto r = RunKt48pack(
        {"build", "--total", "8M", "--user-dir", "tree", "--user-image", "u.img"}, d.string());
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("holds files 62 folders deep")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("holds files 63 folders deep")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("61 folders deep (")) << "a is within the limit";
    EXPECT_NE(std::string::npos, r.err.find("the FAT library opens files at most 61 folders deep"))
        << r.err;
    EXPECT_FALSE(fs::exists(d / "u.img"));

    fs::remove_all(d / "tree" / "b");
    fs::remove_all(d / "tree" / "c");
    const auto fits = RunKt48pack(
        {"build", "--total", "8M", "--user-dir", "tree", "--user-image", "u.img"}, d.string());
    EXPECT_EQ(0, fits.status) << fits.err;
}

} // namespace
