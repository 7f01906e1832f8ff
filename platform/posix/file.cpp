// Operating-system layer, POSIX backend: files and folders.
#include "platform/platform.h"
#include "platform/posix/stat_facts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kt48::platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01, the offset between file-time and Unix epochs.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600;
// A tick is 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10000000;

// Second 0 with 250 ns becomes 116444736000000002: the offset in ticks plus 2, the odd 50 ns being
// dropped. Times before 1601 cannot be expressed and become 0.
FileTime ToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
    const std::int64_t sinceFileEpoch = seconds + kEpochDifferenceSeconds;
    if (sinceFileEpoch < 0)
        return 0;
    return static_cast<FileTime>(sinceFileEpoch) * kTicksPerSecond +
           static_cast<FileTime>(nanoseconds / 100);
}

} // namespace

bool File::Open(const char* path, OpenMode mode) {
    std::int64_t size;
    return Open(path, mode, size);
}

// On every failure size stays -1 and the object is closed, since the old handle is dropped before
// the path is even checked. An empty file gives 0, so the two cases can be told apart.
bool File::Open(const char* path, OpenMode mode, std::int64_t& size) {
    size = -1;
    Close();
    if (path == nullptr || *path == '\0')
        return false;
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
    case OpenMode::CreateAlways:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    // Unlike CreateAlways, this keeps the contents of an existing file.
    case OpenMode::OpenAlways:
        flags |= O_RDWR | O_CREAT;
        break;
    case OpenMode::CreateNew:
        // O_EXCL also refuses a symbolic link, dangling or not, instead of following it.
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    // open() accepts a directory for reading, so the type has to be checked afterwards. The same
    // fstat supplies the size.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_handle = fd;
    size = static_cast<std::int64_t>(st.st_size);
    return true;
}

void File::Close() {
    if (m_handle != kInvalid) {
        ::close(m_handle);
        m_handle = kInvalid;
    }
}

namespace {

// Repeats a read or write call until count bytes are moved: call(done) moves what it can of the
// rest. A call interrupted by a signal is made again; an end of file (0 bytes) ends a read.
// Bytes moved, or -1 when the first call fails.
template <typename Call> std::int64_t Repeat(std::size_t count, bool reading, Call call) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = call(done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0 && reading)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

std::int64_t File::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    return m_handle == kInvalid ? -1 : Repeat(count, true, [&](std::size_t done) {
        return ::read(m_handle, out + done, count - done);
    });
}

std::int64_t File::Write(const void* buffer, std::size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    return m_handle == kInvalid ? -1 : Repeat(count, false, [&](std::size_t done) {
        return ::write(m_handle, in + done, count - done);
    });
}

// pread takes its own offset and leaves the file position alone, so this can be mixed with Read,
// Write and Seek without disturbing them. WriteAt does the same through pwrite.
std::int64_t File::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    return m_handle == kInvalid ? -1 : Repeat(count, true, [&](std::size_t done) {
        return ::pread(m_handle, out + done, count - done, static_cast<off_t>(offset + done));
    });
}

std::int64_t File::WriteAt(const void* buffer, std::size_t count, std::uint64_t offset) {
    const auto* in = static_cast<const char*>(buffer);
    return m_handle == kInvalid ? -1 : Repeat(count, false, [&](std::size_t done) {
        return ::pwrite(m_handle, in + done, count - done, static_cast<off_t>(offset + done));
    });
}

