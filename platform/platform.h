// Operating-system layer: the only interface through which the rest of the code base reaches
// files, modules, text conversion and the user. One backend per platform implements it
// (platform/posix, platform/win32); nothing outside a backend includes a system header for these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Marks a shared module's exported function. Windows: the .def file names the exports as well;
// elsewhere the symbol must stay visible although everything is built with hidden visibility.
#if defined(_WIN32)
#define KT48_MODULE_EXPORT __declspec(dllexport)
#else
#define KT48_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace kt48::platform {

// ---------------------------------------------------------------------------------------------
// Path conventions of the host platform.
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kPathsIgnoreCase = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kPathsIgnoreCase = false;
#endif

// ---------------------------------------------------------------------------------------------
// Files. (Names avoid the Win32 macros DeleteFile, MoveFile, MessageBox, LoadString.)

// File times in 100-nanosecond ticks since 1601-01-01 UTC on every platform, so that times from
// any backend compare and convert the same way.
using FileTime = std::uint64_t;

enum class OpenMode {
    Read,         // existing file, read only
    ReadWrite,    // existing file, read and write
    CreateAlways, // create or truncate, read and write
    OpenAlways,   // open or create, read and write, keeps the content
    CreateNew,    // create a file that does not exist yet, read and write; fails on anything
                  // that exists under the name (also a dangling symbolic link). Windows: others
                  // may not delete or rename it while it is open (AtomicOutput renames and
                  // removes it through the handle instead)
};

enum class SeekFrom { Begin, Current, End };

// What identifies an existing file or folder whatever path names it: the device and inode
// (POSIX), the volume serial number and file index (Windows).
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && file == other.file;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

struct FileFacts;

// An open file. Move-only; the destructor closes it. Folders never open as files.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens path; false (and a closed file) when that fails.
    bool Open(const char* path, OpenMode mode);
    // The same, giving the file's size in bytes at opening (-1 when it cannot be learnt); on
    // POSIX the look Open takes at the file anyway gives it, with no further call.
    bool Open(const char* path, OpenMode mode, std::int64_t& size);
    void Close();
    bool IsOpen() const { return m_handle != kInvalid; }

    // Bytes transferred (fewer than asked only at the end of the file or on an error), or -1.
    std::int64_t Read(void* buffer, std::size_t count);
    std::int64_t Write(const void* buffer, std::size_t count);
    // The same at a byte offset from the start of the file, in one call where the platform has
    // one (POSIX pread/pwrite; Windows ReadFile/WriteFile with the offset): no separate seek.
    // The position used by Read and Write is left undefined.
    std::int64_t ReadAt(void* buffer, std::size_t count, std::uint64_t offset);
    std::int64_t WriteAt(const void* buffer, std::size_t count, std::uint64_t offset);
    // New position from the start of the file, or -1. Seeking past the end is allowed.
    std::int64_t Seek(std::int64_t offset, SeekFrom from = SeekFrom::Begin);
    std::int64_t Tell();
    std::int64_t Size(); // -1 on error
    // Cuts or extends (with zeros) the file to size bytes; the position is not changed.
    bool Resize(std::int64_t size);
    bool Flush();
    // Starts writing the file's changed data to its disk without waiting for it (Linux:
    // sync_file_range; elsewhere nothing), so that a Flush after more work waits for less.
    void StartWriteBack();
    // Any pointer may be null. On platforms that do not record a creation time, the last change
    // of the file's status stands in for it.
    bool GetTimes(FileTime* creation, FileTime* lastAccess, FileTime* lastWrite);
    // Sets the times through the handle; a null pointer leaves that time as it is.
    bool SetTimes(const FileTime* lastAccess, const FileTime* lastWrite);
    // What identifies the open file (as IdentifyFile would for a path naming it).
    bool Identify(FileIdentity& identity);
    // What the open file is now (size, identity, times; not readable), through the handle:
    // POSIX fstat, Windows GetFileInformationByHandle(Ex).
    bool Look(FileFacts& facts);

#if defined(_WIN32)
    using NativeHandle = void*;
    static inline NativeHandle const kInvalid = reinterpret_cast<void*>(-1);
#else
    using NativeHandle = int;
    static constexpr NativeHandle kInvalid = -1;
