// Folders whose modes forbid entering or reading them (POSIX modes; root is not bound by them).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "cu/filename.h"
#include "cu/folders.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Takes all permissions away from a folder that already holds a file, then checks that testing for
// it, creating below it and searching it each fail, and that the failed search leaves the current
// folder as it was.
TEST(FoldersPosix, UnenterableFolder) {
    kt48::test::TempDir dir;
    const std::string locked = dir.File("locked");
    fs::create_directory(locked);
    const std::string inside = dir.Write("locked/f.bin", "x");
    fs::permissions(locked, fs::perms::none);
    // Where modes do not stop this user, the refusals below would prove nothing.
    if (::access(locked.c_str(), X_OK) == 0) {
        fs::permissions(locked, fs::perms::owner_all);
        GTEST_SKIP() << "folder modes do not bind this user";
    }
    const std::string home = kt48::platform::CurrentFolder();
    EXPECT_FALSE(FolderExists(locked.c_str()));
    EXPECT_EQ(CreateFolderPath((locked + "/sub").c_str()), 0);
    C_CUStringList folders;
    folders.Add((locked + "/").c_str());
    C_CUString out;
    EXPECT_EQ(FindFileInFolders(out, &folders, "f.bin"), 0);
    EXPECT_EQ(kt48::platform::CurrentFolder(), home);
    // Access must come back first, since nothing below the folder can be examined without it.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(locked + "/sub"));
    EXPECT_TRUE(fs::exists(inside));
}

} // namespace
