// Operating-system layer, POSIX: a lock between processes on a held folder (flock on its
// descriptor, which no file of the folder's needs).
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kt48::platform {

namespace {

// Who holds the flock of the file st describes, as Linux lists the locks of the system
// ("1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0 EOF"); 0 where no list says.
std::uint32_t FlockHolder(const struct stat& st) {
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr)
        return 0;
    std::uint32_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        unsigned long pid = 0, inode = 0;
        unsigned major = 0, minor = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %lu %x:%x:%lu", kind, &pid, &major, &minor,
                        &inode) == 5 &&
            std::string(kind) == "FLOCK" && major == ::major(st.st_dev) &&
            minor == ::minor(st.st_dev) && inode == st.st_ino)
            holder = std::uint32_t(pid);
    }
    std::fclose(locks);
    return holder;
}

} // namespace

FolderLock::Result FolderLock::Take(const Folder& folder, bool wait, std::uint32_t& holder) {
    Release();
    holder = 0;
    // A descriptor of its own: flock belongs to the open folder, not to the process.
    const int fd = ::openat(folder.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Result::Failed;
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const int error = errno;
        struct stat st {};
        if (error == EWOULDBLOCK && ::fstat(fd, &st) == 0)
            holder = FlockHolder(st);
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    m_handle = fd;
    return Result::Locked;
}

void FolderLock::Release() {
    if (m_handle == File::kInvalid)
        return;
    ::close(m_handle);
    m_handle = File::kInvalid;
}

} // namespace kt48::platform