#endif
    NativeHandle native() const {
        return m_handle;
    }

  private:
    friend class InputWalk;
    friend class AtomicOutput;
    NativeHandle m_handle = kInvalid;
};

// Sets a folder's last-access and last-write times to time. A link is not followed (POSIX: the
// folder opened with O_NOFOLLOW | O_DIRECTORY; Windows: opened as a folder, a reparse point
// refused). False when path is no folder or its times cannot be set.
bool SetFolderTimes(const char* path, FileTime time);
// Writes what the file system holding path keeps for its disk (POSIX: syncfs). Windows lets only
// administrators flush a volume: there it does nothing (the system writes back on its own) and
// a caller that must know flushes each file through its handle. False for an empty path.
bool SyncFileSystemOf(const char* path);

// What a host file was when it was looked at: its length, identity and times, and whether this
// process may read it. A writer moves modified (its data) and changed (its data or status:
// POSIX ctime, Windows ChangeTime) however it keeps the size, so that a build can tell a file
// rewritten in place from the one it looked at.
struct FileFacts {
    std::int64_t size = -1;
    FileIdentity identity;
    FileTime modified = 0;
    FileTime changed = 0;
    bool readable = false;
};

// Host files reached by a walk from folder handles, so that no symbolic link, junction or other
// reparse point anywhere on a path is followed and no folder of it is swapped under the walk:
// POSIX: openat with O_NOFOLLOW, folder by folder from the root (or the current folder for a
// relative path); Windows: each folder held by a handle that denies deleting and renaming it,
// reparse points refused, then the file opened by its path through those folders. The folders of
// the last path stay held, so the files of one folder cost one open (or look) each. A path whose
// parts are missing, links, not folders, or whose file is not a regular file gives false.
class Folder;
class InputWalk {
  public:
    InputWalk() = default;
    ~InputWalk();
    InputWalk(const InputWalk&) = delete;
    InputWalk& operator=(const InputWalk&) = delete;

    // Opens the file for reading. followLink: the path's last name may be a link (or reparse
    // point) to the file, which is followed then; the folders never are.
    bool Open(const char* path, File& file, FileFacts& facts, bool followLink = false);
    // Looks at the file without opening it where the platform can (POSIX fstatat and faccessat
    // from the folder's handle); Windows opens it for reading to learn the same.
    bool Look(const char* path, FileFacts& facts, bool followLink = false);
    // Lets go of the held folders.
    void Release();
    // From now on relative paths start from folder (a held Folder, which must stay open while
    // the walk is used) instead of the current folder.
    void StartRelativeAt(const Folder& folder);

  private:
    // Holds the folders of the path's folder part; false when one of them cannot be held.
    bool Reach(const char* path, std::size_t& nameStart);

    std::string m_held;                         // the folder part the held handles lead to
    std::vector<std::size_t> m_ends;            // where each held folder's part of it ends
    std::vector<File::NativeHandle> m_folders;  // from the root (absolute paths) down
    File::NativeHandle m_base = File::kInvalid; // where relative paths start (borrowed), or none
    std::string m_basePath;                     // its path (Windows walks by path)
};

// An entry of a folder as its listing shows it, so that a scan need not look at each plain file
// and folder again: File and Folder only for what is plainly one (no link, no reparse point);
// Other for the rest, which the caller looks at itself.
enum class ListedKind { File, Folder, Other };
struct ListedEntry {
    std::string name; // UTF-8 on Windows; the bytes of the name on POSIX
    ListedKind kind;
};
// The entries of the folder at path (UTF-8 on Windows), "." and ".." left out, in the listing's
// order (POSIX readdir, with fstatat for an entry of unknown type; Windows FindFirstFileExW).
// False when it cannot be listed, with LastSystemError.
bool ListFolder(const char* path, std::vector<ListedEntry>& entries);

// What a path names, looked at without following a symbolic link (POSIX lstat; Windows: the
// attributes, where a directory, a reparse point or a device counts as Other, and the device
// names NUL, CON, COM1, ... and \\.\ paths as devices).
enum class PathKind {
    Missing,     // nothing (the folder above may be missing too)
    RegularFile, // a plain file: may be replaced
    Other,       // a folder, symbolic link, device, FIFO, socket, or what cannot be looked at
};
PathKind ClassifyPath(const char* path);

