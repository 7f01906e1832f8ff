// kt48pack build's progress line on a terminal (a pseudo-terminal of a set width): it is fitted
// to the width keeping its figures, follows a resize, and is cleared at the end, so no wrapped
// line stays behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// What a slow stand-in build draws on a terminal of `columns` columns, resized to `resizeTo`
// columns once the first progress line is on it (0: never). The lines drawn before and after.
struct Drawn {
    std::vector<std::string> before, after;
    std::string all;
};

Drawn DrawOnTerminal(unsigned short columns, unsigned short resizeTo) {
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    fs::create_directories(d / "tree");
    kt48::test::WriteAll(d / "tree" / "data.bin", std::string(1 << 20, 'd'));
    const std::string log = "KT48_FAKE_LOG=" + (d / "calls.log").string();
    std::vector<std::string> argv = {KT48PACK_EXE, "build", "--module",     KT48_FAKE_PACKER,
                                     "--total",    "8M",    "--user-image", "u.img",
                                     "--user-dir", "tree",  "--compact"};
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (::chdir(d.c_str()) != 0)
            ::_exit(126);
        ::putenv(const_cast<char*>("KT48_FAKE_SLOW_BUILD=1"));
        ::putenv(const_cast<char*>(log.c_str()));
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    Drawn drawn;
    EXPECT_GT(pid, 0) << "forkpty failed";
    if (pid <= 0)
        return drawn;
    bool resized = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // the child has gone: the terminal hangs up
            drawn.all.append(buffer, size_t(n));
        }
        if (resizeTo != 0 && !resized &&
            drawn.all.find("\r\033[Kkt48pack: ") != std::string::npos) {
            size.ws_col = resizeTo;
            ::ioctl(master, TIOCSWINSZ, &size); // the terminal sends SIGWINCH to the build
            drawn.all += '\x01';                // where the resize came, for the split below
            resized = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the build did not end";
            ::kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A progress line is what follows "\r\033[K" up to the next "\r".
    const std::string clear = "\r\033[K";
    bool after = false;
    for (size_t at = drawn.all.find(clear); at != std::string::npos;
         at = drawn.all.find(clear, at + 1)) {
        const size_t start = at + clear.size();
        const size_t end = drawn.all.find('\r', start);
        std::string line = drawn.all.substr(start, end - start);
        after = after || drawn.all.find('\x01') < at;
        if (line.find('\x01') != std::string::npos)
            line.erase(line.find('\x01'), 1);
        // A narrow line may have lost every word but its figures.
        if (!line.empty() && line.find("error") == std::string::npos &&
            line.find('%') != std::string::npos)
            (after ? drawn.after : drawn.before).push_back(line);
    }
    return drawn;
}

TEST(Progress, IsCutToANarrowTerminalAndClearedAtTheEnd) {
    const Drawn drawn = DrawOnTerminal(30, 0);
    ASSERT_FALSE(drawn.before.empty()) << "no progress line was drawn: " << drawn.all;
    for (const std::string& line : drawn.before) {
        EXPECT_LT(line.size(), 30u) << "'" << line << "' wraps on 30 columns";
        EXPECT_NE(std::string::npos, line.find("/16 ")) << "'" << line << "' lost the file count";
    }
    // The last line drawn is cleared before anything else is written.
    const size_t last = drawn.all.rfind(drawn.before.back());
    EXPECT_NE(std::string::npos, drawn.all.find("\r\033[K", last)) << drawn.all;
}

TEST(Progress, FollowsAResize) {
    const Drawn drawn = DrawOnTerminal(80, 30);
    ASSERT_FALSE(drawn.before.empty()) << drawn.all;
    EXPECT_GE(drawn.before.front().size(), 30u) << "the wide line is not cut: " << drawn.all;
    ASSERT_FALSE(drawn.after.empty()) << "no line after the resize: " << drawn.all;
    for (const std::string& line : drawn.after)
        EXPECT_LT(line.size(), 30u) << "'" << line << "' after the resize to 30 columns";
}

} // namespace
