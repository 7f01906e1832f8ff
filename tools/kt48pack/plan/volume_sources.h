// kt48pack: the host files and folders a build registers with the plug-in, in the order it
// registers them, checked before the build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/kt48pack/plan/capacity.h"

namespace kt48pack {

// What the scan of a registered tree does with a symbolic link: follow it wherever it points,
// follow it only when its target lies inside the tree, leave it out, or refuse it.
enum class SymlinkPolicy { Follow, Inside, Skip, Error };

// How a registered tree is scanned.
struct TreeScanOptions {
    SymlinkPolicy symlinks = SymlinkPolicy::Inside;
    std::vector<std::string> excludes; // shell globs on the path relative to the tree
};

// A folder a scan listed, shared by its files: as given, and without links (its canonical
// path, the one the plug-in gets).
struct ScannedFolder {
    std::filesystem::path given;
    std::filesystem::path real;
};

struct HostFile {
    // The folder a scan listed it in, shared by all its files (a full path per file costs a
    // list of its components), or null when leaf is the path as given.
    std::shared_ptr<const ScannedFolder> folder;
    std::filesystem::path leaf;
    std::string name;   // the name it gets in the volume (UTF-8)
    std::string origin; // the option or project key that brought it, for messages
    // What the scan learned, so that the checks need not ask the file system again: the
    // listing showed a regular file (a link is not known to lead to one), and the length the
    // check measured.
    bool listedRegular = false;
    uint64_t bytes = 0;
    // What the check found it to be: the plug-in copies this very file or none.
    kt48::platform::FileIdentity identity{};
    // Its times at the check: the plug-in fails the build when a copied file's are not these
    // (a file written in place during the build).
    kt48::platform::FileTime modified = 0, changed = 0;
    // RealPath as the plug-in gets it (HostPaths::Text), kept by the check.
    std::string hostText{};
    // As given (relative to the current folder or absolute).
    std::filesystem::path path() const { return folder ? folder->given / leaf : leaf; }
    // Its folder without links (canonical, absolute) and its own name: the path the plug-in
    // gets, whose folders it walks following no link. The name itself is followed when it is a
    // link the scan followed, or a file an option named (it names its volume file either way).
    std::filesystem::path RealPath() const;
    bool FollowsLink() const { return !folder || !listedRegular; }
};

// One registration: a volume folder ("\" or "\docs\img") and the host files copied into it.
struct FolderRegistration {
    std::string folder;
    std::vector<HostFile> files;
    bool scanned = false; // listed by a tree scan, so that --exclude can leave it out
};

// How host paths reach the plug-in: relative to a folder that kt48pack works in for the
// plug-in's calls (the deepest folder that holds every tree, or without trees every file), so
// that the plug-in's 259 bytes count the path below that folder, not where the workspace lies.
// A path outside it goes as an absolute path.
class HostPaths {
  public:
    HostPaths(); // no folder: every path absolute
    // inputs: the trees, or the files when there are none (relative to the current folder or
    // absolute).
    explicit HostPaths(const std::vector<std::filesystem::path>& inputs, bool areFolders);
    // Absolute; empty for none.
    const std::filesystem::path& folder() const { return folder_; }
    // The path as the plug-in gets it, in the host's narrow text (a relative path is taken
    // from the folder that was current when the HostPaths were made).
    std::string Text(const std::filesystem::path& path) const;
    // A Failure naming the path, and the part of it that is too long, when its text does not fit
    // the plug-in's 260-byte buffers; else its text.
    std::string CheckLength(const std::filesystem::path& path, const std::string& origin) const;

  private:
    std::vector<std::filesystem::path> Components(const std::filesystem::path& path) const;
    std::filesystem::path start_;  // the current folder when the paths were given
    std::filesystem::path folder_; // as given (absolute)
    std::filesystem::path real_;   // the same folder without links or "..", empty when unknown
};

// How the names and paths of a volume are checked.
struct SourceCheck {
    const HostPaths* host = nullptr; // how the plug-in gets the paths (absolute when null)
    bool strictNames = false;        // device names (CON, AUX ...) are errors, not warnings
};

class VolumeSources {
  public:
    explicit VolumeSources(std::string volumeName) : volume_(std::move(volumeName)) {}