// True when path names something that is not a folder and whose attributes can be read.
bool FileExists(const char* path);
bool FolderExists(const char* path);
bool RemoveFile(const char* path);
// Renames or moves a file; fails when the target exists already.
bool RenameFile(const char* from, const char* to);
// The process's current folder, without a trailing separator (unless it is a root).
std::string CurrentFolder();
// False when path names nothing that can be looked at. Links are followed.
bool IdentifyFile(const char* path, FileIdentity& identity);
// The same for what the name itself is: a symbolic link (Windows: a reparse point) is not
// followed.
bool IdentifyEntry(const char* path, FileIdentity& identity);
// True when both paths name the same existing file, whatever their spelling (IdentifyFile).
// False when either does not exist.
bool SameFile(const char* first, const char* second);

// While the object lives, a write beyond the process's file-size limit fails as an ordinary
// write error (EFBIG) instead of ending the process (POSIX: SIGXFSZ is ignored, and its
// previous handling is restored on destruction). Windows has no such limit: nothing to do.
class FileSizeLimitAsError {
  public:
    FileSizeLimitAsError();
    ~FileSizeLimitAsError();
    FileSizeLimitAsError(const FileSizeLimitAsError&) = delete;
    FileSizeLimitAsError& operator=(const FileSizeLimitAsError&) = delete;

  private:
    bool m_changed = false; // the backend keeps what it replaced (one build at a time)
};

// The calling thread's last system error (POSIX errno, Windows GetLastError), to be taken right
// after the call that failed, and the system's text for such a code (no trailing line break).
int LastSystemError();
std::string SystemErrorText(int code);

// ---------------------------------------------------------------------------------------------
// Interrupted runs and the room to write in.

// What becomes of a process asked to stop once InterruptCleanup has removed its files.
enum class InterruptEnding {
    Exit,   // it ends at once with status 128 + the signal number (Windows: 130 for Ctrl+C and
            // Ctrl+Break, 129 for a closed console, 143 for logoff and shutdown)
    PassOn, // the signal goes on to whatever handled it before (another handler, or the default)
};

class Folder;

// While the object lives, the files added to it are removed when the process is asked to stop
// (POSIX: SIGINT, SIGTERM, SIGHUP and SIGPIPE, each unless it was ignored; Windows: the console's
// Ctrl+C, Ctrl+Break, close, logoff and shutdown events), each only while its name still names
// the file added (its identity), so that a name another process has taken meanwhile is left
// alone. One object at a time; it holds up to 64 names of up to 1023 bytes. The handlers that
// were there before are put back by the destructor.
class InterruptCleanup {
  public:
    explicit InterruptCleanup(InterruptEnding ending);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    // An open file this process made with CreateNew under path (Windows: removed through its
    // handle, which must stay open until Forget). False when the table is full.
    bool Add(const File& file, const char* path);
    // A file this process made at path and has closed.
    bool Add(const char* path, const FileIdentity& identity);
    // An open file this process made with CreateNew under name in folder (the folder's handle,
    // which must stay open until Forget, reaches the name).
    bool Add(const File& file, const Folder& folder, const char* name);
    // A file this process made under name in folder and has closed.
    bool Add(const Folder& folder, const char* name, const FileIdentity& identity);
    // path is no longer removed (it was renamed into place, or removed already).
    void Forget(const char* path);
    void Forget(const Folder& folder, const char* name);
};

// Holds the stop signals while it lives (POSIX: blocked in the calling thread, and so in the
// threads it starts meanwhile; Windows: the console handler of InterruptCleanup waits), so that
// what happens in between is done whole before a stop is handled.
class StopSignalsHeld {
  public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    alignas(8) unsigned char m_before[128]; // POSIX: the signal mask before (a sigset_t)
};

// From here on a write to a closed pipe or socket fails (EPIPE) instead of raising SIGPIPE,
// whose default ends the process without a word; an InterruptCleanup made later leaves SIGPIPE
// alone, as every ignored signal. For a process that has only its results left to print.
// Windows has no such signal: nothing to do.
void IgnoreBrokenPipes();

