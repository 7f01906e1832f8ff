// Operating-system layer, Win32 backend: held folders, and the names of an AtomicOutput reached
// through the held folder's path (the folder held against renaming and deleting), its file
// renamed and removed through its handle.
#include "platform/backend.h"
#include "platform/win32/win32.h"

namespace kt48::platform {

bool Folder::Open(const char* path) {
    Close();
    if (path == nullptr || *path == '\0')
        return false;
    // FILE_LIST_DIRECTORY takes part in the sharing check, so without FILE_SHARE_DELETE nobody
    // may delete or rename the folder while it is held.
    HANDLE handle = ::CreateFileA(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(handle);
        return false;
    }
    m_handle = handle;
    m_path = path;
    return true;
}

bool Folder::Open(const Folder& other) {
    if (this == &other)
        return IsOpen();
    Close();
    HANDLE handle = INVALID_HANDLE_VALUE;
    const HANDLE process = ::GetCurrentProcess();
    if (!other.IsOpen() || !::DuplicateHandle(process, other.m_handle, process, &handle, 0, FALSE,
                                              DUPLICATE_SAME_ACCESS))
        return false;
    m_handle = handle;
    m_path = other.m_path;
    return true;
}

void Folder::Close() {
    if (m_handle != File::kInvalid) {
        ::CloseHandle(m_handle);
        m_handle = File::kInvalid;
    }
    m_path.clear();
}

namespace backend {

File::NativeHandle CreateFileIn(const Folder& folder, const char* name) {
    // As File::Open with OpenMode::CreateNew: delete access for the rename and the removal
    // through the handle, which others never get, so nobody else renames or deletes the file.
    return ::CreateFileA(folder.PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool NamesFileIn(const Folder& folder, const char* name, File& file) {
    return file.IsNamedBy(folder.PathOf(name).c_str());
}

PathKind ClassifyIn(const Folder& folder, const char* name, bool* isFolder) {
    const std::string path = folder.PathOf(name);
    if (isFolder != nullptr) {
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        *isFolder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return ClassifyPath(path.c_str());
}

OutputFailure RenameFileIn(const Folder& folder, File& file, const char* from, const char* to,
                           bool replace) {
    if (!NamesFileIn(folder, from, file))
        return OutputFailure::TempNotOurs;
    if (win32::RenameByHandle(file.native(), folder.PathOf(to).c_str(), replace))
        return OutputFailure::None;
    const DWORD error = ::GetLastError();
    return !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
               ? OutputFailure::TargetTaken
               : OutputFailure::RenameFailed;
}

bool RemoveFileIn(const Folder& folder, File& file, const char* name) {
    return file.RemoveName(folder.PathOf(name).c_str());
}

bool RemoveClosedFileIn(const Folder& folder, const char* name, const FileIdentity& identity) {
    // Opened, compared and removed through one handle: only the file of that identity goes.
    HANDLE handle = ::CreateFileA(folder.PathOf(name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool removed =
        ::GetFileInformationByHandle(handle, &info) &&
        info.dwVolumeSerialNumber == identity.volume &&
        ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == identity.file &&
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                     sizeof disposition) != FALSE;
    ::CloseHandle(handle);
    return removed;
}

bool SyncFolder(const Folder& folder) {
    // Through a handle with write access, which FlushFileBuffers needs; SyncFolderOf syncs the
    // folder of the path it is given.
    return SyncFolderOf(folder.PathOf("x").c_str());
}

} // namespace backend

} // namespace kt48::platform
