// How kt48pack build syncs its images, traced with strace: a synced pair syncs the system image
// while the user image is built and both before the first rename; --no-sync (project key
// sync = no) makes no sync call of any kind, gives the same image bytes as a synced build, and
// is still atomic against a stop or a kill.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "paused_build.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::WriteAll;

namespace {

const char kSyncCalls[] = "fsync,fdatasync,syncfs,sync_file_range";

// A pair build, the user image past the 4 MiB after which a synced build starts write-back.
void MakeInputs(const fs::path& d) {
    fs::create_directories(d / "tree" / "docs");
    fs::create_directories(d / "stree");
    fs::create_directories(d / "out");
    std::string big(6u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 / 7);
    WriteAll(d / "tree" / "big.bin", big);
    WriteAll(d / "tree" / "docs" / "a.txt", "a");
    WriteAll(d / "stree" / "boot.cfg", "boot");
}

std::vector<std::string> PairArgs() {
    return {"--total",      "16M",       "--system",     "4M",    "--user-dir",     "tree",
            "--user-image", "out/u.img", "--system-dir", "stree", "--system-image", "out/s.img"};
}

// The lines of an strace log that record one of the sync calls.
int SyncCallsIn(const std::string& log) {
    std::istringstream lines(log);
    int calls = 0;
    for (std::string line; std::getline(lines, line);)
        for (const char* call : {"fsync(", "fdatasync(", "syncfs(", "sync_file_range("})
            if (line.find(call) != std::string::npos)
                ++calls;
    return calls;
}

bool StraceWorks(const fs::path& d) {
    return kt48::test::RunProgram("strace", {"-f", "-o", (d / "probe").string(), "true"},
                                  d.string())
               .status == 0;
}

// LeakSanitizer cannot work under ptrace: the sanitized build checks no leaks when traced.
std::vector<std::string> TracedEnv(std::vector<std::string> env) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0");
    return env;
}

struct SyncCase {
    const char* name;
    std::vector<std::string> extra; // after the pair's options
    const char* project;            // the [image] section's sync line, or null for no project
    bool syncs;
};

void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class NoSync : public ::testing::TestWithParam<SyncCase> {};

// Each way of asking is traced and its images compared with those of a plain synced build.
TEST_P(NoSync, DropsEverySyncCallAndNoByte) {
    const SyncCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    if (!StraceWorks(d))
        GTEST_SKIP() << "strace cannot trace here";
    MakeInputs(d);
    const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=1700000000"};
    std::vector<std::string> synced = PairArgs();
    synced.insert(synced.begin(), "build");
    ASSERT_EQ(0, kt48::test::RunKt48pack(synced, d.string(), env).status);
    fs::rename(d / "out" / "u.img", d / "u.synced");
    fs::rename(d / "out" / "s.img", d / "s.synced");

    std::vector<std::string> args = {
        "-f",         "-e",   std::string("trace=") + kSyncCalls, "-o", (d / "trace").string(),
        KT48PACK_EXE, "build"};
    if (c.project != nullptr) {
        WriteAll(d / "p.ini", std::string("[image]\n") + c.project + "\n");
        args.insert(args.end(), {"--project", "p.ini"});
    }
    const std::vector<std::string> pair = PairArgs();
    args.insert(args.end(), pair.begin(), pair.end());
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = kt48::test::RunProgram("strace", args, d.string(), TracedEnv(env));
    ASSERT_EQ(0, r.status) << r.err;
    const int calls = SyncCallsIn(ReadAll(d / "trace"));
    if (c.syncs) {
        EXPECT_GT(calls, 0);
    } else {
        EXPECT_EQ(0, calls) << ReadAll(d / "trace");
    }
    for (const char* image : {"u", "s"})
        EXPECT_EQ(0,
                  kt48::test::Shell("cmp " + kt48::test::Quote((d / image).string() + ".synced") +
                                    " " + kt48::test::Quote((d / "out" / image).string() + ".img")))
            << image << ".img differs from the synced build's";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, NoSync,
    ::testing::Values(SyncCase{"Default", {}, nullptr, true},
                      SyncCase{"Option", {"--no-sync"}, nullptr, false},
                      SyncCase{"ProjectNo", {}, "sync = no", false},
                      SyncCase{"ProjectYes", {}, "sync = yes", true},
                      SyncCase{"OptionOverProjectYes", {"--no-sync"}, "sync = yes", false}),
    kt48::test::CaseName());

