// kt48pack: the host files and folders a build registers with the plug-in, in the order it
// registers them, checked before the build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kt48pack/capacity.h"

namespace kt48pack {

// What the scan of a registered tree does with a symbolic link: follow it wherever it points,
// follow it only when its target lies inside the tree, leave it out, or refuse it.
enum class SymlinkPolicy { Follow, Inside, Skip, Error };

// How a registered tree is scanned.
struct TreeScanOptions {
    SymlinkPolicy symlinks = SymlinkPolicy::Inside;
    std::vector<std::string> excludes; // shell globs on the path relative to the tree
};

struct HostFile {
    std::filesystem::path path; // as given (relative to the current folder or absolute)
    std::string name;           // the name it gets in the volume (UTF-8)
    std::string origin;         // the option or project key that brought it, for messages
};

// One registration: a volume folder ("\" or "\docs\img") and the host files copied into it.
struct FolderRegistration {
    std::string folder;
    std::vector<HostFile> files;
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

    // Checks names, path lengths, clashes; throws Failure naming the file at fault.
    void Check() const;
    PlannedFolder Plan() const;
    const std::vector<FolderRegistration>& registrations() const { return registrations_; }
    uint64_t folderCount() const;
    uint64_t fileCount() const;
    uint64_t byteCount() const;

  private:
    FolderRegistration& Folder(const std::string& canonical);
    void Scan(const std::filesystem::path& dir, const std::string& folder,
              const std::string& origin, const TreeScanOptions& options, int depth);

    std::string volume_; // "user" or "system"
    std::vector<FolderRegistration> registrations_;
    std::vector<HostFile> rootFile_; // none or one
};

// A host file must exist, be a regular file and open for reading; throws Failure otherwise.
uint64_t CheckReadableFile(const std::filesystem::path& path, const std::string& origin);

// Why a name cannot be a FAT long name, or empty when it can.
std::string LongNameProblem(const std::string& utf8);

} // namespace kt48pack