// The size in bytes up to which this process may write a file (POSIX: RLIMIT_FSIZE, whose
// excess raises SIGXFSZ); UINT64_MAX when there is no limit.
std::uint64_t FileSizeLimit();
// True when this process may create files in folder (POSIX: access, which also sees a
// read-only mount; Windows: the folder exists, its read-only attribute does not stop writes).
bool FolderIsWritable(const char* folder);

// A moment of a build at which a test may stop the process to change the host under it (moment:
// a short name such as "user-rename"). The platform library's own definition does nothing; the
// test builds of the module and of kt48pack link one that waits where the environment asks
// (tests/support/pause_points.cpp).
void PausePoint(const char* moment);

// ---------------------------------------------------------------------------------------------
// Outputs that take their name whole or not at all.

// A folder held open, so that the names made in it stay in the folder that was opened whatever
// becomes of the path that led there (POSIX: a descriptor, its names reached with the *at calls;
// Windows: a handle that denies deleting and renaming the folder, its names reached through the
// path it was opened by). Move-only; the destructor lets go of it.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Holds the folder path names (links on the way followed); false, and a closed folder, when
    // path names no folder.
    bool Open(const char* path);
    // Holds what other holds, through a handle of its own.
    bool Open(const Folder& other);
    // Holds the folder an open handle of someone else's (a host's) names, through a handle of
    // its own; theirs stays open and theirs. path() is then where the folder is now (POSIX: as
    // /proc tells, for messages only; Windows: its final path, which its names are reached by).
    bool Open(File::NativeHandle handle);
    void Close();
    bool IsOpen() const { return m_handle != File::kInvalid; }
    // The path it was opened by: for messages, and for the paths of its names.
    const std::string& path() const { return m_path; }
    // That path joined with name.
    std::string PathOf(const std::string& name) const;
    File::NativeHandle native() const { return m_handle; }

  private:
    File::NativeHandle m_handle = File::kInvalid;
    std::string m_path;
};

// An exclusive lock between processes on a held folder, held while the object lives and let go
// of by the system when the process ends, however it ends; it leaves nothing behind (POSIX:
// flock on the folder's descriptor; Windows: LockFileEx on the file kFolderLockName in the
// folder, made to be deleted as its last handle closes, with the holder's process id in it).
inline constexpr char kFolderLockName[] = ".kt48.lock";
class FolderLock {
  public:
    enum class Result {
        Locked,
        Busy,  // another process holds it (only when not waiting)
        Failed // errno / GetLastError say why
    };
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock of folder, which must stay open while it is held. wait: until the holder
    // lets go; otherwise Busy at once, with holder its process id where the system tells it
    // (Linux: /proc/locks; Windows: the file), else 0.
    Result Take(const Folder& folder, bool wait, std::uint32_t& holder);
    bool IsHeld() const { return m_handle != File::kInvalid; }
    void Release();

  private:
    File::NativeHandle m_handle = File::kInvalid;
};

// A native handle as the integer that crosses a plain interface (the plug-in's host extension),
// and back: POSIX descriptors and Windows HANDLEs both fit an intptr_t.
inline std::intptr_t HandleAsInteger(File::NativeHandle handle) {
#if defined(_WIN32)
    return reinterpret_cast<std::intptr_t>(handle);
#else
    return handle;
#endif
}
inline File::NativeHandle HandleOfInteger(std::intptr_t value) {
#if defined(_WIN32)
    return reinterpret_cast<File::NativeHandle>(value);
#else
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int>(value) : File::kInvalid;
#endif
}

// Opens the folder part of path (a path without one: the current folder, at this moment) and
// gives the name after it; false when there is no name or the folder cannot be opened.
bool OpenFolderOf(const char* path, Folder& folder, std::string& name);

// A name in a held folder: what it is (as ClassifyPath), what it leads to (as IdentifyFile, links
// followed), and removed when it is a regular file.
PathKind ClassifyPathIn(const Folder& folder, const char* name);
// A path that reaches name in the held folder now, for code that opens files by path only
// (Linux: through /proc/self/fd, which follows the folder wherever it went; Windows: the
// folder's own path, which stays its own while it is held).
std::string ReachablePathOf(const Folder& folder, const std::string& name);
bool IdentifyFileIn(const Folder& folder, const char* name, FileIdentity& identity);
bool RemoveRegularFileIn(const Folder& folder, const char* name);

