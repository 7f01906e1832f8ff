// kt48pack build names a tree deeper than the FAT library can open before any work: every folder
// that holds files too deep or lies too deep, with the depths; a tree as deep as the library
// goes builds. Arguments of any depth are refused with bounded memory and time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "run.h"
#include "support/oracle.h"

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

// "d/d/.../d", levels deep.
std::string Levels(int levels) {
    std::string path = "d";
    for (int i = 1; i < levels; ++i)
        path += "/d";
    return path;
}

// Folders of every level past what the library opens are named (the build used to drop them
// and report exit 0, 63 of 70 levels in the image).
TEST(Depth, FoldersDeeperThanTheLibraryOpensAreNamedBeforeTheBuild) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree" / Levels(70));
    const auto tree = RunKt48pack(
        {"build", "--total", "8M", "--user-dir", "tree", "--user-image", "u.img"}, d.string());
    const auto option = RunKt48pack(
        {"build", "--total", "8M", "--user-folder", Levels(70), "--user-image", "u.img"},
        d.string());
    for (const auto& r : {tree, option}) {
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("lies 69 folders deep; the FAT library makes "
                                                "folders at most 62 folders deep"))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("lies 62 folders deep")) << r.err;
    }
    EXPECT_NE(std::string::npos, tree.err.find("lies 63 folders deep")) << tree.err;
    EXPECT_FALSE(fs::exists(d / "u.img"));

    // As deep as the library makes a folder (62 above it) builds, as it did before the check,
    // and mtools lists it.
    const auto fits = RunKt48pack(
        {"build", "--total", "8M", "--user-folder", Levels(63), "--user-image", "u.img"},
        d.string());
    ASSERT_EQ(0, fits.status) << fits.err;
    const uint64_t volume = 16 * 1024 + 64 * 512; // behind the default loader area
    const auto listed = oracle::Mdir((d / "u.img").string(), volume, "::/" + Levels(63));
    EXPECT_EQ(0, listed.exitCode) << listed.output;
}

// Folders of 25000 levels, as options and project keys, are refused at once (they used to take
// 1.8 GiB and end in SIGSEGV).
TEST(Depth, ArgumentsOfAnyDepthAreRefused) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    WriteAll(d / "f.txt", "x");
    const std::string deep = Levels(25000);
    WriteAll(d / "p.ini", "[image]\ntotal=8\n[user]\nimage=u.img\nfolder1=" + deep +
                              "\nfile1=" + deep + "=f.txt\n");
    const std::vector<std::vector<std::string>> runs = {
        {"--user-folder", deep},
        {"--user-file", deep + "=f.txt"},
        {"--system", "2", "--system-image", "s.img", "--system-folder", deep},
        {"--project", "p.ini"}};
    for (const auto& args : runs) {
        std::vector<std::string> all = {"build", "--total", "8M", "--user-image", "u.img"};
        all.insert(all.end(), args.begin(), args.end());
        const auto r = RunKt48pack(all, d.string());
        EXPECT_EQ(1, r.status) << args[0];
        EXPECT_NE(std::string::npos, r.err.find(" folders deep")) << args[0];
        EXPECT_LT(r.err.size(), 4096u) << args[0] << ": the folder is shown cut";
    }
    EXPECT_FALSE(fs::exists(d / "u.img"));
}

} // namespace
