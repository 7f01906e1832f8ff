// Operating-system layer, Win32 backend: removal of the files a process made when the console
// asks it to stop, holding that request, the file-size limit and folder writability.
#include "platform/win32/win32.h"

#include <cstring>

namespace kt48::platform {

namespace {

constexpr std::size_t kMaxPaths = 64;
constexpr std::size_t kMaxPathBytes = 1024;

struct Entry {
    char path[kMaxPathBytes];
    FileIdentity identity;
    HANDLE handle; // the open file, or INVALID_HANDLE_VALUE for a closed one
};

// The table and its lock. The handler runs on a thread of its own and takes the lock, which
// StopSignalsHeld holds meanwhile; the lock lives on after the cleanup ends, as a handler may
// still be running then.
struct Table {
    Table() { ::InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    Entry entries[kMaxPaths];
    std::size_t count = 0;
    bool active = false;
    InterruptEnding ending = InterruptEnding::Exit;
};

Table& TheTable() {
    static Table table;
    return table;
}

void RemoveEntry(const Entry& e) {
    if (e.handle != INVALID_HANDLE_VALUE) {
        // Through the handle: the file goes when the process ends, whatever name it has now.
        FILE_DISPOSITION_INFO disposition = {TRUE};
        ::SetFileInformationByHandle(e.handle, FileDispositionInfo, &disposition,
                                     sizeof disposition);
        return;
    }
    FileIdentity now;
    if (IdentifyEntry(e.path, now) && now == e.identity)
        ::DeleteFileA(e.path);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signal = 15;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        signal = 2;
    else if (event == CTRL_CLOSE_EVENT)
        signal = 1;
    Table& t = TheTable();
    ::EnterCriticalSection(&t.lock);
    for (std::size_t i = 0; t.active && i < t.count; ++i)
        RemoveEntry(t.entries[i]);
    t.count = 0;
    if (t.active && t.ending == InterruptEnding::Exit) {
        // No clean-up of the run-time: the main thread may hold its locks.
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
    }
    ::LeaveCriticalSection(&t.lock);
    return FALSE; // on to the next handler, or to the default one that ends the process
}

bool AddEntry(const char* path, const FileIdentity& identity, HANDLE handle) {
    if (path == nullptr || std::strlen(path) >= kMaxPathBytes)
        return false;
    Table& t = TheTable();
    ::EnterCriticalSection(&t.lock);
    const bool room = t.active && t.count < kMaxPaths;
    if (room) {
        Entry& e = t.entries[t.count++];
        std::strcpy(e.path, path);
        e.identity = identity;
        e.handle = handle;
    }
    ::LeaveCriticalSection(&t.lock);
    return room;
}

} // namespace

InterruptCleanup::InterruptCleanup(InterruptEnding ending) {
    Table& t = TheTable();
    ::EnterCriticalSection(&t.lock);
    t.count = 0;
    t.ending = ending;
    t.active = true;
    ::LeaveCriticalSection(&t.lock);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCleanup::~InterruptCleanup() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    Table& t = TheTable();
    ::EnterCriticalSection(&t.lock);
    t.count = 0;
    t.active = false;
    ::LeaveCriticalSection(&t.lock);
}

bool InterruptCleanup::Add(const File& file, const char* path) {
    FileIdentity identity;
    return file.IsOpen() && const_cast<File&>(file).Identify(identity) &&
           AddEntry(path, identity, file.native());
}

bool InterruptCleanup::Add(const char* path, const FileIdentity& identity) {
    return AddEntry(path, identity, INVALID_HANDLE_VALUE);
}

bool InterruptCleanup::Add(const File& file, const Folder& folder, const char* name) {
    // The handle removes the file: the path only tells the entry apart.
    return folder.IsOpen() && Add(file, folder.PathOf(name).c_str());
}

bool InterruptCleanup::Add(const Folder& folder, const char* name, const FileIdentity& identity) {
    return folder.IsOpen() && Add(folder.PathOf(name).c_str(), identity);
}

void InterruptCleanup::Forget(const Folder& folder, const char* name) {
    Forget(folder.PathOf(name).c_str());
}

void InterruptCleanup::Forget(const char* path) {
    if (path == nullptr)
        return;
    Table& t = TheTable();
    ::EnterCriticalSection(&t.lock);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < t.count; ++i)
        if (std::strcmp(t.entries[i].path, path) != 0)
            t.entries[kept++] = t.entries[i];
    t.count = kept;
    ::LeaveCriticalSection(&t.lock);
}

StopSignalsHeld::StopSignalsHeld() {
    ::EnterCriticalSection(&TheTable().lock);
}

StopSignalsHeld::~StopSignalsHeld() {
    ::LeaveCriticalSection(&TheTable().lock);
}

void IgnoreBrokenPipes() {}

std::uint64_t FileSizeLimit() {
    return UINT64_MAX;
}

bool FolderIsWritable(const char* folder) {
    return FolderExists(folder);
}

} // namespace kt48::platform