TEST(NoSyncProject, OtherValueIsAUsageErrorNamingTheLine) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeInputs(d);
    WriteAll(d / "p.ini", "[image]\nsync = maybe\n");
    std::vector<std::string> args = PairArgs();
    args.insert(args.begin(), {"build", "--project", "p.ini"});
    const auto r = kt48::test::RunKt48pack(args, d.string());
    EXPECT_EQ(2, r.status);
    EXPECT_NE(r.err.find("[image] sync"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'maybe' is not one of yes, no"), std::string::npos) << r.err;
    EXPECT_EQ(kt48::test::FolderNames(d / "out"), std::set<std::string>{});
}

// The line index of the first line of the log holding text after line from, or -1.
int LineWith(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST(SyncedPair, SyncsTheSystemImageBehindTheUserImageAndBothBeforeTheFirstRename) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    if (!StraceWorks(d))
        GTEST_SKIP() << "strace cannot trace here";
    MakeInputs(d);
    std::vector<std::string> args = {"-f",
                                     "-y",
                                     "-e",
                                     "trace=openat,fsync,fdatasync,renameat,"
                                     "renameat2,rename",
                                     "-o",
                                     (d / "trace").string(),
                                     KT48PACK_EXE,
                                     "build"};
    const std::vector<std::string> pair = PairArgs();
    args.insert(args.end(), pair.begin(), pair.end());
    const auto r = kt48::test::RunProgram("strace", args, d.string(), TracedEnv({}));
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines;
    std::istringstream log(ReadAll(d / "trace"));
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // An fsync line ends its file's name with ">)", its creation with the O_CREAT flags.
    const int userCreated = LineWith(lines, "\"u.tmp\", O_RDWR|O_CREAT");
    const int systemSynced = LineWith(lines, "out/s.tmp>)");
    const int userSynced = LineWith(lines, "out/u.tmp>)");
    const int firstRename = LineWith(lines, "rename");
    ASSERT_GE(userCreated, 0) << ReadAll(d / "trace");
    ASSERT_GE(firstRename, 0) << ReadAll(d / "trace");
    EXPECT_GT(systemSynced, userCreated) << ReadAll(d / "trace");
    EXPECT_GT(userSynced, userCreated);
    EXPECT_LT(systemSynced, firstRename);
    EXPECT_LT(userSynced, firstRename);
}

struct StopCase {
    const char* name;
    const char* moment;
    int signal;
    bool cleansUp; // the signal can be caught
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedNoSyncBuild : public ::testing::TestWithParam<StopCase> {};

// Without syncs the pair is still renamed only when both are whole: a stop before the renames
// (the renames themselves hold the stop signals) or a kill at them leaves both old images.
TEST_P(StoppedNoSyncBuild, LeavesTheOldImages) {
    const StopCase& c = GetParam();
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    MakeInputs(d);
    WriteAll(d / "out" / "u.img", "old user");
    WriteAll(d / "out" / "s.img", "old system");
    std::vector<std::string> args = PairArgs();
    args.push_back("--no-sync");
    kt48::test::PausedBuild build(args, d, d / "pause", c.moment);
    ASSERT_TRUE(build.Reached());
    build.Signal(c.signal);
    EXPECT_EQ(128 + c.signal, build.Finish().status);
    // Compared as truths: a new image would flood the log.
    EXPECT_TRUE(ReadAll(d / "out" / "u.img") == "old user");
    EXPECT_TRUE(ReadAll(d / "out" / "s.img") == "old system");
    if (c.cleansUp) {
        EXPECT_EQ(kt48::test::FolderNames(d / "out"), (std::set<std::string>{"s.img", "u.img"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StoppedNoSyncBuild,
    ::testing::Values(StopCase{"UserExtendTerm", "user-extend", SIGTERM, true},
                      StopCase{"UserFileInt", "user-file-1", SIGINT, true},
                      StopCase{"SystemExtendHup", "system-extend", SIGHUP, true},
                      StopCase{"SystemRenameKill", "system-rename", SIGKILL, false}),
    kt48::test::CaseName());

} // namespace
