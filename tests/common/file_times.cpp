// Test helper: setting file times with the platform's own call.
#include "common/file_times.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kt48::test {

#if defined(_WIN32)

namespace {

// 100-ns ticks since 1601-01-01 UTC.
FILETIME ToFileTime(UnixTime time) {
    // 1601 to 1970 is 134774 days of 86400 seconds.
    constexpr std::int64_t kEpochDifferenceSeconds = 11644473600;
    // One second and 250 ns after the Unix epoch gives 116444736010000002 ticks; the odd 50 ns are
    // dropped. Seconds must not lie before 1601, because the sum is cast to unsigned.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(time.seconds + kEpochDifferenceSeconds) * 10000000u +
        static_cast<std::uint64_t>(time.nanoseconds / 100);
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return out;
}

} // namespace

bool SetFileTimes(const std::string& path, UnixTime lastAccess, UnixTime lastWrite) {
    // OPEN_EXISTING makes a missing file an error instead of creating it, and the right to write
    // attributes is enough for SetFileTime.
    HANDLE file =
        ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const FILETIME access = ToFileTime(lastAccess), write = ToFileTime(lastWrite);
    // The null creation time leaves that stamp as it was.
    const bool ok = ::SetFileTime(file, nullptr, &access, &write) != FALSE;
    ::CloseHandle(file);
    return ok;
}

#else

bool SetFileTimes(const std::string& path, UnixTime lastAccess, UnixTime lastWrite) {
    // utimensat expects the access time first, then the write time.
    const struct timespec times[2] = {
        {static_cast<time_t>(lastAccess.seconds), static_cast<long>(lastAccess.nanoseconds)},
        {static_cast<time_t>(lastWrite.seconds), static_cast<long>(lastWrite.nanoseconds)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

#endif

} // namespace kt48::test