// Temporary names beside a target: never longer than the target's name, so that a path that
// fits the host's path limit has a temporary name that fits it too. First the name with its
// extension replaced by ".tmp" ("user.img" -> "user.tmp"); when that is taken, names of the same
// length or shorter: "us~1.tmp", ..., "u~10.tmp", ..., "~100.tmp", then "~1000" (no room left
// for ".tmp"), ... Only the attempts below kTempNameAttempts are tried; a folder that holds all
// of them gets no temporary file.
inline constexpr unsigned kTempNameAttempts = 100000;

enum class TempName {
    Named,    // the attempt gives this name
    Skipped,  // this attempt gives none (it would be the target itself); try the next
    Exhausted // neither this attempt nor any later one fits the target's name
};

// The path of temporary name number attempt (0, 1, ...) beside target (a name, or a path whose
// folder part is kept as it is).
TempName TempPathBeside(const std::string& target, unsigned attempt, std::string& path);

// What an AtomicOutput may replace under its target name.
enum class Replacing {
    Nothing,     // only a name that is free: a file that took it meanwhile stays
    RegularFile, // a regular file there is replaced; anything else (folder, link, device) stays
    AnyButFolder // whatever is there but a folder; a link is replaced, never followed
};

// Why an AtomicOutput is not in place.
enum class OutputFailure {
    None,
    NoTempName,    // no temporary file could be created beside the target
    TargetTaken,   // Replacing::Nothing, and the target name is taken
    TargetNotFile, // Replacing::RegularFile, and the target names something else
    TargetFolder,  // the target names a folder
    TempNotOurs,   // the temporary name no longer names the file this object made
    RenameFailed,  // the system refused the rename (errno / GetLastError tell why)
};

// A file written under a private temporary name beside its target and renamed onto the target
// when complete, so that the target holds its old content or the whole new one, never a part:
// the temporary file is created exclusively (it never replaces anything), reached only through
// its one handle, checked to be still this file right before it is renamed (relative to the held
// folder) or removed, and never renamed or removed when its name has been taken over. With an
// InterruptCleanup, a stop removes it until it is renamed; the stop signals are held across the
// rename. Unless committed, the destructor removes it.
class AtomicOutput {
  public:
    struct Options {
        Replacing replacing = Replacing::RegularFile;
        bool sync = true; // Finish syncs the file, Commit the folder after the rename
        // A short name (e.g. "user"): pause points "<moment>-created" after the creation,
        // "<moment>-extend" in Finish and "<moment>-rename" before the rename.
        const char* moment = nullptr;
    };
    AtomicOutput() = default;
    // cleanup may be null; it must outlive the object.
    AtomicOutput(InterruptCleanup* cleanup, Options options)
        : m_cleanup(cleanup), m_options(options) {}
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file beside name (a name without a folder part) in folder, which
    // the object then holds on its own. False (OutputFailure::NoTempName) when none can be made;
    // CreateError() then gives the system's error of the last creation that failed (0: none).
    bool Create(const Folder& folder, const char* name);
    int CreateError() const { return m_createError; }
    // The same for the folder and name of path, the folder opened first (a path without folder
    // part: the current folder, at this moment).
    bool Create(const char* path);

    File& file() { return m_file; }
    const Folder& folder() const { return m_folder; }
    const std::string& target() const { return m_target; }
    const std::string& tempName() const { return m_temp; }
    // The temporary file's path through the folder's path (what a path-based caller opens).
    std::string TempPath() const { return m_folder.PathOf(m_temp); }

    // Makes the file fullLength bytes long when it is shorter (0: as written), then syncs it
    // (Options::sync). False when that fails.
    bool Finish(std::uint64_t fullLength = 0);
    // Finish in two steps, so that the sync waits while other work goes on: Extend makes the
    // file fullLength long and, with Options::sync, starts its write-back; Sync waits for it.
    bool Extend(std::uint64_t fullLength = 0);
    bool Sync();
    // Whether Commit would go ahead now: None, or why not. Neither renames nor removes anything.
    OutputFailure Check();
    // Renames the file onto the target (what Options::replacing allows there), then syncs the
    // folder (Options::sync; a folder that cannot be synced leaves the file in place). On a
    // failure the file stays under its temporary name, still this object's to remove.
    OutputFailure Commit();
    // Removes the temporary file (only while its name is still this file) and closes it.
    void Discard();
    // Closes the handle but keeps the file, for a temporary file that another opens by its path
    // (Windows lets nobody open a file this handle may delete) and that is never committed: it
    // is still removed by Discard or a stop, by its name, only while that name is its identity.
    bool CloseFile();

