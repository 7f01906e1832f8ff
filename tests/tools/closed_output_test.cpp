// kt48pack with a standard output whose reader is gone (a pipeline's reader that ended): the
// build's report, and inspect's, check's and diff's, fail with a message and status 1 instead of
// the process dying by SIGPIPE (status 141), and the images are in place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

struct Ended {
    bool bySignal = false;
    int status = -1; // the exit status, or the signal
    std::string err;
};

// kt48pack in cwd, its standard output a pipe nobody reads any more, SIGPIPE at its default.
Ended RunIntoClosedPipe(const std::vector<std::string>& args, const fs::path& cwd) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    ::close(out[0]);
    std::vector<std::string> argv = {KT48PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    for (std::string& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(cwd.c_str()) == 0)
            ::execv(argp[0], argp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Ended ended;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        ended.err.append(buffer, size_t(n));
    ::close(err[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    ended.bySignal = WIFSIGNALED(raw);
    ended.status = ended.bySignal ? WTERMSIG(raw) : WEXITSTATUS(raw);
    return ended;
}

TEST(ClosedOutput, FailsTheReportNotTheProcess) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    kt48::test::WriteAll(d / "tree" / "a.txt", "a");
    const std::vector<std::string> build = {"build",      "--total",       "8M",
                                            "--user-dir", "tree",          "--user-image",
                                            "u.img",      "--user-folder", "docs"};
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--dry-run"}, {"--json"}}) {
        std::vector<std::string> args = build;
        args.insert(args.end(), extra.begin(), extra.end());
        const Ended r = RunIntoClosedPipe(args, d);
        const std::string shown = extra.empty() ? "build" : extra[0];
        EXPECT_FALSE(r.bySignal) << shown << ": ended by signal " << r.status;
        EXPECT_EQ(1, r.status) << shown << ": " << r.err;
        EXPECT_EQ("kt48pack: error: cannot write the standard output: Broken pipe\n", r.err)
            << shown;
    }
    EXPECT_EQ(8u << 20, fs::file_size(d / "u.img"));
    // The commands that only read report the same way.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"inspect", "u.img"},
                                                 {"check", "u.img"},
                                                 {"diff", "u.img", "u.img"}}) {
        const Ended r = RunIntoClosedPipe(args, d);
        EXPECT_FALSE(r.bySignal) << args[0] << ": ended by signal " << r.status;
        EXPECT_EQ(1, r.status) << args[0] << ": " << r.err;
        EXPECT_EQ("kt48pack: error: cannot write the standard output: Broken pipe\n", r.err)
            << args[0];
    }
}

} // namespace
