// Operating-system layer, POSIX backend: a held folder taken from a descriptor a host holds, and
// the names in a held folder looked at and removed through its descriptor (fstatat, unlinkat).
#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace kt48::platform {

bool Folder::Open(File::NativeHandle handle) {
    Close();
    struct stat st;
    if (handle < 0 || ::fstat(handle, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return false;
    m_handle = fd;
    // Where it is now, for messages only: every name is reached through the descriptor.
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    m_path = length > 0 ? std::string(path, std::size_t(length)) : std::string(".");
    return true;
}

std::string ReachablePathOf(const Folder& folder, const std::string& name) {
    const std::string link = "/proc/self/fd/" + std::to_string(folder.native());
    struct stat st;
    return folder.IsOpen() && ::stat(link.c_str(), &st) == 0 ? link + "/" + name
                                                             : folder.PathOf(name);
}

PathKind ClassifyPathIn(const Folder& folder, const char* name) {
    struct stat st;
    if (!folder.IsOpen() || name == nullptr || *name == '\0')
        return PathKind::Other;
    if (::fstatat(folder.native(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PathKind::Missing : PathKind::Other;
    return S_ISREG(st.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

bool IdentifyFileIn(const Folder& folder, const char* name, FileIdentity& identity) {
    struct stat st;
    if (!folder.IsOpen() || name == nullptr || *name == '\0' ||
        ::fstatat(folder.native(), name, &st, 0) != 0)
        return false;
    identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

bool RemoveRegularFileIn(const Folder& folder, const char* name) {
    return ClassifyPathIn(folder, name) == PathKind::RegularFile &&
           ::unlinkat(folder.native(), name, 0) == 0;
}

} // namespace kt48::platform