  private:
    bool CreateIn(const char* name);
    // The file made fullLength long when shorter, after the "-extend" pause point.
    bool Resized(std::uint64_t fullLength);

    InterruptCleanup* m_cleanup = nullptr;
    Options m_options;
    Folder m_folder;
    std::string m_target; // the name in m_folder
    std::string m_temp;   // the temporary name in m_folder, empty once renamed or removed
    File m_file;
    FileIdentity m_closed; // the identity of the file once CloseFile closed it

    int m_createError = 0;
};

// ---------------------------------------------------------------------------------------------
// Clock and console.

// The current calendar time in seconds since 1970-01-01 UTC. When the environment variable
// SOURCE_DATE_EPOCH holds a decimal number of seconds (the reproducible-builds convention), that
// instant is returned instead, so that the same inputs give the same time stamps.
std::int64_t CurrentCalendarTime();
// A calendar time broken down into its fields (as std::tm counts them: years since 1900, months
// 0-11, day of the week 0-6 from Sunday, day of the year 0-365).
struct CalendarFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekDay = 0, yearDay = 0;
};
// Seconds since 1970-01-01 broken down as a UTC time (thread-safe); false when the run-time
// cannot represent it.
bool BreakDownUtc(std::int64_t seconds, CalendarFields& fields);
// Seconds by which UTC is ahead of the host's local standard time (daylight saving not
// counted); 0 while SOURCE_DATE_EPOCH is in force, so that machines in every zone agree.
long StandardTimeZoneOffset();
// The value of SOURCE_DATE_EPOCH when it is set and valid.
bool SourceDateEpoch(std::int64_t& seconds);
// The two above for a task that reads the clock many times (a build stamps every entry and every
// write): SOURCE_DATE_EPOCH is looked up once, when the clock is made.
class CalendarClock {
  public:
    CalendarClock();
    std::int64_t Now() const;
    long ZoneOffset() const;
    bool FromSourceDateEpoch() const { return m_fixed; }

  private:
    bool m_fixed = false;
    std::int64_t m_epoch = 0;
};

// True when standard error is a terminal (for progress lines that only make sense there).
bool StandardErrorIsTerminal();
// The columns of the terminal standard error writes to; 0 when it is no terminal or does not
// say.
int StandardErrorColumns();
// True once after each change of that terminal's size since the last call (POSIX: SIGWINCH,
// whose handler the first call installs and leaves in place; Windows sends no such signal, so
// it is always true there and the caller asks for the columns again).
bool TerminalResized();

// ---------------------------------------------------------------------------------------------
// Modules.

// Identifies a loaded module (the program or a shared library). Win32: the module's HMODULE.
// POSIX: any address inside the module.
using ModuleHandle = const void*;

// The module holding the given code or data address, or null.
ModuleHandle ModuleFromAddress(const void* address);
// Full file name of the module, or empty when it cannot be found. A null module means the
// process's executable.
std::string ModulePath(ModuleHandle module);

// The handle this program's module recorded when it was loaded (null until then). The module
// entry records it; the string resources and the module folder are looked up through it.
void SetCurrentModule(ModuleHandle module);
ModuleHandle CurrentModule();

// ---------------------------------------------------------------------------------------------
// String resources of the program's module (the table is platform/resourcestrings.inc).

// Copies string resource id of module into buffer (cut to bufferSize - 1 characters, always
// terminated when bufferSize > 0). Result: characters copied, 0 when there is no such resource
// (the buffer then holds the empty text) or the module is null.
int LoadStringResource(ModuleHandle module, unsigned id, char* buffer, int bufferSize);

// ---------------------------------------------------------------------------------------------
// Text. "ANSI" is the narrow text of host paths and messages: UTF-8 on POSIX, the ANSI code page
// on Windows. Wide text is UTF-16 everywhere. Invalid input becomes U+FFFD (or '?' in 8-bit
// targets); nothing is ever written past a buffer.

