// Builds of one image pair take turns: a build that finds another writing into its image folders
// waits for it to end (or with --no-wait fails naming it), so that the pair holds the images of
// one build; and a build removes the temporary images a killed build left, and nothing else.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "paused_build.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::WriteAll;

namespace {

std::vector<std::string> PairBuild(const std::string& label) {
    return {"--total",        "12M",  "--system",       "4",           "--system-dir", "tree/s",
            "--user-dir",     "tree", "--system-image", "out/sys.img", "--user-image", "out/u.img",
            "--system-label", label,  "--user-label",   label};
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The label a build gave an image, as its boot sector holds it (padded to 11 characters).
bool Labelled(const fs::path& image, const std::string& label) {
    return ReadAll(image).find(label + std::string(11 - label.size(), ' ')) != std::string::npos;
}

void MakeTree(const fs::path& d) {
    fs::create_directories(d / "tree" / "s");
    fs::create_directories(d / "out");
    WriteAll(d / "tree" / "a.txt", "a");
    WriteAll(d / "tree" / "s" / "zz.txt", std::string(5000, 'z'));
}

TEST(OutputLock, OverlappingBuildsOfOnePairTakeTurns) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeTree(d);
    // First stopped inside the plug-in, its system image written, its user image not yet.
    kt48::test::PausedBuild first(PairBuild("FIRST"), d, d / "pause-first", "user-extend");
    ASSERT_TRUE(first.Reached()) << first.Finish().err;

    const auto refused = RunKt48pack(
        [] {
            std::vector<std::string> args = {"build", "--no-wait"};
            for (const std::string& a : PairBuild("REFUSED"))
                args.push_back(a);
            return args;
        }(),
        d.string());
    EXPECT_EQ(1, refused.status) << refused.err;
    EXPECT_NE(std::string::npos,
              refused.err.find("kt48pack: error: another build of 'out/sys.img' is running (pid "))
        << refused.err;

    // Second finds the folder held and waits for the lock (let go from its pause point).
    kt48::test::PausedBuild second(PairBuild("SECOND"), d, d / "pause-second", "output-lock-wait");
    ASSERT_TRUE(second.Reached()) << second.Finish().err;
    WriteAll(d / "pause-second" / "output-lock-wait.go", "");
    const auto firstEnd = first.Finish();
    EXPECT_EQ(0, firstEnd.status) << firstEnd.err;
    const auto secondEnd = second.Finish();
    EXPECT_EQ(0, secondEnd.status) << secondEnd.err;

    // Both images are the second build's, whole; no lock file or temporary file stays.
    EXPECT_TRUE(Labelled(d / "out" / "sys.img", "SECOND"));
    EXPECT_TRUE(Labelled(d / "out" / "u.img", "SECOND"));
    EXPECT_FALSE(Labelled(d / "out" / "sys.img", "FIRST"));
    EXPECT_EQ((std::set<std::string>{"sys.img", "u.img"}), Names(d / "out"));
}

TEST(OutputLock, ABuildRemovesWhatAKilledBuildLeft) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeTree(d);
    WriteAll(d / "out" / "u.tmp", "someone else's"); // the user image's first temporary name
    kt48::test::PausedBuild killed(PairBuild("KILLED"), d, d / "pause", "user-extend");
    ASSERT_TRUE(killed.Reached()) << killed.Finish().err;
    killed.Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, killed.Finish().status);
    const std::set<std::string> left = Names(d / "out");
    ASSERT_GT(left.size(), 1u) << "the killed build left its temporary images";

    const auto next = RunKt48pack(
        [] {
            std::vector<std::string> args = {"build"};
            for (const std::string& a : PairBuild("NEXT"))
                args.push_back(a);
            return args;
        }(),
        d.string());
    EXPECT_EQ(0, next.status) << next.err;
    EXPECT_EQ((std::set<std::string>{"sys.img", "u.img", "u.tmp"}), Names(d / "out"));
    EXPECT_EQ("someone else's", ReadAll(d / "out" / "u.tmp"));
    EXPECT_TRUE(Labelled(d / "out" / "u.img", "NEXT"));
}

} // namespace
