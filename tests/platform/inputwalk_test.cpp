// The POSIX backend's walk from folder handles, its renames and removals through the handle, and
// the clean-up of a stopped process: no link is followed, a swapped name is never the one
// renamed or removed, and a stop removes only the files the process made.
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace pf = kt48::platform;
using kt48::test::TempDir;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pf::FileIdentity IdentityOf(const std::string& path) {
    pf::FileIdentity id;
    EXPECT_TRUE(pf::IdentifyEntry(path.c_str(), id)) << path;
    return id;
}

// A tree for the walk: d/a/f (a file), d/a/link-to-f, d/a/fifo, d/via -> a (a folder link).
struct WalkTree {
    TempDir dir;
    std::string d = dir.path();
    WalkTree() {
        fs::create_directories(d + "/a/sub");
        std::ofstream(d + "/a/f") << "file bytes";
        fs::create_symlink("f", d + "/a/link-to-f");
        fs::create_directory_symlink("a", d + "/via");
        EXPECT_EQ(::mkfifo((d + "/a/fifo").c_str(), 0600), 0);
    }
};

struct WalkCase {
    const char* name;
    const char* path; // below the tree
    bool opens;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkOpens : public testing::TestWithParam<WalkCase> {};

TEST_P(WalkOpens, OnlyRegularFilesReachedWithoutLinks) {
    const WalkCase& c = GetParam();
    WalkTree t;
    const std::string path = t.d + "/" + c.path;
    pf::InputWalk walk;
    pf::File file;
    pf::FileFacts facts;
    EXPECT_EQ(walk.Open(path.c_str(), file, facts), c.opens);
    pf::FileFacts looked;
    EXPECT_EQ(walk.Look(path.c_str(), looked), c.opens);
    if (c.opens) {
        EXPECT_EQ(facts.size, 10);
        EXPECT_EQ(facts.identity, IdentityOf(path));
        EXPECT_EQ(looked.identity, facts.identity);
        EXPECT_TRUE(looked.readable);
        char bytes[16] = {};
        EXPECT_EQ(file.Read(bytes, sizeof bytes), 10);
        EXPECT_STREQ(bytes, "file bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WalkOpens,
                         testing::Values(WalkCase{"PlainFile", "a/f", true},
                                         WalkCase{"DotsAreWalked", "a/./sub/../f", true},
                                         WalkCase{"LinkToTheFile", "a/link-to-f", false},
                                         WalkCase{"FolderLinkOnTheWay", "via/f", false},
                                         WalkCase{"FifoDoesNotHang", "a/fifo", false},
                                         WalkCase{"Folder", "a/sub", false},
                                         WalkCase{"Missing", "a/none", false},
                                         WalkCase{"FileAsFolder", "a/f/x", false}),
                         kt48::test::CaseName());

// The held folder is the one the walk reached: a folder swapped in under the same name after
// that is not walked, until the walk lets go.
TEST(InputWalk, HeldFolderIsNotSwappedUnderIt) {
    WalkTree t;
    pf::InputWalk walk;
    pf::File file;
    pf::FileFacts first, second;
    const std::string path = t.d + "/a/f";
    ASSERT_TRUE(walk.Open(path.c_str(), file, first));
    fs::rename(t.d + "/a", t.d + "/a.moved");
    fs::create_directory(t.d + "/a");
    std::ofstream(t.d + "/a/f") << "an impostor";
    ASSERT_TRUE(walk.Look(path.c_str(), second));
    EXPECT_EQ(second.identity, first.identity) << "still the file of the folder reached";
    walk.Release();
    ASSERT_TRUE(walk.Look(path.c_str(), second));
    EXPECT_NE(second.identity, first.identity);
    EXPECT_EQ(second.size, 11);
}

TEST(InputWalk, UnreadableFileIsLookedAtButNotReadable) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    WalkTree t;
    ::chmod((t.d + "/a/f").c_str(), 0);
    pf::InputWalk walk;
    pf::FileFacts facts;
    ASSERT_TRUE(walk.Look((t.d + "/a/f").c_str(), facts));
    EXPECT_FALSE(facts.readable);
    pf::File file;
    EXPECT_FALSE(walk.Open((t.d + "/a/f").c_str(), file, facts));
}

// ---------------------------------------------------------------------------------------------
// Exclusive creation (AtomicOutput renames and removes only its own file:
// atomic_output_test.cpp).

TEST(OutputFile, CreateNewNeverFollowsALink) {
    TempDir dir;
    std::ofstream(dir.File("victim")) << "keep";
    fs::create_symlink("victim", dir.File("u.tmp"));
    fs::create_symlink("nowhere", dir.File("dangling.tmp"));
    pf::File file;
    EXPECT_FALSE(file.Open(dir.File("u.tmp").c_str(), pf::OpenMode::CreateNew));
    EXPECT_FALSE(file.Open(dir.File("dangling.tmp").c_str(), pf::OpenMode::CreateNew));
    EXPECT_FALSE(fs::exists(dir.File("nowhere")));
    EXPECT_EQ(ReadAll(dir.File("victim")), "keep");
}

// ---------------------------------------------------------------------------------------------
// A stopped process: the clean-up runs in a child, which stops itself.

struct StopCase {
    const char* name;
    pf::InterruptEnding ending;
    bool swapName; // the name is taken over by another file before the stop
    bool held;     // the stop comes while StopSignalsHeld lives (the file is renamed meanwhile)
    int status;    // the child's: 128 + SIGTERM, or 7 from a host handler it passes on to
    bool removed;  // the file made is gone
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedProcess : public testing::TestWithParam<StopCase> {};

void HostHandler(int) {
    ::_exit(7);
}

TEST_P(StoppedProcess, RemovesOnlyWhatItMade) {
    const StopCase& c = GetParam();
    TempDir dir;
    const std::string made = dir.File("made.tmp"), kept = dir.File("kept.img");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (c.ending == pf::InterruptEnding::PassOn)
            ::signal(SIGTERM, HostHandler);
        pf::InterruptCleanup cleanup(c.ending);
        pf::File file;
        if (!file.Open(made.c_str(), pf::OpenMode::CreateNew) || !cleanup.Add(file, made.c_str()))
            ::_exit(99);
        if (c.swapName) {
            ::rename(made.c_str(), (made + ".moved").c_str());
            std::ofstream(made) << "someone else's";
        }
        if (c.held) {
            pf::StopSignalsHeld held;
            ::raise(SIGTERM); // waits for the end of the hold
            cleanup.Forget(made.c_str());
            ::rename(made.c_str(), kept.c_str());
        }
        ::raise(SIGTERM);
        ::_exit(98);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(fs::exists(made), !c.removed);
    if (c.swapName) {
        EXPECT_EQ(ReadAll(made), "someone else's");
    }
    if (c.held) {
        EXPECT_TRUE(fs::exists(kept)) << "renamed before the stop was handled";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedProcess,
    testing::Values(
        StopCase{"Exit", pf::InterruptEnding::Exit, false, false, 128 + SIGTERM, true},
        StopCase{"PassOnToTheHost", pf::InterruptEnding::PassOn, false, false, 7, true},
        StopCase{"SwappedNameIsKept", pf::InterruptEnding::Exit, true, false, 128 + SIGTERM, false},
        StopCase{"HeldUntilRenamed", pf::InterruptEnding::Exit, false, true, 128 + SIGTERM, true}),
    kt48::test::CaseName());

// A signal the process ignores stays ignored (a build run under nohup).
TEST(StoppedProcess, AnIgnoredSignalStaysIgnored) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGHUP, SIG_IGN);
        pf::InterruptCleanup cleanup(pf::InterruptEnding::Exit);
        ::raise(SIGHUP);
        ::_exit(0);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
}

} // namespace
