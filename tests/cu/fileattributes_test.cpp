// Tests of file lengths and file times on the platform's path (no companion library).
#include "common/file_times.h"
#include "common/temp_dir.h"
#include "cu/fileattributes.h"
#include "cu/lifetime.h"

#include <gtest/gtest.h>

using kt48::test::TempDir;

namespace {

// A missing file, a folder and a null path all give -1, which leaves 0 to mean a file that exists
// and holds nothing.
TEST(FileAttributes, Lengths) {
    TempDir dir;
    EXPECT_EQ(GetFileLength(dir.Write("empty", "").c_str()), 0);
    EXPECT_EQ(GetFileLength(dir.Write("five", "12345").c_str()), 5);
    EXPECT_EQ(GetFileLength(dir.File("missing").c_str()), -1);
    EXPECT_EQ(GetFileLength(dir.path().c_str()), -1) << "a folder has no length";
    EXPECT_EQ(GetFileLength(nullptr), -1);
}

TEST(FileAttributes, LengthsThatDoNotFitThirtyTwoBits) {
    TempDir dir;
    const std::string huge = dir.File("huge");
    {
        // The inner scope ends the file object's life before the length is asked for by path.
        kt48::platform::File file;
        ASSERT_TRUE(file.Open(huge.c_str(), kt48::platform::OpenMode::CreateAlways));
        // 4 GiB + 16 bytes (sparse): the low 32 bits alone would read as 16.
        ASSERT_TRUE(file.Resize((std::int64_t{1} << 32) + 16));
    }
    // 4294967312 does not fit a signed 32-bit result, so the expected answer is the failure value
    // and not a cut-off number.
    EXPECT_EQ(GetFileLength(huge.c_str()), -1);
}

TEST(FileAttributes, Times) {
    TempDir dir;
    const std::string path = dir.Write("t", "x");
    ASSERT_TRUE(kt48::test::SetFileTimes(path, {1600000000, 0}, {1700000000, 0}));
    // With no output wanted, the result alone tells whether the times can be read.
    EXPECT_EQ(ReadFileTimes(path.c_str(), nullptr, nullptr, nullptr), 1);
    kt48::platform::FileTime write = 0;
    EXPECT_EQ(ReadFileTimes(path.c_str(), nullptr, nullptr, &write), 1);
    // File times count 100 ns steps from 1601, and 11644473600 is the number of seconds from then
    // to 1970: (1700000000 + 11644473600) * 10000000 = 133444736000000000.
    EXPECT_EQ(write, (1700000000ull + 11644473600ull) * 10000000ull);
    EXPECT_EQ(ReadFileTimes(dir.File("missing").c_str(), nullptr, nullptr, &write), 0);
}

TEST(FileAttributes, ProgramWideObjectLifetime) {
    // This holds only if no earlier test in the same program has left a module attached.
    ASSERT_EQ(ProgramFileAttributes(), nullptr) << "created only when a module attaches";
    const kt48::platform::ModuleHandle before = kt48::platform::CurrentModule();
    static const int marker = 0;
    CuAttachModule(&marker);
    ASSERT_NE(ProgramFileAttributes(), nullptr);
    EXPECT_EQ(kt48::platform::CurrentModule(), &marker);
    EXPECT_EQ(ProgramFileAttributes()->Library(), nullptr) << "no companion library here";
    TempDir dir;
    EXPECT_EQ(GetFileLength(dir.Write("three", "abc").c_str()), 3);
    CuDetachModule();
    EXPECT_EQ(ProgramFileAttributes(), nullptr);
    // The current module is program-wide state, so it is put back for the tests that follow.
    kt48::platform::SetCurrentModule(before);
}

} // namespace