std::u16string AnsiToUtf16(std::string_view text);
std::string Utf16ToAnsi(std::u16string_view text);
// ANSI <-> UTF-8, for tools that work in UTF-8: the text as it is on POSIX, where ANSI is UTF-8
// (so bytes that are not valid UTF-8 pass unchanged), through UTF-16 on Windows.
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

// Buffer form, for callers that must not allocate. Converts text (length textLength, or up to
// its terminator when textLength is -1; the terminator is then converted too) into out.
// Result: UTF-16 units written, or the units needed when outCapacity is 0; 0 when out is too
// small (nothing beyond outCapacity is written).
int AnsiToUtf16(const char* text, int textLength, char16_t* out, int outCapacity);
// The code page of that narrow text: the process's ANSI code page on Windows (65001 when the
// program's manifest makes UTF-8 its code page), 65001 (UTF-8) on POSIX.
unsigned AnsiCodePage();

// Sets the run-time library's locale to the OEM code page (locale ".OCP", all categories) while
// an image is built, as the FAT library's narrow texts expect. POSIX: nothing to do, the narrow
// texts are UTF-8 and the conversions above are exact.
void SetOemRuntimeLocale();

// The OEM run-time locale for as long as the object lives; the locale the thread had before is
// set again on destruction. Windows: the locale is made the calling thread's own first
// (_configthreadlocale), so that the host's other threads never see it; POSIX: nothing to do.
class OemRuntimeLocaleScope {
  public:
    OemRuntimeLocaleScope();
    ~OemRuntimeLocaleScope();
    OemRuntimeLocaleScope(const OemRuntimeLocaleScope&) = delete;
    OemRuntimeLocaleScope& operator=(const OemRuntimeLocaleScope&) = delete;

  private:
    std::string m_saved; // the locale's name before, empty when it could not be read
    [[maybe_unused]] int m_threadMode = 0; // the thread-locale mode before (Windows)
};

// OEM code page (CP437 on POSIX) <-> ANSI. Characters without an OEM form become '?'.
std::string AnsiToOem(std::string_view text);
std::string OemToAnsi(std::string_view text);

// Exact Unicode conversions, the same on every platform (POSIX's "ANSI" text is built on them;
// tools that work in UTF-8 use them on Windows too). Malformed UTF-8 (stray trail bytes, overlong
// forms, surrogates, values past U+10FFFF, cut sequences) and lone surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Appends c (a Unicode scalar value) in UTF-8.
void AppendUtf8(std::string& out, char32_t c);
// Buffer form with the contract of the AnsiToUtf16 buffer form above.
int Utf8ToUtf16(const char* text, int textLength, char16_t* out, int outCapacity);
// Code page 437, the code page of DOS short names and labels: byte -> Unicode, and back ('?'
// for a character CP437 lacks).
char16_t Cp437ToUnicode(unsigned char byte);
char UnicodeToCp437(char32_t c);
// True when a and b hold the same bytes, ASCII letters compared without regard to case (every
// other byte as it is): keys, section names and system texts that are ASCII by convention.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// User interface.

inline constexpr unsigned kMessageBoxOk = 0;  // type: OK button only
inline constexpr int kMessageBoxResultOk = 1; // answer: OK

// Shows a message box (POSIX: "caption: text" on standard error) and returns the answer.
int ShowMessageBox(const void* owner, const char* text, const char* caption, unsigned type);

// Replaces the message box, e.g. so that tests can read what would be shown. Null restores
// the platform's own. Returns the previous hook.
using MessageBoxHook = int (*)(const void* owner, const char* text, const char* caption,
                               unsigned type);
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// ---------------------------------------------------------------------------------------------
// Dynamic libraries. Win32: LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH),
// GetProcAddress, FreeLibrary, GetLastError + FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER |
// FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM, language 0x400) + LocalFree,
// GetModuleFileNameA(handle). POSIX: dlopen(RTLD_NOW | RTLD_LOCAL), dlsym, dlclose, errno and
// dlerror() captured at the failure, dlinfo(RTLD_DI_LINKMAP).

