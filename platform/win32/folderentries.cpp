// Operating-system layer, Win32 backend: a held folder taken from a handle a host holds, and the
// names in a held folder looked at and removed through the folder's path (which stays its own
// while the handle denies renaming and deleting the folder).
#include "platform/win32/win32.h"

#include <string>

namespace kt48::platform {

bool Folder::Open(File::NativeHandle handle) {
    Close();
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == File::kInvalid || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    HANDLE own = INVALID_HANDLE_VALUE;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, handle, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    char path[32768];
    const DWORD length = ::GetFinalPathNameByHandleA(own, path, sizeof path, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof path) {
        ::CloseHandle(own);
        return false;
    }
    std::string text(path, length);
    // "\\?\C:\..." reads as "C:\..." where the plain form is short enough for every call.
    if (text.size() < MAX_PATH - 14 && text.compare(0, 4, "\\\\?\\") == 0 && text.size() > 6 &&
        text[5] == ':')
        text.erase(0, 4);
    m_handle = own;
    m_path = text;
    return true;
}

std::string ReachablePathOf(const Folder& folder, const std::string& name) {
    return folder.PathOf(name);
}

PathKind ClassifyPathIn(const Folder& folder, const char* name) {
    if (!folder.IsOpen() || name == nullptr || *name == '\0')
        return PathKind::Other;
    return ClassifyPath(folder.PathOf(name).c_str());
}

bool IdentifyFileIn(const Folder& folder, const char* name, FileIdentity& identity) {
    return folder.IsOpen() && name != nullptr && *name != '\0' &&
           IdentifyFile(folder.PathOf(name).c_str(), identity);
}

bool RemoveRegularFileIn(const Folder& folder, const char* name) {
    return ClassifyPathIn(folder, name) == PathKind::RegularFile &&
           RemoveFile(folder.PathOf(name).c_str());
}

} // namespace kt48::platform
