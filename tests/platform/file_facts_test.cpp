// What an open file is now, looked at through its handle (File::Look), on every backend (this
// program also runs under Wine): the walk's look at opening and the handle's agree, and a new
// modification time shows though the size stays, which is how a build tells an input written in
// place from the one it looked at.
#include "common/temp_dir.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace pf = kt48::platform;
using kt48::test::TempDir;

namespace {

// 2023-11-14 22:13:20 UTC in 100-ns ticks since 1601.
constexpr pf::FileTime kLongAgo = (1700000000ull + 11644473600ull) * 10000000ull;

TEST(FileFacts, TheHandleSeesWhatTheWalkSawThenANewModificationTime) {
    TempDir dir;
    const std::string path = dir.Write("f", "twelve bytes");
    pf::InputWalk walk;
    pf::File file;
    pf::FileFacts opened;
    ASSERT_TRUE(walk.Open(path.c_str(), file, opened));
    pf::FileFacts now;
    ASSERT_TRUE(file.Look(now));
    EXPECT_EQ(now.size, 12);
    EXPECT_EQ(now.size, opened.size);
    EXPECT_EQ(now.identity, opened.identity);
    EXPECT_EQ(now.modified, opened.modified);
    EXPECT_EQ(now.changed, opened.changed);
    EXPECT_NE(now.modified, 0u);

    pf::File writer;
    ASSERT_TRUE(writer.Open(path.c_str(), pf::OpenMode::ReadWrite));
    ASSERT_EQ(writer.WriteAt("T", 1, 0), 1);
    ASSERT_TRUE(writer.SetTimes(nullptr, &kLongAgo));
    writer.Close();
    ASSERT_TRUE(file.Look(now));
    EXPECT_EQ(now.size, 12);
    EXPECT_EQ(now.identity, opened.identity);
    EXPECT_EQ(now.modified, kLongAgo);
}

TEST(FileFacts, AClosedFileIsNotLookedAt) {
    pf::File file;
    pf::FileFacts facts;
    EXPECT_FALSE(file.Look(facts));
}

} // namespace
