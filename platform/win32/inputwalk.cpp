// Operating-system layer, Win32 backend: host files reached through folders held by handles that
// deny deleting and renaming them, reparse points refused, so that a folder swapped for another
// or for a junction after it was checked is never walked.
#include "platform/win32/win32.h"

namespace kt48::platform {

namespace {

// FILE_LIST_DIRECTORY takes part in the sharing check (attribute access alone would not), so
// without FILE_SHARE_DELETE nobody may delete or rename the folder while it is held.
HANDLE HoldFolder(const std::string& path) {
    HANDLE handle =
        ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Where the path's root ends: "C:\", "\\server\share\", "\" (the current drive's root), or 0
// for a path relative to the current folder (or drive).
std::size_t RootEnd(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]))
        return 3;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            while (at < path.size() && !IsSeparator(path[at]))
                ++at;
            if (at < path.size())
                ++at;
        }
        return at;
    }
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

} // namespace

InputWalk::~InputWalk() {
    Release();
}

void InputWalk::Release() {
    for (HANDLE handle : m_folders)
        ::CloseHandle(handle);
    m_folders.clear();
    m_ends.clear();
    m_held.clear();
}

// m_folders[i] holds the folder m_held names up to m_ends[i]; the root, when the path has one,
// first.
bool InputWalk::Reach(const char* path, std::size_t& nameStart) {
    std::size_t separator = std::string::npos;
    for (std::size_t i = 0; path[i] != '\0'; ++i)
        if (IsSeparator(path[i]))
            separator = i;
    nameStart = separator == std::string::npos ? 0 : separator + 1;
    const std::string folder(path, nameStart);
    if (folder == m_held && (!m_folders.empty() || folder.empty()))
        return true;
    const std::size_t root = RootEnd(folder);
    std::size_t keep = 0;
    if (root == RootEnd(m_held) && folder.compare(0, root, m_held, 0, root) == 0) {
        while (keep < m_folders.size()) {
            const std::size_t end = m_ends[keep];
            if (end > folder.size() || folder.compare(0, end, m_held, 0, end) != 0 ||
                (end != root && end < folder.size() && !IsSeparator(folder[end])))
                break;
            ++keep;
        }
    }
    for (std::size_t i = keep; i < m_folders.size(); ++i)
        ::CloseHandle(m_folders[i]);
    m_folders.resize(keep);
    m_ends.resize(keep);
    m_held = folder;
    std::size_t at = keep == 0 ? 0 : m_ends[keep - 1];
    if (keep == 0 && root > 0) {
        HANDLE handle = HoldFolder(folder.substr(0, root));
        if (handle == INVALID_HANDLE_VALUE) {
            Release();
            return false;
        }
        m_folders.push_back(handle);
        m_ends.push_back(root);
        at = root;
    }
    while (at < folder.size()) {
        while (at < folder.size() && IsSeparator(folder[at]))
            ++at;
        std::size_t stop = at;
        while (stop < folder.size() && !IsSeparator(folder[stop]))
            ++stop;
        if (stop == at)
            break;
        if (folder.compare(at, stop - at, ".") != 0) {
            // Every folder above is held, so this path walks through them.
            HANDLE handle = HoldFolder(folder.substr(0, stop));
            if (handle == INVALID_HANDLE_VALUE) {
                Release();
                return false;
            }
            m_folders.push_back(handle);
            m_ends.push_back(stop);
        }
        at = stop;
    }
    return true;
}

namespace {

// Opens the regular file at path itself (a reparse point is refused unless followLink).
HANDLE OpenRegular(const char* path, FileFacts& facts, bool followLink) {
    HANDLE handle = ::CreateFileA(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        followLink ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !win32::FactsOf(handle, info, facts)) {
        ::CloseHandle(handle);
        facts = FileFacts();
        return INVALID_HANDLE_VALUE;
    }
    facts.readable = true;
    return handle;
}

} // namespace

void InputWalk::StartRelativeAt(const Folder& folder) {
    Release();
    // The folder is held against renaming and deleting, so its path keeps leading to it.
    m_basePath = folder.IsOpen() ? folder.path() : std::string();
}

bool InputWalk::Open(const char* path, File& file, FileFacts& facts, bool followLink) {
    file.Close();
    facts = FileFacts();
    std::string whole;
    if (path != nullptr && !m_basePath.empty() && RootEnd(path) == 0) {
        whole = m_basePath + '\\' + path;
        path = whole.c_str();
    }
    std::size_t nameStart = 0;
    if (path == nullptr || !Reach(path, nameStart) || path[nameStart] == '\0')
        return false;
    HANDLE handle = OpenRegular(path, facts, followLink);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    file.m_handle = handle;
    return true;
}

bool InputWalk::Look(const char* path, FileFacts& facts, bool followLink) {
    File file;
    return Open(path, file, facts, followLink);
}

} // namespace kt48::platform
