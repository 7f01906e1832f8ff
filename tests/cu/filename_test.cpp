// Tests of C_CUFileName and the path helpers.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "cu/filename.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

using kt48::test::TempDir;

namespace {

// One row: a path and the parts it must split into. Drive, dir, base and ext joined in that order
// give the path back, with null treated as the empty path.
struct SplitCase {
    const char* name;
    const char* path;
    const char* drive;
    const char* dir;
    const char* base;
    const char* ext;
    std::int32_t driveNumber;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class FileNameSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(FileNameSplit, Parts) {
    const SplitCase& c = GetParam();
    C_CUFileName f;
    // The first path fills all four parts, so a part that the second call fails to reset shows up
    // as a leftover such as "Z:" or ".old".
    f.SetPath("Z:\\stale\\value.old");
    f.SetPath(c.path);
    EXPECT_EQ(f, c.path != nullptr ? c.path : "");
    EXPECT_EQ(f.GetDrive(), c.drive);
    EXPECT_EQ(f.GetDir(), c.dir);
    EXPECT_EQ(f.GetName(), c.base);
    EXPECT_EQ(f.GetExt(), c.ext);
    EXPECT_EQ(f.GetFolder(), std::string(c.drive) + c.dir);
    EXPECT_EQ(f.GetFullName(), std::string(c.base) + c.ext);
    EXPECT_EQ(f.GetPathNoExt(), std::string(c.drive) + c.dir + c.base);
    EXPECT_EQ(f.GetDriveNumber(), c.driveNumber);
}

// Only the last dot after the last separator starts the extension: "file.tar.gz" gives ".gz",
// "/a.b/c" gives none, and ".profile" is all extension with an empty base. A colon counts as the
// end of a drive only before the first separator. The drive number is the first letter's distance
// from 'A' in either case, so "c:" gives 2 and "FLASH:" gives 5; without a drive it is -30.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameSplit,
    testing::Values(
        SplitCase{"drive_folders_two_dots", "C:\\dir\\sub\\file.tar.gz", "C:", "\\dir\\sub\\",
                  "file.tar", ".gz", 2},
        SplitCase{"device_label", "FLASH:\\a\\b.bin", "FLASH:", "\\a\\", "b", ".bin", 'F' - 'A'},
        SplitCase{"empty", "", "", "", "", "", -30},
        SplitCase{"null", nullptr, "", "", "", "", -30},
        SplitCase{"bare_name", "file.txt", "", "", "file", ".txt", -30},
        SplitCase{"lower_drive", "c:\\x", "c:", "\\", "x", "", 2},
        SplitCase{"posix_path", "/home/u/img.bin", "", "/home/u/", "img", ".bin", -30},
        SplitCase{"mixed_separators", "d:/a\\b/c", "d:", "/a\\b/", "c", "", 3},
        SplitCase{"dot_in_folder_only", "/a.b/c", "", "/a.b/", "c", "", -30},
        SplitCase{"leading_dot_name", "/h/.profile", "", "/h/", "", ".profile", -30},
        SplitCase{"trailing_separator", "C:\\dir\\", "C:", "\\dir\\", "", "", 2},
        SplitCase{"colon_inside_posix_name", "/tmp/a:b/f.txt", "", "/tmp/a:b/", "f", ".txt", -30},
        SplitCase{"drive_relative", "C:file", "C:", "", "file", "", 2}),
    kt48::test::CaseName());

TEST(PathHelpers, MakePathJoins) {
    // The folder already ends in a separator and the extension starts with a dot, so neither may
    // be doubled.
    EXPECT_EQ(MakePath("C:", "\\out\\", "img", ".bin"), "C:\\out\\img.bin");
    // Here both are absent and must be added.
    EXPECT_EQ(MakePath("", "/out", "img", "bin"),
              std::string("/out") + kt48::platform::kPathSeparator + "img.bin");
    // Null parts count as empty, and without a folder no separator is put in front of the name.
    EXPECT_EQ(MakePath(nullptr, nullptr, "img", nullptr), "img");
}

TEST(PathHelpers, IsAbsolutePath) {
    EXPECT_EQ(IsAbsolutePath("\\dir\\f"), 1);
    EXPECT_EQ(IsAbsolutePath("/dir/f"), 1);
    // A drive alone is enough, although such a path still depends on that drive's current folder.
    EXPECT_EQ(IsAbsolutePath("C:f"), 1);
    EXPECT_EQ(IsAbsolutePath("dir\\f"), 0);
    EXPECT_EQ(IsAbsolutePath("f"), 0);
    EXPECT_EQ(IsAbsolutePath(""), 0);
    EXPECT_EQ(IsAbsolutePath(nullptr), 0);
}

TEST(PathHelpers, ExistsAndDelete) {
    TempDir dir;
    const std::string file = dir.Write("f.bin", "x");
    EXPECT_EQ(FileExists(file.c_str()), 1);
    EXPECT_EQ(FileExists(dir.path().c_str()), 0) << "a folder is not a file";
    // Three results are told apart: 0 for no name given, 1 for a file deleted, and 2 when no such
    // file exists. A folder also gives 2 and stays in place.
    EXPECT_EQ(DeleteExistingFile(""), 0);
    EXPECT_EQ(DeleteExistingFile(nullptr), 0);
    EXPECT_EQ(DeleteExistingFile(file.c_str()), 1);
    EXPECT_EQ(FileExists(file.c_str()), 0);
    EXPECT_EQ(DeleteExistingFile(file.c_str()), 2);
    EXPECT_EQ(DeleteExistingFile(dir.path().c_str()), 2);
    EXPECT_TRUE(std::filesystem::exists(dir.path()));
}

TEST(PathHelpers, MakeUniqueFileName) {
    TempDir dir;
    const std::string base = dir.File("img.bin");
    C_CUString out;
    ASSERT_TRUE(MakeUniqueFileName(base.c_str(), out));
    // The numbering is used even though "img.bin" itself is free; the plain name is not handed
    // back.
    EXPECT_EQ(out, dir.File("img[1].bin"));
    dir.Write("img[1].bin", "");
    dir.Write("img[2].bin", "");
    ASSERT_TRUE(MakeUniqueFileName(base.c_str(), out));
    EXPECT_EQ(out, dir.File("img[3].bin"));
    // With 1 and 2 already present, this takes every number up to 99, the last one tried.
    for (int i = 3; i <= 99; ++i)
        dir.Write("img[" + std::to_string(i) + "].bin", "");
    EXPECT_FALSE(MakeUniqueFileName(base.c_str(), out));
    // After a failure the output still holds the last candidate, which is a taken name, so callers
    // must look at the result first.
    EXPECT_EQ(out, dir.File("img[99].bin"));

    EXPECT_TRUE(MakeUniqueFileName("C:\\out\\img.bin", out));
    EXPECT_EQ(out, "C:\\out\\img[1].bin");
}

TEST(PathHelpers, IsElfFile) {
    TempDir dir;
    // The literal is split because a hex escape swallows every hex digit after it: "\x7FE" would
    // be read as one character.
    EXPECT_TRUE(IsElfFile(dir.Write("elf", std::string("\x7F"
                                                       "ELF\x01",
                                                       5))
                              .c_str()));
    // Three bytes end before the four-byte ELF mark is complete, so a short read must not count as
    // a match.
    EXPECT_FALSE(IsElfFile(dir.Write("short", std::string("\x7F"
                                                          "EL",
                                                          3))
                               .c_str()));
    EXPECT_FALSE(IsElfFile(dir.Write("text", "hello").c_str()));
    EXPECT_FALSE(IsElfFile(dir.File("missing").c_str()));
#if defined(_WIN32)
    EXPECT_FALSE(IsElfFile(kt48::platform::ModulePath(nullptr).c_str())) << "a PE program";
#else
    // On Linux this link leads to the running test program, which is an ELF file.
    EXPECT_TRUE(IsElfFile("/proc/self/exe"));
#endif
}

TEST(PathHelpers, ModuleFolder) {
    const kt48::platform::ModuleHandle before = kt48::platform::CurrentModule();
    static const int marker = 0;
    // The marker lies inside the test program, so its address leads to the program's own module,
    // whose folder can be found independently below.
    kt48::platform::SetCurrentModule(kt48::platform::ModuleFromAddress(&marker));
#if defined(_WIN32)
    // Drive-letter paths, upper-cased where file names ignore case.
    std::string exeFolder =
        std::filesystem::path(kt48::platform::ModulePath(nullptr)).parent_path().string();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII letters.
    for (char& c : exeFolder)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string separator = "\\";
#else
    // Resolving the link gives the real location of the program instead of "/proc/self".
    const std::string exeFolder =
        std::filesystem::canonical("/proc/self/exe").parent_path().string();
    const std::string separator = "/";
#endif
    const C_CUString plain = GetModuleFolder(0);
    const C_CUString trailing = GetModuleFolder(1);
    EXPECT_EQ(plain, exeFolder) << "case is kept where file names are case-sensitive";
    EXPECT_EQ(trailing, exeFolder + separator);
    EXPECT_EQ(GetModuleFolder(7), exeFolder + separator) << "other values keep the split's folder";
    // Later tests must not see this test's module as the current one.
    kt48::platform::SetCurrentModule(before);
}

} // namespace
