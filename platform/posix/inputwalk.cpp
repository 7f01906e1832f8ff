// Operating-system layer, POSIX backend: host files reached from folder handles (openat with
// O_NOFOLLOW), so that a link swapped into a path after it was checked is never followed.
#include "platform/platform.h"
#include "platform/posix/stat_facts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kt48::platform {

namespace {

// A folder opened for walking only: O_PATH needs no read permission, as a path lookup needs none.
#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

int OpenFolderAt(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, kFolderFlags);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    // O_NOFOLLOW with O_PATH would open a link itself: only a folder may come back.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Where a relative path starts: the walk's base folder, or the current folder.
int StartOf(int base) {
    return base != File::kInvalid ? base : AT_FDCWD;
}

} // namespace

InputWalk::~InputWalk() {
    Release();
}

void InputWalk::Release() {
    for (const int fd : m_folders)
        ::close(fd);
    m_folders.clear();
    m_ends.clear();
    m_held.clear();
}

// m_held is the folder part of the last path; m_folders[i] its folder that ends at m_ends[i]
// (for an absolute path the first is the root, ending at 0).
void InputWalk::StartRelativeAt(const Folder& folder) {
    Release();
    m_base = folder.IsOpen() ? folder.native() : File::kInvalid;
}

bool InputWalk::Reach(const char* path, std::size_t& nameStart) {
    const char* slash = std::strrchr(path, '/');
    nameStart = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
    const std::string folder(path, nameStart);
    if (folder == m_held && (!m_folders.empty() || folder.empty()))
        return true;
    // Keep the held folders that folder begins with, component by component.
    const bool absolute = !folder.empty() && folder[0] == '/';
    std::size_t keep = 0;
    if (absolute == (!m_held.empty() && m_held[0] == '/')) {
        while (keep < m_folders.size()) {
            const std::size_t end = m_ends[keep];
            if (end > folder.size() || folder.compare(0, end, m_held, 0, end) != 0 ||
                (end != 0 && end < folder.size() && folder[end] != '/'))
                break;
            ++keep;
        }
    }
    for (std::size_t i = keep; i < m_folders.size(); ++i)
        ::close(m_folders[i]);
    m_folders.resize(keep);
    m_ends.resize(keep);
    m_held = folder;
    std::size_t at = keep == 0 ? 0 : m_ends[keep - 1];
    if (keep == 0 && absolute) {
        const int root = OpenFolderAt(AT_FDCWD, "/");
        if (root < 0) {
            Release();
            return false;
        }
        m_folders.push_back(root);
        m_ends.push_back(0);
    }
    while (at < folder.size()) {
        while (at < folder.size() && folder[at] == '/')
            ++at;
        const std::size_t end = folder.find('/', at);
        const std::size_t stop = end == std::string::npos ? folder.size() : end;
        if (stop == at)
            break;
        const std::string name = folder.substr(at, stop - at);
        if (name != ".") {
            const int fd =
                OpenFolderAt(m_folders.empty() ? StartOf(m_base) : m_folders.back(), name.c_str());
            if (fd < 0) {
                Release();
                return false;
            }
            m_folders.push_back(fd);
            m_ends.push_back(stop);
        }
        at = stop;
    }
    return true;
}

bool InputWalk::Open(const char* path, File& file, FileFacts& facts, bool followLink) {
    file.Close();
    facts = FileFacts();
    std::size_t nameStart = 0;
    if (path == nullptr || !Reach(path, nameStart) || path[nameStart] == '\0')
        return false;
    const int at = m_folders.empty() ? StartOf(m_base) : m_folders.back();
    int fd;
    do {
        // O_NONBLOCK: a FIFO swapped in for the file must not hang the open (on a regular file
        // it changes nothing, so it stays).
        fd = ::openat(at, path + nameStart,
                      O_RDONLY | (followLink ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    posix::FactsOf(st, facts);
    facts.readable = true;
    file.m_handle = fd;
    return true;
}

bool InputWalk::Look(const char* path, FileFacts& facts, bool followLink) {
    facts = FileFacts();
    std::size_t nameStart = 0;
    if (path == nullptr || !Reach(path, nameStart) || path[nameStart] == '\0')
        return false;
    const int at = m_folders.empty() ? StartOf(m_base) : m_folders.back();
    struct stat st;
    if (::fstatat(at, path + nameStart, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return false;
    posix::FactsOf(st, facts);
    facts.readable = ::faccessat(at, path + nameStart, R_OK, AT_EACCESS) == 0;
    return true;
}

} // namespace kt48::platform
