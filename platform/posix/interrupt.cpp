// Operating-system layer, POSIX: removal of the files a process made when it is asked to stop
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE), holding those signals, ignoring SIGPIPE, the file-size
// limit and folder writability.
#include "platform/platform.h"

#include <csignal>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt48::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr std::size_t kMaxPaths = 64;
constexpr std::size_t kMaxPathBytes = 1024;

struct Entry {
    int folder; // what path is relative to: a held folder's descriptor, or AT_FDCWD
    char path[kMaxPathBytes];
    FileIdentity identity;
};

// Fixed tables: the handler may use nothing that allocates or locks, only fstatat, unlinkat,
// sigaction, raise and _exit.
Entry g_entries[kMaxPaths];
volatile std::sig_atomic_t g_count = 0;
InterruptEnding g_ending = InterruptEnding::Exit;
bool g_active = false;
bool g_handled[kSignalCount];
struct sigaction g_previous[kSignalCount];

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kSignals)
        sigaddset(&set, s);
    return set;
}

void PutBackHandlers() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_handled[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_handled[i] = false;
    }
}

void OnStop(int signal) {
    for (std::sig_atomic_t i = 0; i < g_count; ++i) {
        struct stat st;
        const Entry& e = g_entries[i];
        if (::fstatat(e.folder, e.path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            std::uint64_t(st.st_dev) == e.identity.volume &&
            std::uint64_t(st.st_ino) == e.identity.file)
            ::unlinkat(e.folder, e.path, 0);
    }
    g_count = 0;
    if (g_ending == InterruptEnding::Exit)
        ::_exit(128 + signal);
    // The signal is blocked while this handler runs: raised again, it reaches the handling put
    // back here as soon as the handler returns.
    PutBackHandlers();
    ::raise(signal);
}

// Keeps the handler out while the table changes.
class TableHeld {
  public:
    TableHeld() {
        const sigset_t held = StopSignals();
        ::pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~TableHeld() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }

  private:
    sigset_t m_before;
};

bool AddEntry(int folder, const char* path, const FileIdentity& identity) {
    if (path == nullptr || std::strlen(path) >= kMaxPathBytes)
        return false;
    TableHeld held;
    if (!g_active || static_cast<std::size_t>(g_count) >= kMaxPaths)
        return false;
    g_entries[g_count].folder = folder;
    std::strcpy(g_entries[g_count].path, path);
    g_entries[g_count].identity = identity;
    g_count = g_count + 1;
    return true;
}

} // namespace

InterruptCleanup::InterruptCleanup(InterruptEnding ending) {
    TableHeld held;
    g_count = 0;
    g_ending = ending;
    g_active = true;
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction before {};
        // A signal the process ignores (nohup, a shell's background job) stays ignored.
        if (::sigaction(kSignals[i], nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        g_handled[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
    }
}

InterruptCleanup::~InterruptCleanup() {
    TableHeld held;
    g_count = 0;
    g_active = false;
    PutBackHandlers();
}

namespace {

bool AddOpenFile(const File& file, int folder, const char* path) {
    struct stat st;
    if (!file.IsOpen() || ::fstat(file.native(), &st) != 0)
        return false;
    return AddEntry(folder, path, {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
}

void ForgetEntry(int folder, const char* path) {
    if (path == nullptr)
        return;
    TableHeld held;
    std::sig_atomic_t kept = 0;
    for (std::sig_atomic_t i = 0; i < g_count; ++i)
        if (g_entries[i].folder != folder || std::strcmp(g_entries[i].path, path) != 0)
            g_entries[kept++] = g_entries[i];
    g_count = kept;
}

} // namespace

bool InterruptCleanup::Add(const File& file, const char* path) {
    return AddOpenFile(file, AT_FDCWD, path);
}

bool InterruptCleanup::Add(const char* path, const FileIdentity& identity) {
    return AddEntry(AT_FDCWD, path, identity);
}

bool InterruptCleanup::Add(const File& file, const Folder& folder, const char* name) {
    return folder.IsOpen() && AddOpenFile(file, folder.native(), name);
}

bool InterruptCleanup::Add(const Folder& folder, const char* name, const FileIdentity& identity) {
    return folder.IsOpen() && AddEntry(folder.native(), name, identity);
}

void InterruptCleanup::Forget(const char* path) {
    ForgetEntry(AT_FDCWD, path);
}

void InterruptCleanup::Forget(const Folder& folder, const char* name) {
    ForgetEntry(folder.native(), name);
}

StopSignalsHeld::StopSignalsHeld() {
    static_assert(sizeof(sigset_t) <= sizeof m_before, "room for the signal mask");
    const sigset_t held = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(m_before));
}

StopSignalsHeld::~StopSignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(m_before), nullptr);
}

void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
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
