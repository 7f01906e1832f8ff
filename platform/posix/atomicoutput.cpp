// Operating-system layer, POSIX backend: held folders, and the names of an AtomicOutput reached
// from the folder's descriptor (openat, fstatat, renameat, unlinkat).
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/backend.h"
#include "platform/platform.h"

namespace kt48::platform {

bool Folder::Open(const char* path) {
    Close();
    if (path == nullptr || *path == '\0')
        return false;
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    m_handle = fd;
    m_path = path;
    return true;
}

// Gives this object its own descriptor, so either Folder can be closed without affecting the
// other. The self check has to come before Close, which would otherwise shut the very descriptor
// about to be duplicated.
bool Folder::Open(const Folder& other) {
    if (this == &other)
        return IsOpen();
    Close();
    if (!other.IsOpen())
        return false;
    // The duplicate refers to the same open directory even if its path has been renamed since.
    // F_DUPFD_CLOEXEC is used because a plain dup would lose the close-on-exec flag.
    const int fd = ::fcntl(other.m_handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    m_handle = fd;
    m_path = other.m_path;
    return true;
}

void Folder::Close() {
    if (m_handle != File::kInvalid) {
        ::close(m_handle);
        m_handle = File::kInvalid;
    }
    m_path.clear();
}

namespace backend {

File::NativeHandle CreateFileIn(const Folder& folder, const char* name) {
    int fd;
    do {
        // O_EXCL also refuses a symbolic link, dangling or not, instead of following it.
        fd = ::openat(folder.native(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? File::kInvalid : fd;
}

// Device and inode together identify a file, and the open descriptor keeps that inode from being
// reused. A symbolic link under the name is compared as itself, so a link pointing at the open
// file does not match.
bool NamesFileIn(const Folder& folder, const char* name, File& file) {
    struct stat named, open;
    return file.IsOpen() && ::fstatat(folder.native(), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(file.native(), &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

PathKind ClassifyIn(const Folder& folder, const char* name, bool* isFolder) {
    struct stat st;
    const bool looked = ::fstatat(folder.native(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (isFolder != nullptr)
        *isFolder = looked && S_ISDIR(st.st_mode);
    // Only these two errors show that there is no such entry. Another failure, such as EACCES,
    // says nothing about absence, so it yields Other and the name is not taken for free.
    if (!looked)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

OutputFailure RenameFileIn(const Folder& folder, File& file, const char* from, const char* to,
                           bool replace) {
    if (!NamesFileIn(folder, from, file))
        return OutputFailure::TempNotOurs;
    const int at = folder.native();
    if (replace)
        return ::renameat(at, from, at, to) == 0 ? OutputFailure::None
                                                 : OutputFailure::RenameFailed;
    if (::renameat2(at, from, at, to, RENAME_NOREPLACE) == 0)
        return OutputFailure::None;
    if (errno == EEXIST)
        return OutputFailure::TargetTaken;
    // EINVAL and ENOSYS mean the flag is unsupported, not that the rename was refused, so only
    // they reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return OutputFailure::RenameFailed;
    // File systems without the no-replace flag: look, then rename (not in one step).
    struct stat st;
    if (::fstatat(at, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return OutputFailure::TargetTaken;
    return ::renameat(at, from, at, to) == 0 ? OutputFailure::None : OutputFailure::RenameFailed;
}

bool RemoveFileIn(const Folder& folder, File& file, const char* name) {
    return NamesFileIn(folder, name, file) && ::unlinkat(folder.native(), name, 0) == 0;
}

// Serves when no descriptor is left to compare with: the entry is removed only if it still has the
// identity recorded earlier.
bool RemoveClosedFileIn(const Folder& folder, const char* name, const FileIdentity& identity) {
    struct stat st;
    return ::fstatat(folder.native(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           std::uint64_t(st.st_dev) == identity.volume &&
           std::uint64_t(st.st_ino) == identity.file && ::unlinkat(folder.native(), name, 0) == 0;
}

// Syncing the directory makes its entries durable, such as a name just renamed; syncing the file
// alone does not promise that.
bool SyncFolder(const Folder& folder) {
    return folder.IsOpen() && ::fsync(folder.native()) == 0;
}

} // namespace backend

} // namespace kt48::platform
