// Operating-system layer, POSIX: removal of registered files on SIGINT, SIGTERM and SIGHUP, the
// file-size limit and folder writability.
#include "platform/platform.h"

#include <csignal>
#include <cstdint>
#include <cstring>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kt48::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kMaxPaths = 64;
constexpr std::size_t kMaxPathBytes = 1024;

// Fixed tables: the handler may use nothing that allocates or locks, only unlink and _exit.
char g_paths[kMaxPaths][kMaxPathBytes];
volatile std::sig_atomic_t g_count = 0;
bool g_installed = false;
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void OnStop(int signal) {
    for (std::sig_atomic_t i = 0; i < g_count; ++i)
        ::unlink(g_paths[i]);
    ::_exit(128 + signal);
}

// Keeps the handler out while the table changes.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : kSignals)
            sigaddset(&held, s);
        ::pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }

  private:
    sigset_t m_before;
};

} // namespace

bool RemoveOnInterrupt(const char* path) {
    if (path == nullptr || std::strlen(path) >= kMaxPathBytes)
        return false;
    SignalsHeld held;
    if (static_cast<std::size_t>(g_count) >= kMaxPaths)
        return false;
    std::strcpy(g_paths[g_count], path);
    g_count = g_count + 1;
    if (!g_installed) {
        struct sigaction action {};
        action.sa_handler = OnStop;
        sigfillset(&action.sa_mask);
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            ::sigaction(kSignals[i], &action, &g_previous[i]);
        g_installed = true;
    }
    return true;
}

void ClearRemoveOnInterrupt() {
    SignalsHeld held;
    g_count = 0;
    if (g_installed) {
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed = false;
    }
}

std::uint64_t FileSizeLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

bool FolderIsWritable(const char* folder) {
    return folder != nullptr && ::access(folder, W_OK | X_OK) == 0;
}

} // namespace kt48::platform
