// AtomicOutput on every backend (this program also runs under Wine): its target holds the old
// content or the whole new one, its temporary name is exclusive and no longer than the target's,
// it renames and removes only its own file, and (POSIX) a stop removes it through the held
// folder even after the folder's path has changed.
#include "common/temp_dir.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace pf = kt48::platform;
using kt48::test::TempDir;

namespace {

void Write(pf::AtomicOutput& out, const std::string& bytes) {
    ASSERT_EQ(out.file().Write(bytes.data(), bytes.size()), std::int64_t(bytes.size()));
}

TEST(AtomicOutput, ReplacesTheTargetWholeOnlyAtTheCommit) {
    TempDir dir;
    const std::string target = dir.Write("user.img", "old");
    pf::AtomicOutput out;
    ASSERT_TRUE(out.Create(target.c_str()));
    EXPECT_EQ(out.tempName(), "user.tmp");
    Write(out, "new image");
    ASSERT_TRUE(out.Finish(16));
    EXPECT_EQ(dir.Read("user.img"), "old"); // written, not yet in place
    ASSERT_EQ(out.Commit(), pf::OutputFailure::None);
    EXPECT_EQ(dir.Read("user.img"), std::string("new image") + std::string(7, '\0'));
    EXPECT_EQ(kt48::test::FolderNames(dir.path()), std::set<std::string>{"user.img"});
}

TEST(AtomicOutput, TakesTheNextNameAndLeavesOthersFilesAlone) {
    TempDir dir;
    dir.Write("user.tmp", "someone's");
    dir.Write("us~1.tmp", "someone else's");
    {
        pf::AtomicOutput out;
        pf::Folder folder;
        ASSERT_TRUE(folder.Open(dir.path().c_str()));
        ASSERT_TRUE(out.Create(folder, "user.img"));
        EXPECT_EQ(out.tempName(), "us~2.tmp");
        EXPECT_EQ(out.TempPath(), dir.File("us~2.tmp"));
        Write(out, "x");
    } // not committed: removed
    EXPECT_EQ(kt48::test::FolderNames(dir.path()), (std::set<std::string>{"user.tmp", "us~1.tmp"}));
    EXPECT_EQ(dir.Read("user.tmp"), "someone's");
}

TEST(AtomicOutput, NeverLongerThanTheTargetsName) {
    TempDir dir;
    const std::string name(120, 'n');
    pf::AtomicOutput out;
    ASSERT_TRUE(out.Create(dir.File(name).c_str()));
    EXPECT_LE(out.tempName().size(), name.size());
    ASSERT_EQ(out.Commit(), pf::OutputFailure::None);
    EXPECT_EQ(kt48::test::FolderNames(dir.path()), std::set<std::string>{name});
}

struct RefusalCase {
    const char* name;
    pf::Replacing replacing;
    bool folderThere; // else a regular file
    pf::OutputFailure expected;
};

class AtomicOutputRefusal : public ::testing::TestWithParam<RefusalCase> {};

// What the target may not be replaced by stays, and so does the finished file, until discarded.
TEST_P(AtomicOutputRefusal, LeavesTheTargetAndThenRemovesItsFile) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string target = dir.File("out.bin");
    if (c.folderThere)
        fs::create_directory(target);
    else
        dir.Write("out.bin", "there before");
    pf::AtomicOutput::Options options;
    options.replacing = c.replacing;
    options.sync = false;
    {
        pf::AtomicOutput out(nullptr, options);
        ASSERT_TRUE(out.Create(target.c_str()));
        Write(out, "new");
        ASSERT_TRUE(out.Finish());
        EXPECT_EQ(out.Check(), c.expected);
        EXPECT_EQ(out.Commit(), c.expected);
        EXPECT_TRUE(fs::exists(out.TempPath()));
    }
    EXPECT_EQ(kt48::test::FolderNames(dir.path()), std::set<std::string>{"out.bin"});
    if (!c.folderThere) {
        EXPECT_EQ(dir.Read("out.bin"), "there before");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicOutputRefusal,
    ::testing::Values(RefusalCase{"FileWhereNothingMayBe", pf::Replacing::Nothing, false,
                                  pf::OutputFailure::TargetTaken},
                      RefusalCase{"FolderWhereAFileMayBe", pf::Replacing::RegularFile, true,
                                  pf::OutputFailure::TargetFolder},
                      RefusalCase{"FolderWhereAnythingButAFolderMayBe", pf::Replacing::AnyButFolder,
                                  true, pf::OutputFailure::TargetFolder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicOutput, ANameThatIsFreeIsTaken) {
    TempDir dir;
    pf::AtomicOutput::Options options;
    options.replacing = pf::Replacing::Nothing;
    pf::AtomicOutput out(nullptr, options);
    ASSERT_TRUE(out.Create(dir.File("new.txt").c_str()));
    Write(out, "text");
    ASSERT_TRUE(out.Finish());
    ASSERT_EQ(out.Commit(), pf::OutputFailure::None);
    EXPECT_EQ(dir.Read("new.txt"), "text");
}

TEST(AtomicOutput, NoFolderNoFile) {
    TempDir dir;
    pf::AtomicOutput out;
    EXPECT_FALSE(out.Create(dir.File("missing/out.bin").c_str()));
    pf::Folder folder;
    EXPECT_FALSE(folder.Open(dir.Write("plain", "").c_str()));
    EXPECT_FALSE(out.Create(dir.File("plain").c_str()) && out.Create(folder, "x"));
}

// Closed for another to open it by its path, the file is still removed, and only it.
TEST(AtomicOutput, AClosedFileIsOpenedByOthersAndStillRemoved) {
    TempDir dir;
    {
        pf::AtomicOutput out;
        ASSERT_TRUE(out.Create(dir.File("loader.bin").c_str()));
        Write(out, "bytes");
        ASSERT_TRUE(out.CloseFile());
        pf::File reader;
        ASSERT_TRUE(reader.Open(out.TempPath().c_str(), pf::OpenMode::Read));
        char buffer[8] = {};
        EXPECT_EQ(reader.Read(buffer, sizeof buffer), 5);
        EXPECT_EQ(out.Commit(), pf::OutputFailure::TempNotOurs); // never committed
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    {
        pf::AtomicOutput out;
        ASSERT_TRUE(out.Create(dir.File("loader.bin").c_str()));
        ASSERT_TRUE(out.CloseFile());
        fs::rename(dir.Write("other", "someone's"), out.TempPath());
    }
    EXPECT_EQ(dir.Read("loader.tmp"), "someone's");
}

#if !defined(_WIN32)

// The held folder, not its path, receives the file: a folder renamed meanwhile keeps its output.
TEST(AtomicOutput, FollowsItsFolderNotThePath) {
    TempDir dir;
    fs::create_directory(dir.File("a"));
    pf::AtomicOutput out;
    ASSERT_TRUE(out.Create(dir.File("a/out.bin").c_str()));
    Write(out, "data");
    fs::rename(dir.File("a"), dir.File("b"));
    fs::create_directory(dir.File("a"));
    ASSERT_EQ(out.Commit(), pf::OutputFailure::None);
    EXPECT_EQ(dir.Read("b/out.bin"), "data");
    EXPECT_TRUE(fs::is_empty(dir.File("a")));
}

// A temporary name that another file took is neither renamed nor removed.
TEST(AtomicOutput, ATakenTemporaryNameIsLeftAlone) {
    TempDir dir;
    const std::string target = dir.Write("out.bin", "old");
    {
        pf::AtomicOutput out;
        ASSERT_TRUE(out.Create(target.c_str()));
        Write(out, "mine");
        fs::rename(dir.Write("other", "theirs"), out.TempPath());
        EXPECT_EQ(out.Commit(), pf::OutputFailure::TempNotOurs);
    }
    EXPECT_EQ(dir.Read("out.bin"), "old");
    EXPECT_EQ(dir.Read("out.tmp"), "theirs");
}

// A link to its file under the temporary name is not its name: neither renamed nor removed.
TEST(AtomicOutput, ALinkToItsFileIsNotItsName) {
    TempDir dir;
    const std::string target = dir.Write("out.bin", "old");
    {
        pf::AtomicOutput out;
        ASSERT_TRUE(out.Create(target.c_str()));
        Write(out, "mine");
        fs::rename(out.TempPath(), dir.File("moved"));
        fs::create_symlink("moved", out.TempPath());
        EXPECT_EQ(out.Commit(), pf::OutputFailure::TempNotOurs);
    }
    EXPECT_EQ(dir.Read("out.bin"), "old");
    EXPECT_TRUE(fs::is_symlink(dir.File("out.tmp")));
    EXPECT_EQ(dir.Read("moved"), "mine");
}

// A link at the target: RegularFile leaves it, AnyButFolder replaces the link, never its file.
TEST(AtomicOutput, ALinkIsReplacedNeverFollowed) {
    TempDir dir;
    const std::string pointed = dir.Write("pointed", "keep");
    fs::create_symlink(pointed, dir.File("out.bin"));
    for (const pf::Replacing replacing :
         {pf::Replacing::RegularFile, pf::Replacing::AnyButFolder}) {
        pf::AtomicOutput::Options options;
        options.replacing = replacing;
        pf::AtomicOutput out(nullptr, options);
        ASSERT_TRUE(out.Create(dir.File("out.bin").c_str()));
        Write(out, "new");
        EXPECT_EQ(out.Commit(), replacing == pf::Replacing::RegularFile
                                    ? pf::OutputFailure::TargetNotFile
                                    : pf::OutputFailure::None);
    }
    EXPECT_FALSE(fs::is_symlink(dir.File("out.bin")));
    EXPECT_EQ(dir.Read("out.bin"), "new");
    EXPECT_EQ(dir.Read("pointed"), "keep");
    EXPECT_EQ(kt48::test::FolderNames(dir.path()), (std::set<std::string>{"out.bin", "pointed"}));
}

// A stop removes the file through the held folder, after the folder's path changed, and ends
// the process with 128 + the signal; a file committed before stays.
TEST(AtomicOutput, AStopRemovesItThroughTheHeldFolder) {
    TempDir dir;
    fs::create_directory(dir.File("a"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pf::InterruptCleanup cleanup(pf::InterruptEnding::Exit);
        pf::AtomicOutput kept(&cleanup, {});
        pf::AtomicOutput stopped(&cleanup, {});
        if (!kept.Create(dir.File("a/kept.bin").c_str()) ||
            kept.Commit() != pf::OutputFailure::None ||
            !stopped.Create(dir.File("a/out.bin").c_str()))
            ::_exit(1);
        std::rename(dir.File("a").c_str(), dir.File("b").c_str());
        ::raise(SIGTERM);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(kt48::test::FolderNames(dir.File("b")), std::set<std::string>{"kept.bin"});
}

#endif

} // namespace