// Returns the new position measured from the start, whichever origin was used; Tell relies on this
// by moving 0 bytes from the current position.
std::int64_t File::Seek(std::int64_t offset, SeekFrom from) {
    if (m_handle == kInvalid)
        return -1;
    const int whence = from == SeekFrom::Begin     ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    const off_t position = ::lseek(m_handle, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

std::int64_t File::Tell() {
    return Seek(0, SeekFrom::Current);
}

std::int64_t File::Size() {
    struct stat st;
    if (m_handle == kInvalid || ::fstat(m_handle, &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Growing the file fills the new part with zeros. The file position does not move, so after
// shrinking it may lie beyond the end.
bool File::Resize(std::int64_t size) {
    if (m_handle == kInvalid || size < 0)
        return false;
    int rc;
    do {
        rc = ::ftruncate(m_handle, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool File::Flush() {
    return m_handle != kInvalid && ::fsync(m_handle) == 0;
}

// Offset 0 with length 0 covers the whole file. The call starts writing dirty pages without
// waiting for them and does not write metadata, so it is only a head start: durability still needs
// Flush.
void File::StartWriteBack() {
#if defined(SYNC_FILE_RANGE_WRITE)
    if (m_handle != kInvalid)
        ::sync_file_range(m_handle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

bool File::GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
    if (m_handle == kInvalid)
        return false;
    struct statx sx;
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
    if (::statx(m_handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    if (creation != nullptr) {
        // Not every file system records a birth time, and stx_mask tells whether this one did. The
        // substitute is the inode change time, which also moves on a rename or a permission
        // change.
        const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
        *creation = ToFileTime(born.tv_sec, born.tv_nsec);
    }
    if (lastAccess != nullptr)
        *lastAccess = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    if (lastWrite != nullptr)
        *lastWrite = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    return true;
}

// The changed time is kept beside the modified time because SetTimes can set the latter back,
// while the kernel moves the former on each such call.
void posix::FactsOf(const struct stat& st, FileFacts& facts) {
    facts.size = static_cast<std::int64_t>(st.st_size);
    facts.identity.volume = static_cast<std::uint64_t>(st.st_dev);
    facts.identity.file = static_cast<std::uint64_t>(st.st_ino);
    facts.modified = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    facts.changed = ToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

bool File::Look(FileFacts& facts) {
    struct stat st;
    if (m_handle == kInvalid || ::fstat(m_handle, &st) != 0)
        return false;
    posix::FactsOf(st, facts);
    return true;
}

bool File::Identify(FileIdentity& identity) {
    struct stat st;
    if (m_handle == kInvalid || ::fstat(m_handle, &st) != 0)
        return false;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// stat follows links, so a dangling link does not exist here, and anything other than a folder
// counts as a file, devices included.
bool FileExists(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A link to a folder is refused, because FolderExists follows it. A link to a file is itself
// removed and its target stays.
bool RemoveFile(const char* path) {
    return path != nullptr && *path != '\0' && !FolderExists(path) && ::unlink(path) == 0;
}

bool RenameFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0')
        return false;
    // An existing target makes this fail with EEXIST, which is reported as false below.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace flag: check, then rename (not atomic).
    struct stat st;
    // lstat makes even a dangling link count as taken; rename would replace it.
    if (::lstat(to, &st) == 0)
        return false;
    return ::rename(from, to) == 0;
}

// Looks at the entry itself, so a link is Other even when it points to a regular file. An empty
// path is Other too, not Missing, so it never passes for a free name.
PathKind ClassifyPath(const char* path) {
    if (path == nullptr || *path == '\0')
        return PathKind::Other;
    struct stat st;
    if (::lstat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

namespace {
// What SIGXFSZ did before the outermost FileSizeLimitAsError, and how many are alive.
struct sigaction g_savedFileSizeAction;
int g_fileSizeScopes = 0;
} // namespace

// By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, the write
// fails with EFBIG instead, which Repeat reports as -1 or a short count. The signal action belongs
// to the whole process, so only the outermost scope saves and replaces it; a nested one would save
// SIG_IGN as the old action.
FileSizeLimitAsError::FileSizeLimitAsError() {
    if (g_fileSizeScopes == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (::sigaction(SIGXFSZ, &ignore, &g_savedFileSizeAction) != 0)
            return;
    }
    ++g_fileSizeScopes;
    m_changed = true;
}

FileSizeLimitAsError::~FileSizeLimitAsError() {
    // With two scopes alive, the first to end takes the count from 2 to 1 and leaves the signal
    // ignored; the second reaches 0 and restores the saved action. A scope that was not counted
    // must not decrement.
    if (m_changed && --g_fileSizeScopes == 0)
        ::sigaction(SIGXFSZ, &g_savedFileSizeAction, nullptr);
}

// Follows links and so identifies the target, whereas IdentifyEntry identifies the link itself.
bool IdentifyFile(const char* path, FileIdentity& identity) {
    struct stat st;
    if (path == nullptr || *path == '\0' || ::stat(path, &st) != 0)
        return false;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool IdentifyEntry(const char* path, FileIdentity& identity) {
    struct stat st;
    if (path == nullptr || *path == '\0' || ::lstat(path, &st) != 0)
        return false;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// True for two hard links, or for a link and its target. If either path cannot be looked up the
// answer is false, even when both strings are equal.
bool SameFile(const char* first, const char* second) {
    FileIdentity a, b;
    return IdentifyFile(first, a) && IdentifyFile(second, b) && a == b;
}

std::string CurrentFolder() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr)
            return std::string(buffer.data());
        if (errno != ERANGE)
            return std::string();
        // ERANGE means the path did not fit, so the buffer grows to 512, 1024 and so on. Any other
        // error, such as a current folder that was deleted, gives an empty string.
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Reverses ToFileTime: 116444736000000012 gives second 0 and 1200 ns.
struct timespec ToTimespec(FileTime time) {
    const std::int64_t seconds = std::int64_t(time / kTicksPerSecond) - kEpochDifferenceSeconds;
    return {static_cast<time_t>(seconds), static_cast<long>(time % kTicksPerSecond * 100)};
}

} // namespace

bool File::SetTimes(const FileTime* lastAccess, const FileTime* lastWrite) {
    if (m_handle == kInvalid)
        return false;
    // UTIME_OMIT tells futimens to leave that time as it is, so a null argument changes nothing.
    const struct timespec omit = {0, UTIME_OMIT};
    const struct timespec times[2] = {lastAccess != nullptr ? ToTimespec(*lastAccess) : omit,
                                      lastWrite != nullptr ? ToTimespec(*lastWrite) : omit};
    return ::futimens(m_handle, times) == 0;
}

bool SetFolderTimes(const char* path, FileTime time) {
    if (path == nullptr || *path == '\0')
        return false;
    // Opened read-only because a directory cannot be opened for writing. O_NOFOLLOW refuses a link
    // as the last component, so the times of its target are not changed.
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const struct timespec times[2] = {ToTimespec(time), ToTimespec(time)};
    const bool set = ::futimens(fd, times) == 0;
    ::close(fd);
    return set;
}

bool SyncFileSystemOf(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // syncfs writes out the whole file system holding the path, so a read-only descriptor to any
    // file or folder on it is enough.
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace kt48::platform
