// Last-write time comparisons on the platform's own file times (no companion library here).
#include "cu/filecompare.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FileCompareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        older = dir.Write("older.bin", "a");
        newer = dir.Write("newer.bin", "b");
        // The hour is set explicitly because two writes in a row can get the same timestamp.
        fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));
        missing = dir.File("missing.bin");
    }
    kt48::test::TempDir dir;
    std::string older, newer, missing;
};

TEST_F(FileCompareTest, IsFileNewer) {
    EXPECT_EQ(IsFileNewer(newer.c_str(), older.c_str()), 1);
    EXPECT_EQ(IsFileNewer(older.c_str(), newer.c_str()), 0);
    EXPECT_EQ(IsFileNewer(newer.c_str(), newer.c_str()), 0) << "equal times";
    // A missing file on the left is not newer than anything, and one on the right loses to a file
    // that exists. The left side decides when both are missing, hence 0.
    EXPECT_EQ(IsFileNewer(missing.c_str(), older.c_str()), 0);
    EXPECT_EQ(IsFileNewer(older.c_str(), missing.c_str()), 1);
    EXPECT_EQ(IsFileNewer(missing.c_str(), missing.c_str()), 0);
}

TEST_F(FileCompareTest, IsAnyFileNewer) {
    C_CUStringList list;
    EXPECT_EQ(IsAnyFileNewer(&list, older.c_str()), 0);
    EXPECT_EQ(IsAnyFileNewer(nullptr, older.c_str()), 0);
    list.Add(missing.c_str());
    list.Add(older.c_str());
    // The missing entry does not end the search with an error, and the file compared with itself
    // has an equal time, which is not newer.
    EXPECT_EQ(IsAnyFileNewer(&list, older.c_str()), 0);
    // One newer entry is enough, even as the last in the list.
    list.Add(newer.c_str());
    EXPECT_EQ(IsAnyFileNewer(&list, older.c_str()), 1);
    EXPECT_EQ(IsAnyFileNewer(&list, newer.c_str()), 0);
    EXPECT_EQ(IsAnyFileNewer(&list, missing.c_str()), 1) << "any readable file beats a missing one";
}

} // namespace
