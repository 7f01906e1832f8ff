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

namespace {

// Renames the file open as handle (with delete access) onto the path to, replacing a file there
// when replace is true: the handle renames its own file, no lookup of its name could meet
// another. False, with the system's error, when that fails.
bool RenameByHandle(HANDLE handle, const char* to, bool replace) {
    if (to == nullptr || *to == '\0')
        return false;
    // The target is given whole, as the call wants it without a root folder handle.
    const std::u16string target = AnsiToUtf16(to);
    const DWORD needed =
        ::GetFullPathNameW(reinterpret_cast<const wchar_t*>(target.c_str()), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + needed * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    const DWORD length = ::GetFullPathNameW(reinterpret_cast<const wchar_t*>(target.c_str()),
                                            needed, info->FileName, nullptr);
    if (length == 0 || length >= needed)
        return false;
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = length * sizeof(wchar_t);
    return ::SetFileInformationByHandle(handle, FileRenameInfo, info,
                                        static_cast<DWORD>(record.size())) != FALSE;
}

} // namespace

namespace backend {

File::NativeHandle CreateFileIn(const Folder& folder, const char* name) {
    // As File::Open with OpenMode::CreateNew: delete access for the rename and the removal
    // through the handle, which others never get, so nobody else renames or deletes the file.
    return ::CreateFileA(folder.PathOf(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A file made with CreateNew keeps its name until this process renames it; compared anyway.
bool NamesFileIn(const Folder& folder, const char* name, File& file) {
    FileIdentity named, open;
    return file.IsOpen() && IdentifyEntry(folder.PathOf(name).c_str(), named) &&
           file.Identify(open) && named == open;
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
    if (RenameByHandle(file.native(), folder.PathOf(to).c_str(), replace))
        return OutputFailure::None;
    const DWORD error = ::GetLastError();
    return !replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
               ? OutputFailure::TargetTaken
               : OutputFailure::RenameFailed;
}

// Marked through the handle, which nobody else could rename meanwhile: the file goes when it is
// closed.
bool RemoveFileIn(const Folder&, File& file, const char*) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return file.IsOpen() && ::SetFileInformationByHandle(file.native(), FileDispositionInfo,
                                                         &disposition, sizeof disposition) != FALSE;
}

bool RemoveClosedFileIn(const Folder& folder, const char* name, const FileIdentity& identity) {
    // Opened, compared and removed through one handle: only the file of that identity goes.
    HANDLE handle = ::CreateFileA(folder.PathOf(name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FileIdentity now;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const bool removed = win32::IdentityOf(handle, now) && now == identity &&
                         ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                                      sizeof disposition) != FALSE;
    ::CloseHandle(handle);
    return removed;
}

// Through a handle of its own with write access, which FlushFileBuffers needs (where the file
// system allows it).
bool SyncFolder(const Folder& folder) {
    HANDLE handle = ::CreateFileA(folder.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool flushed = ::FlushFileBuffers(handle) != FALSE;
    ::CloseHandle(handle);
    return flushed;
}

} // namespace backend

} // namespace kt48::platform
