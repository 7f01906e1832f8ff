// Operating-system layer, Win32 backend: removal of registered files when the console asks the
// process to stop, the file-size limit and folder writability.
#include "platform/win32/win32.h"

#include <cstring>

namespace kt48::platform {

namespace {

constexpr std::size_t kMaxPaths = 64;
constexpr std::size_t kMaxPathBytes = 1024;
// The largest handle value searched for open files to close before their removal.
constexpr ULONG_PTR kLastHandle = 0x10000;

char g_paths[kMaxPaths][kMaxPathBytes];
volatile LONG g_count = 0;
bool g_installed = false;
bool g_lockReady = false;      // the lock lives on, a handler may still be running after removal
HANDLE g_mainThread = nullptr; // the thread that registered, stopped before files go
CRITICAL_SECTION g_lock;

bool SameFileInfo(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// A file that this process still writes cannot be deleted (its handle does not share delete
// access), so every handle of the process that refers to it is closed first; the thread that
// wrote through it is stopped and never runs again.
void CloseHandlesTo(const char* path) {
    const HANDLE probe =
        ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION target{};
    const bool known = ::GetFileInformationByHandle(probe, &target) != FALSE;
    ::CloseHandle(probe);
    if (!known)
        return;
    for (ULONG_PTR value = 4; value <= kLastHandle; value += 4) {
        const HANDLE h = reinterpret_cast<HANDLE>(value);
        if (h == g_mainThread || ::GetFileType(h) != FILE_TYPE_DISK)
            continue;
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(h, &info) && SameFileInfo(info, target))
            ::CloseHandle(h);
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = 15;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        signal = 2;
    else if (event == CTRL_CLOSE_EVENT)
        signal = 1;
    ::EnterCriticalSection(&g_lock);
    if (g_mainThread != nullptr && ::GetThreadId(g_mainThread) != ::GetCurrentThreadId())
        ::SuspendThread(g_mainThread);
    for (LONG i = 0; i < g_count; ++i) {
        if (!::DeleteFileA(g_paths[i])) {
            CloseHandlesTo(g_paths[i]);
            ::DeleteFileA(g_paths[i]);
        }
    }
    // No clean-up of the run-time: the stopped thread may hold its locks.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
    return TRUE;
}

} // namespace

bool RemoveOnInterrupt(const char* path) {
    if (path == nullptr || std::strlen(path) >= kMaxPathBytes)
        return false;
    if (!g_lockReady) {
        ::InitializeCriticalSection(&g_lock);
        g_lockReady = true;
    }
    if (!g_installed) {
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                          &g_mainThread, 0, FALSE, DUPLICATE_SAME_ACCESS);
        ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        g_installed = true;
    }
    ::EnterCriticalSection(&g_lock);
    const bool room = static_cast<std::size_t>(g_count) < kMaxPaths;
    if (room) {
        std::strcpy(g_paths[g_count], path);
        g_count = g_count + 1;
    }
    ::LeaveCriticalSection(&g_lock);
    return room;
}

void ClearRemoveOnInterrupt() {
    if (!g_installed)
        return;
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    ::EnterCriticalSection(&g_lock);
    g_count = 0;
    if (g_mainThread != nullptr)
        ::CloseHandle(g_mainThread);
    g_mainThread = nullptr;
    ::LeaveCriticalSection(&g_lock);
    g_installed = false;
}

std::uint64_t FileSizeLimit() {
    return UINT64_MAX;
}

bool FolderIsWritable(const char* folder) {
    return FolderExists(folder);
}

} // namespace kt48::platform
