// kt48pack build refuses an image path that names anything but a regular file, before the
// plug-in could delete it, and leaves the thing at the path as it was. Every node is made in
// the test's own folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

struct PathCase {
    const char* name;
    bool (*make)(const fs::path& at); // false when this system does not let the test make it
    const char* message;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// What stands at a path, described so that any change to it shows.
std::string Describe(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return "nothing";
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                       std::to_string(st.st_rdev);
    if (S_ISLNK(st.st_mode))
        text += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode))
        text += " " + ReadAll(p);
    return text;
}

class ImagePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ImagePath, IsRefusedAndKept) {
    const PathCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    WriteAll(d / "target.bin", "someone's file");
    if (!c.make(d / "out.img"))
        GTEST_SKIP() << "this system does not let the test make " << c.name;
    const std::string before = Describe(d / "out.img");
    const std::string target = Describe(d / "target.bin");
    const auto r = RunKt48pack({"build", "--total", "8M", "--user-image", "out.img"}, d.string());
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find(std::string("kt48pack: error: --user-image 'out.img' is ") + c.message))
        << r.err;
    EXPECT_EQ(before, Describe(d / "out.img"));
    EXPECT_EQ(target, Describe(d / "target.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImagePath,
    ::testing::Values(
        PathCase{"LinkToFile",
                 [](const fs::path& at) {
                     fs::create_symlink("target.bin", at);
                     return true;
                 },
                 "a symbolic link; kt48pack writes image files only"},
        PathCase{"DanglingLink",
                 [](const fs::path& at) {
                     fs::create_symlink("nowhere.img", at);
                     return true;
                 },
                 "a symbolic link; kt48pack writes image files only"},
        PathCase{"Fifo", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; },
                 "a FIFO (named pipe); kt48pack writes image files only"},
        PathCase{"Folder", [](const fs::path& at) { return fs::create_directory(at); },
                 "a folder; kt48pack writes image files only"},
        PathCase{"BlockDevice",
                 [](const fs::path& at) {
                     return ::mknod(at.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
                 },
                 "a block device; kt48pack writes image files only (build the image into a "
                 "file, then write it to the device with dd"},
        PathCase{"CharacterDevice",
                 [](const fs::path& at) {
                     return ::mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                 },
                 "a character device; kt48pack writes image files only"}),
    kt48::test::CaseName());

// An empty image path is a usage error that names the option.
TEST(ImagePath, EmptyIsUsageError) {
    kt48::test::TempDir dir;
    const auto r = RunKt48pack({"build", "--total", "8M", "--user-image", ""}, dir.path());
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("kt48pack: error: --user-image: the path is empty\nTry 'kt48pack build --help'.\n",
              r.err);
}

} // namespace
