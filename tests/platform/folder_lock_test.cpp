// The lock between processes on a held folder, on every backend (the windows preset runs it
// under Wine): a second holder is refused while the first holds it and told who that is, takes
// it once the first lets go, and nothing stays in the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/temp_dir.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <process.h>
#define KT48_PID() std::uint32_t(_getpid())
#else
#include <unistd.h>
#define KT48_PID() std::uint32_t(::getpid())
#endif

namespace fs = std::filesystem;
using kt48::platform::FolderLock;

namespace {

TEST(FolderLock, OneHolderAtATimeAndNothingLeft) {
    kt48::test::TempDir dir;
    kt48::platform::Folder folder;
    ASSERT_TRUE(folder.Open(dir.path().c_str()));
    FolderLock first, second;
    std::uint32_t holder = 1;
    ASSERT_EQ(FolderLock::Result::Locked, first.Take(folder, false, holder));
    EXPECT_EQ(0u, holder);
    // Locks belong to the open folder, so that a second one of this process is refused too.
    EXPECT_EQ(FolderLock::Result::Busy, second.Take(folder, false, holder));
    EXPECT_EQ(KT48_PID(), holder) << "the holder is named";
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    EXPECT_EQ(FolderLock::Result::Locked, second.Take(folder, false, holder));
    second.Release();
    EXPECT_TRUE(fs::is_empty(fs::path(dir.path()))) << "the lock leaves nothing behind";
}

} // namespace
