// Operating-system layer, Win32 backend: files and folders.
#include "platform/win32/win32.h"

#include <algorithm>
#include <vector>

namespace kt48::platform {

namespace {

// The largest transfer one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxTransfer = 0x40000000;

// Share modes of every open: others may read and write the file meanwhile, as on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 0x100000005; ToFiletime does the reverse.
FileTime ToFileTime(const FILETIME& time) {
    return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace

// Whatever file the object held is closed first, even when the path is then refused, so a failed
// Open leaves the object closed and not on its old file.
bool File::Open(const char* path, OpenMode mode) {
    Close();
    if (path == nullptr || *path == '\0')
        return false;
    // The starting values are those of ReadWrite; each other mode changes only what differs from
    // it.
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case OpenMode::Read:
        access = GENERIC_READ;
        break;
    case OpenMode::ReadWrite:
        break;
    case OpenMode::CreateAlways:
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::OpenAlways:
        disposition = OPEN_ALWAYS;
        break;
    case OpenMode::CreateNew:
        // Delete access for AtomicOutput's rename and removal through the handle; as others never
        // get it (no FILE_SHARE_DELETE), no one else can rename, delete or replace the file
        // meanwhile.
        access |= DELETE;
        disposition = CREATE_NEW;
        break;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder never opens, as the interface requires.
    HANDLE handle = ::CreateFileA(path, access, kShareAll, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null. m_handle is still kInvalid
    // from Close at this point.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    m_handle = handle;
    return true;
}

// True says only that the file is open. Size can still fail after that, and size is then -1, so
// callers must check both.
bool File::Open(const char* path, OpenMode mode, std::int64_t& size) {
    size = -1;
    if (!Open(path, mode))
        return false;
    size = Size();
    return true;
}

void File::Close() {
    if (m_handle != kInvalid) {
        ::CloseHandle(m_handle);
        // Marking the handle as gone makes a second Close do nothing. Without it, a repeated
        // CloseHandle could hit an unrelated object, as the system reuses handle values.
        m_handle = kInvalid;
    }
}

namespace {

// The record that makes ReadFile and WriteFile on a handle opened for synchronous I/O transfer
// at an offset (and wait for it), as pread and pwrite do; null for the file's position.
OVERLAPPED* At(std::uint64_t offset, OVERLAPPED& record) {
    // Cleared for every piece: the system writes its status into the record, and the event handle
    // in it must be null here.
    record = {};
    // Offset 0x100000010 is split into Offset 0x10 and OffsetHigh 1.
    record.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    record.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return &record;
}

// Repeats ReadFile or WriteFile until count bytes are moved, in pieces of at most kMaxTransfer:
// call(done, piece, moved) moves what it can of the rest. An end of file (0 bytes, or
// ERROR_HANDLE_EOF at an offset) ends a read. Bytes moved, or -1 when the first call fails.
template <typename Call> std::int64_t Repeat(std::size_t count, bool reading, Call call) {
    // With count 0x90000000 and calls that move all they are given, the pieces are 0x40000000,
    // 0x40000000 and 0x10000000. A count of 0 returns 0 without any call.
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        // The limit on the piece also keeps it within a DWORD, so the cast loses nothing of a
        // larger std::size_t.
        if (!call(done, static_cast<DWORD>(std::min(count - done, kMaxTransfer)), n)) {
            // The error code is read right after the failed call; a system call put in between
            // could replace it.
            if (reading && ::GetLastError() == ERROR_HANDLE_EOF)
                break;
            // After a partial transfer the count wins over the error, so a caller sees a short
            // count, and meets the failure itself only if it calls again.
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        // A call that succeeds without moving anything would repeat forever. For a read it is the
        // end of the file; for a write it is handled as a failure.
        if (n == 0) {
            if (reading)
                break;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        done += n;
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

// Reads from the file's position, which each piece moves on. Fewer bytes than asked means that the
// file ended or that a later piece failed; -1 means a closed file or a failure before any byte was
// read.
std::int64_t File::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    return m_handle == kInvalid
               ? -1
               : Repeat(count, true, [&](std::size_t done, DWORD piece, DWORD& n) {
                     return ::ReadFile(m_handle, out + done, piece, &n, nullptr) != FALSE;
                 });
}

std::int64_t File::Write(const void* buffer, std::size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    return m_handle == kInvalid
               ? -1
               : Repeat(count, false, [&](std::size_t done, DWORD piece, DWORD& n) {
                     return ::WriteFile(m_handle, in + done, piece, &n, nullptr) != FALSE;
                 });
}

// Each piece carries its own offset: if the first call at offset 100 moves 40 bytes, the next one
// starts at 140. On a synchronous handle the system also moves the file's position to the end of
// the bytes read, so a following Read goes on from there.
std::int64_t File::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    // One record serves all pieces in turn. It can live on the stack because the handle is
    // synchronous and each call returns only when its transfer is over.
    OVERLAPPED record;
    return m_handle == kInvalid ? -1
                                : Repeat(count, true, [&](std::size_t done, DWORD piece, DWORD& n) {
                                      return ::ReadFile(m_handle, out + done, piece, &n,
                                                        At(offset + done, record)) != FALSE;
                                  });
}

// Works like ReadAt, including the effect on the file's position. A write beyond the end extends
// the file.
std::int64_t File::WriteAt(const void* buffer, std::size_t count, std::uint64_t offset) {
    const auto* in = static_cast<const char*>(buffer);
    OVERLAPPED record;
    return m_handle == kInvalid
               ? -1
               : Repeat(count, false, [&](std::size_t done, DWORD piece, DWORD& n) {
                     return ::WriteFile(m_handle, in + done, piece, &n,
                                        At(offset + done, record)) != FALSE;
                 });
}

// Returns the new position counted from the start of the file, whatever the origin, or -1 on
// failure.
std::int64_t File::Seek(std::int64_t offset, SeekFrom from) {
    if (m_handle == kInvalid)
        return -1;
    const DWORD method = from == SeekFrom::Begin     ? FILE_BEGIN
                         : from == SeekFrom::Current ? FILE_CURRENT
                                                     : FILE_END;
    // The two halves form one signed 64-bit distance, so -1 travels as high -1 and low 0xFFFFFFFF.
    // The call reads high as the upper half of the distance and overwrites it with the upper half
    // of the new position.
    LONG high = static_cast<LONG>(static_cast<std::uint64_t>(offset) >> 32);
    ::SetLastError(NO_ERROR);
    const DWORD low =
        ::SetFilePointer(m_handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
    // INVALID_SET_FILE_POINTER is also a valid low half; only the error code tells them apart.
    if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
        return -1;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) |
                                     low);
}

std::int64_t File::Tell() {
    return Seek(0, SeekFrom::Current);
}

std::int64_t File::Size() {
    if (m_handle == kInvalid)
        return -1;
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    // A file of 4294967295 bytes also has the low half INVALID_FILE_SIZE. The error code was
    // cleared beforehand because a successful call need not reset it.
    const DWORD low = ::GetFileSize(m_handle, &high);
    if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR)
        return -1;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool File::Resize(std::int64_t size) {
    if (m_handle == kInvalid || size < 0)
        return false;
    // SetEndOfFile cuts or extends at the file's position, so the position is saved, moved to the
    // new size and put back. It may end up past the end: a file at position 500 cut to 100 bytes
    // stays at 500.
    const std::int64_t position = Tell();
    if (position < 0 || Seek(size) != size)
        return false;
    // The file system fills an extension with zeros.
    const bool resized = ::SetEndOfFile(m_handle) != FALSE;
    // Seek stands first so that the position is restored even when the size could not be changed.
    return Seek(position) == position && resized;
}

bool File::Flush() {
    return m_handle != kInvalid && ::FlushFileBuffers(m_handle) != FALSE;
}

// FlushFileBuffers is the only way to the disk; the system's lazy writer starts on its own.
void File::StartWriteBack() {}

// A null pointer skips that time. On failure none of the outputs is written.
bool File::GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
    if (m_handle == kInvalid)
        return false;
    FILETIME created, accessed, written;
    if (!::GetFileTime(m_handle, &created, &accessed, &written))
        return false;
    if (creation != nullptr)
        *creation = ToFileTime(created);
    if (lastAccess != nullptr)
        *lastAccess = ToFileTime(accessed);
    if (lastWrite != nullptr)
        *lastWrite = ToFileTime(written);
    return true;
}

bool win32::IdentityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info))
        return false;
    identity.volume = info.dwVolumeSerialNumber;
    identity.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool File::Identify(FileIdentity& identity) {
    return m_handle != kInvalid && win32::IdentityOf(m_handle, identity);
}

bool win32::FactsOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileFacts& facts) {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    facts.size =
        static_cast<std::int64_t>((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    facts.identity.volume = info.dwVolumeSerialNumber;
    facts.identity.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.modified = ToFileTime(info.ftLastWriteTime);
    facts.changed = static_cast<FileTime>(basic.ChangeTime.QuadPart);
    return true;
}

bool File::Look(FileFacts& facts) {
    BY_HANDLE_FILE_INFORMATION info;
    return m_handle != kInvalid && ::GetFileInformationByHandle(m_handle, &info) &&
           win32::FactsOf(m_handle, info, facts);
}

bool FileExists(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    // No access rights asked: only the attributes. A folder does not open this way.
    HANDLE handle = ::CreateFileA(path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any failure to open counts as absence, a denied access included.
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

bool FolderExists(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    const DWORD attributes = ::GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // before that bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFile(const char* path) {
    return path != nullptr && *path != '\0' && ::DeleteFileA(path) != FALSE;
}

bool RenameFile(const char* from, const char* to) {
    if (from == nullptr || to == nullptr || *from == '\0' || *to == '\0')
        return false;
    // MoveFileA never replaces an existing target.
    return ::MoveFileA(from, to) != FALSE;
}

namespace {

// The names that open a device in any folder and with any extension ("nul.img", "C:\\x\\con").
bool IsDeviceName(const char* path) {
    // The last component starts after the last separator or colon, so "C:nul" is examined as
    // "nul".
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            name = p + 1;
    std::string base;
    for (const char* p = name; *p != '\0' && *p != '.'; ++p)
        base += *p;
    // Trailing spaces do not count in a device name: "nul .txt" is cut at the dot to "nul " and
    // here to "nul".
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (EqualsAsciiNoCase(base, device))
            return true;
    // COM1-COM9 and LPT1-LPT9.
    return base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
           (EqualsAsciiNoCase(base.substr(0, 3), "COM") ||
            EqualsAsciiNoCase(base.substr(0, 3), "LPT"));
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// \\.\NAME opens a device; \\?\ is also the long-path form of ordinary files (\\?\C:\...,
// \\?\UNC\...), so only its other forms (\\?\GLOBALROOT\..., volumes, pipes) count.
bool IsDeviceNamespace(const char* path) {
    // The tests run from left to right and stop at the terminator, so a short path is never read
    // past its end, and path + 4 below points at worst to the terminator.
    if (!IsSeparator(path[0]) || !IsSeparator(path[1]) || path[2] == '\0' || !IsSeparator(path[3]))
        return false;
    if (path[2] == '.')
        return true;
    if (path[2] != '?')
        return false;
    const char* rest = path + 4;
    // Setting bit 0x20 folds a letter to lower case: 'C' (0x43) becomes 'c' (0x63). Thus
    // "\\?\C:\x" is an ordinary path and "\\?\pipe\x" is a device one.
    const bool drive = ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z') && rest[1] == ':';
    const bool unc = EqualsAsciiNoCase(std::string(rest).substr(0, 4), "UNC\\");
    return !drive && !unc;
}

} // namespace

// The tests on the name come first, so that a path recognised as a device is never passed to the
// system. Only then are the attributes read and the file opened.
PathKind ClassifyPath(const char* path) {
    if (path == nullptr || *path == '\0' || IsDeviceNamespace(path) || IsDeviceName(path))
        return PathKind::Other;
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only the two not-found errors prove absence. Others, such as a denied access, leave the
        // question open and give Other.
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::Missing
                                                                              : PathKind::Other;
    }
    // The attributes are those of a link itself, so a symbolic link is Other even when it leads to
    // a regular file.
    if ((attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
        return PathKind::Other;
    // A name the attributes call a file may still open a device or a pipe.
    HANDLE handle = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return PathKind::RegularFile; // a plain file that is busy: the replacement will say
    const DWORD type = ::GetFileType(handle);
    ::CloseHandle(handle);
    return type == FILE_TYPE_DISK ? PathKind::RegularFile : PathKind::Other;
}

// Creating or destroying this object takes no action of its own in this backend, where
// FileSizeLimit reports UINT64_MAX.
FileSizeLimitAsError::FileSizeLimitAsError() = default;
FileSizeLimitAsError::~FileSizeLimitAsError() = default;

namespace {

bool IdentifyPath(const char* path, DWORD flags, FileIdentity& identity) {
    if (path == nullptr || *path == '\0')
        return false;
    HANDLE handle =
        ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = win32::IdentityOf(handle, identity);
    ::CloseHandle(handle);
    return ok;
}

} // namespace

bool IdentifyFile(const char* path, FileIdentity& identity) {
    return IdentifyPath(path, 0, identity);
}

// For a link L to a file F, this identifies L, while IdentifyFile identifies F. Code about to
// delete or replace a name needs this one, as RemoveEntry does.
bool IdentifyEntry(const char* path, FileIdentity& identity) {
    return IdentifyPath(path, FILE_FLAG_OPEN_REPARSE_POINT, identity);
}

// False also when either path cannot be opened, so it does not prove that two files differ.
bool SameFile(const char* first, const char* second) {
    FileIdentity a, b;
    return IdentifyFile(first, a) && IdentifyFile(second, b) && a == b;
}

std::string CurrentFolder() {
    // This size includes the terminator and the later length does not. If another thread changes
    // to a longer folder between the calls, length reaches needed or more and the result is an
    // empty string.
    const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0)
        return std::string();
    std::string folder(needed, '\0');
    const DWORD length = ::GetCurrentDirectoryA(needed, folder.data());
    if (length == 0 || length >= needed)
        return std::string();
    folder.resize(length);
    return folder;
}

namespace {

// Differs from ToFileTime only in the case of one letter and works the other way: 0x100000005
// becomes high 1 and low 5.
FILETIME ToFiletime(FileTime time) {
    FILETIME out;
    out.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
    out.dwHighDateTime = static_cast<DWORD>(time >> 32);
    return out;
}

} // namespace

bool File::SetTimes(const FileTime* lastAccess, const FileTime* lastWrite) {
    if (m_handle == kInvalid)
        return false;
    // The 0 is only a filler: for a null pointer SetFileTime gets null below and leaves that time
    // as it is. The creation time is never changed.
    const FILETIME accessed = ToFiletime(lastAccess != nullptr ? *lastAccess : 0);
    const FILETIME written = ToFiletime(lastWrite != nullptr ? *lastWrite : 0);
    return ::SetFileTime(m_handle, nullptr, lastAccess != nullptr ? &accessed : nullptr,
                         lastWrite != nullptr ? &written : nullptr) != FALSE;
}

bool SetFolderTimes(const char* path, FileTime time) {
    if (path == nullptr || *path == '\0')
        return false;
    HANDLE handle = ::CreateFileA(
        path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const FILETIME stamp = ToFiletime(time);
    // Folder and link are checked on the handle that is then stamped, so a path swapped after the
    // open cannot redirect the change. The order matters, since info is filled only if the first
    // call succeeds.
    const bool set = ::GetFileInformationByHandle(handle, &info) &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                     ::SetFileTime(handle, nullptr, &stamp, &stamp) != FALSE;
    ::CloseHandle(handle);
    return set;
}

bool SyncFileSystemOf(const char* path) {
    return path != nullptr && *path != '\0';
}

} // namespace kt48::platform
