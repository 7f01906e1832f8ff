// Operating-system layer, POSIX backend: a folder's entries with the types readdir gives.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"

namespace kt48::platform {

namespace {

ListedKind KindOfMode(mode_t mode) {
    return S_ISREG(mode)   ? ListedKind::File
           : S_ISDIR(mode) ? ListedKind::Folder
                           : ListedKind::Other;
}

// d_type where the file system fills it in, otherwise the entry itself (a link not followed).
ListedKind KindOf(DIR* folder, const dirent& entry) {
    switch (entry.d_type) {
    case DT_REG:
        return ListedKind::File;
    case DT_DIR:
        return ListedKind::Folder;
    case DT_UNKNOWN: {
        struct stat st;
        return ::fstatat(::dirfd(folder), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                   ? KindOfMode(st.st_mode)
                   : ListedKind::Other;
    }
    default:
        return ListedKind::Other;
    }
}

} // namespace

bool ListFolder(const char* path, std::vector<ListedEntry>& entries) {
    entries.clear();
    DIR* folder = path != nullptr ? ::opendir(path) : nullptr;
    if (folder == nullptr)
        return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            entries.push_back({name, KindOf(folder, *entry)});
    }
    const int error = errno;
    ::closedir(folder);
    errno = error;
    return error == 0;
}

} // namespace kt48::platform