    // Every folder below dir, in order (each folder before its subfolders, siblings by name),
    // empty ones too, each with its files sorted by name.
    void AddTree(const std::filesystem::path& dir, const std::string& origin,
                 const TreeScanOptions& options);
    // A folder of the volume, created even when nothing is copied into it.
    void AddFolder(const std::string& folder);
    // One host file into a volume folder.
    void AddFile(const std::string& folder, const std::filesystem::path& file,
                 const std::string& origin);

    // The root file goes to this volume's root folder (through Configure, not a registration):
    // it takes part in the checks of names.
    void SetRootFile(const std::filesystem::path& file, const std::string& origin);

    // Checks every name, path length, clash and short-name tail room, together with what the
    // scans found (links, special files, bad folder names), and throws one Failure that lists
    // every problem (up to a limit, all of them with -v) with the options that mend them. Names
    // that the volume keeps apart but Windows folds into one, and names Windows and DOS open as
    // devices, are warned about.
    // The check records every file's length for Plan and byteCount.
    void Check(const SourceCheck& how);
    PlannedFolder Plan() const;
    const std::vector<FolderRegistration>& registrations() const { return registrations_; }
    uint64_t folderCount() const;
    uint64_t fileCount() const;
    uint64_t byteCount() const;
    // Files and folders that an exclude pattern left out (a folder counts once, with all below
    // it), and symbolic links left out by SymlinkPolicy::Skip.
    uint64_t excludedCount() const { return excluded_; }
    uint64_t skippedLinkCount() const { return skippedLinks_; }
    // Every folder a tree scan listed, as reached from the tree's path, in scan order: adding
    // or removing a file changes one of them.
    const std::vector<std::filesystem::path>& scannedFolders() const { return scannedFolders_; }

    // A problem and what mends it: why, and the options that do it (both empty when no
    // option does).
    struct Problem {
        std::string text, fixWhy, fixOptions;
    };

  private:
    struct Walk;
    FolderRegistration& Folder(const std::string& canonical);
    // Lists dir (whose canonical path is real) and the folders below it.
    void Scan(Walk& walk, const std::filesystem::path& dir, const std::filesystem::path& real,
              const std::string& relative, const std::string& folder, int depth);
    // Sorts one entry of a listed folder into files or folders, or reports why it is left out.
    // listed is the type the listing reported (none when it reported none), name the entry's.
    void Take(Walk& walk, const std::filesystem::path& entry, std::filesystem::file_type listed,
              const std::filesystem::path& name, const std::string& relative,
              std::vector<std::pair<std::filesystem::path, bool>>& files,
              std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& folders);
    // Whether a link is followed (real: the canonical path it leads to), or reports why not.
    bool TakeLink(Walk& walk, const std::filesystem::path& entry, const std::string& relative,
                  std::filesystem::path& real);

    std::string volume_; // "user" or "system"
    std::vector<FolderRegistration> registrations_;
    std::vector<HostFile> rootFile_; // none or one
    std::vector<Problem> scanProblems_;
    uint64_t excluded_ = 0;
    uint64_t skippedLinks_ = 0;
    std::vector<std::filesystem::path> scannedFolders_;
};

// A host file must exist, be a regular file and be readable; throws Failure otherwise. It is
// looked at as the plug-in will open it, by real (its folder without links, and its name) from
// folder handles, and not opened (walk holds the last folder, so the files of one folder cost a
// look each); followLink: the name may be a link to the file. listedRegular: a folder listing
// has just shown it as a regular file (not through a link). Gives its length; identity: what
// it is; seen, when given: all the look found (its times too).
uint64_t CheckReadableFile(const std::filesystem::path& path, const std::filesystem::path& real,
                           bool followLink, const std::string& origin,
                           kt48::platform::InputWalk& walk, kt48::platform::FileIdentity& identity,
                           bool listedRegular = false, kt48::platform::FileFacts* seen = nullptr);
// A path with its folder without links (canonical, absolute) and its own last component (path
// made absolute when its folder cannot be resolved).
std::filesystem::path RealPathOf(const std::filesystem::path& path);

} // namespace kt48pack
