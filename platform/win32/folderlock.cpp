// Operating-system layer, Win32 backend: a lock between processes on a held folder (LockFileEx
// on a file in it that Windows deletes as its last handle closes, however its holders end).
#include <cstdio>
#include <cstdlib>

#include "platform/win32/win32.h"

namespace kt48::platform {

namespace {

// The locked byte lies past the id, so that a waiter can still read the id (Windows locks keep
// others from reading locked bytes).
constexpr DWORD kLockedByteHigh = 1;
// A waiter that finds the file of a holder that let go still being deleted tries again this
// often, a millisecond apart.
constexpr int kDeletedRetries = 1000;

std::uint32_t ReadHolder(HANDLE handle) {
    char text[16] = {};
    OVERLAPPED at = {};
    DWORD read = 0;
    if (!::ReadFile(handle, text, sizeof text - 1, &read, &at))
        return 0;
    return std::uint32_t(std::strtoul(text, nullptr, 10));
}

bool BeingDeleted(HANDLE handle) {
    FILE_STANDARD_INFO info = {};
    return ::GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) &&
           info.DeletePending;
}

} // namespace

FolderLock::Result FolderLock::Take(const Folder& folder, bool wait, std::uint32_t& holder) {
    Release();
    holder = 0;
    const std::string path = folder.PathOf(kFolderLockName);
    for (int deleted = 0;;) {
        const HANDLE handle = ::CreateFileA(
            path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
            nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_ACCESS_DENIED && ++deleted < kDeletedRetries) {
                ::Sleep(1);
                continue;
            }
            return Result::Failed;
        }
        OVERLAPPED at = {};
        at.OffsetHigh = kLockedByteHigh;
        const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        if (!::LockFileEx(handle, flags, 0, 1, 0, &at)) {
            const DWORD error = ::GetLastError();
            const bool busy = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
            if (busy)
                holder = ReadHolder(handle);
            ::CloseHandle(handle);
            ::SetLastError(error);
            return busy ? Result::Busy : Result::Failed;
        }
        if (BeingDeleted(handle)) { // the file of a holder that let go: take the next one
            ::CloseHandle(handle);
            continue;
        }
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%lu\r\n",
                                    static_cast<unsigned long>(::GetCurrentProcessId()));
        OVERLAPPED start = {};
        DWORD written = 0;
        // Without the id the lock holds all the same; a waiter then names no process.
        ::WriteFile(handle, text, DWORD(n), &written, &start);
        m_handle = handle;
        return Result::Locked;
    }
}

void FolderLock::Release() {
    if (m_handle == File::kInvalid)
        return;
    ::CloseHandle(m_handle);
    m_handle = File::kInvalid;
}

} // namespace kt48::platform
