// kt48pack build: the settings of a build as the command line and a project file give them,
// before anything is checked against the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "packer/packing_rules.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/plan/project.h"
#include "tools/kt48pack/plan/volume_sources.h"

namespace kt48pack {

// The packing mode of a build that names none.
constexpr uint32_t kDefaultMode = kt48::kModeAhead16;
using kt48::kPlacementNone;
using kt48::kPlacementSystem;
using kt48::kPlacementUser;

template <typename T> struct Setting {
    std::optional<T> value;
    std::string origin; // option or project key, for messages
    void Set(T v, std::string from) {
        value = std::move(v);
        origin = std::move(from);
    }
    explicit operator bool() const { return value.has_value(); }
    const T& operator*() const { return *value; }
};

struct FileOption {
    std::string folder;
    std::filesystem::path file;
    std::string origin;
};

struct Settings {
    Setting<uint32_t> total, reserved, system, mode, placement, fat, cluster, formatCode;
    Setting<std::filesystem::path> loader, rootFile, userImage, systemImage;
    Setting<std::string> userLabel, systemLabel;
    std::vector<std::pair<std::filesystem::path, std::string>> userDirs, systemDirs;
    std::vector<FileOption> userFiles, systemFiles;
    std::vector<std::string> userFolders, systemFolders;
    Setting<SymlinkPolicy> symlinks;
    // Whether the images are synced (unset: they are; --no-sync and sync = no: not).
    Setting<bool> sync;
    std::vector<std::string> excludes;                     // --exclude, for every tree
    std::vector<std::string> userExcludes, systemExcludes; // a project's, for its section's tree
    std::optional<std::filesystem::path> project, module;
    // Where --depfile writes the build's inputs as a make rule.
    std::optional<std::filesystem::path> depfile;
    // Where --manifest writes the build's inputs, options and images as JSON.
    std::optional<std::filesystem::path> manifest;
    bool compact = false;     // leave the image files as the plug-in wrote them
    bool dryRun = false;      // every check, then the plan; nothing is written
    bool json = false;        // the summary (with --dry-run: the plan) as one JSON document
    bool strictNames = false; // names Windows and DOS take for devices (CON, AUX ...) are errors
    bool noWait = false;      // a build that holds an image folder fails this one at once
    Verbosity verbosity = Verbosity::kNormal;
};

// How an option takes its value on the command line: none (a flag), one, or one each time it
// is given.
enum class OptionValue { kNone, kOne, kEach };
// What the shell completions offer for the value.
enum class OptionCompletion { kNothing, kChoice, kFile, kFolder, kProjectFile, kModuleFile };

// What an option's code gets: the value (empty for a flag), the option or project key it came
// from, and the project file when it came from one (its paths count from the file's folder).
struct OptionInput {
    Settings& s;
    ArgCursor& args;
    const std::string& value;
    const std::string& origin;
    const ProjectFile* project;
    std::filesystem::path Path() const;
};

// One option of kt48pack build. The parser, --help and the project-file reader take this table,
// and a test holds the manual page and both shell completions to it. A new option is one row
// and its code.
struct BuildOption {
    const char* group; // the --help heading it comes under
    const char* names; // "--total", "-q --quiet"; null for a project key of its own
    const char* value; // its placeholder in --help ("SIZE"); "" for a flag
    OptionValue kind;
    OptionCompletion completion;
    std::string (*choices)();            // kChoice: the words, blank-separated
    std::string (*help)();               // the --help text (wrapped there)
    ProjectKey project;                  // its key in a project file; section null for none
    void (*take)(const OptionInput& in); // null for --help
    // For a project key: whether the command line gave it already, so that the project's stays
    // out; null when the project's values add to the command line's.
    bool (*given)(const Settings& s);
};
const std::vector<BuildOption>& BuildOptions();

enum class Parsed { kBuild, kHelpShown };

// The command line, option by option; prints the help and says so when it was asked for.
Parsed ParseBuildCommandLine(ArgCursor& args, Settings& s);
// Settings from the project file at path; those already given on the command line stay.
void MergeProject(const std::filesystem::path& path, ArgCursor& args, Settings& s);

} // namespace kt48pack