using LibraryHandle = void*;
LibraryHandle OpenLibrary(const char* path);
void* FindLibrarySymbol(LibraryHandle library, const char* name);
// An export by its ordinal (Win32: GetProcAddress with the ordinal in place of a name); null
// where libraries have no ordinals (POSIX).
void* FindLibraryOrdinal(LibraryHandle library, unsigned ordinal);
void CloseLibrary(LibraryHandle library);
// Code and system text of the last failed OpenLibrary or FindLibrarySymbol; text is cut to
// size - 1 bytes and terminated. POSIX: a missing symbol reports ENOENT.
unsigned long LastLibraryError(char* text, std::size_t size);
// Full file name of a loaded library, cut to size - 1 bytes; false when unknown.
bool LibraryFileName(LibraryHandle library, char* out, std::size_t size);

// The file name of the shared library called name: "name.dll" on Windows, "libname.so" on
// POSIX.
inline std::string SharedLibraryFileName(std::string_view name) {
#if defined(_WIN32)
    return std::string(name) + ".dll";
#else
    return "lib" + std::string(name) + ".so";
#endif
}

// ---------------------------------------------------------------------------------------------
// Operating-system version. Win32: GetVersionExA with OSVERSIONINFOEXA (size 156), else
// OSVERSIONINFOA (148); ReadProductType: RegOpenKeyExA(HKEY_LOCAL_MACHINE,
// "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", KEY_QUERY_VALUE), RegQueryValueExA
// ("ProductType"), RegCloseKey. POSIX: uname; there is no product type.

inline constexpr std::uint32_t kOsPlatformWin32s = 0;
inline constexpr std::uint32_t kOsPlatformWindows = 1; // 95, 98, Me
inline constexpr std::uint32_t kOsPlatformNt = 2;
inline constexpr std::uint32_t kOsPlatformPosix = 3; // uname: release major.minor.patch
struct OsVersion {
    std::uint32_t platform = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;    // POSIX: the release's patch number
    char servicePack[128] = ""; // POSIX: "sysname release"
};
bool QueryOsVersion(OsVersion& version);
bool ReadProductType(char* out, std::size_t size); // false when there is none

// ---------------------------------------------------------------------------------------------
// Private-profile files. Win32: GetPrivateProfileStringA, WritePrivateProfileStringA. POSIX: our
// own reader and writer with the same semantics: names compare ignoring ASCII case, blanks
// around names and values do not count, a write keeps every other line of the file as it was.

// Copies the value (or defaultValue, null meaning "") into out, cut to size - 1 characters and
// terminated; returns the characters copied.
std::uint32_t ReadProfileString(const char* file, const char* section, const char* key,
                                const char* defaultValue, char* out, std::uint32_t size);
// value null removes the key, key null the whole section. False when the file cannot be
// written, and for names and values holding a line break (they would forge lines).
bool WriteProfileString(const char* file, const char* section, const char* key, const char* value);

// ---------------------------------------------------------------------------------------------
// Host windows and debug output. Win32: SendMessageA, OutputDebugStringA. POSIX: a message goes
// only to the receiver the host registered (none: the answer is 0); debug text goes to standard
// error. The receiver is a seam on both backends: while set, it gets every message.

using WindowHandle = const void*;
using WindowMessageReceiver = std::intptr_t (*)(WindowHandle window, std::uint32_t message,
                                                std::uintptr_t wparam, std::intptr_t lparam);
WindowMessageReceiver SetWindowMessageReceiver(WindowMessageReceiver receiver); // previous one
std::intptr_t SendWindowMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                std::intptr_t lparam);
void WriteDebugText(const char* text);

// ---------------------------------------------------------------------------------------------
// Folders. Win32: SetCurrentDirectoryA, CreateDirectoryA(path, NULL), SetErrorMode,
// GetWindowsDirectoryA, GetSystemDirectoryA. POSIX: chdir, mkdir(0777), no error mode, /etc
// and /usr/lib.

bool ChangeFolder(const char* path);
bool CreateFolder(const char* path);
// SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX: no critical-error or open-file dialogs.
inline constexpr std::uint32_t kErrorModeNoDialogs = 0x8001;
std::uint32_t SetProcessErrorMode(std::uint32_t mode); // returns the previous mode
std::string WindowsFolder();
std::string SystemFolder();

} // namespace kt48::platform
