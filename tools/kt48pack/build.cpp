// kt48pack build: configures the plug-in, registers the host files and builds the images.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>

#include "platform/platform.h"
#include "tools/kt48pack/capacity.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/host_tree.h"
#include "tools/kt48pack/image_reader.h"
#include "tools/kt48pack/packer_module.h"
#include "tools/kt48pack/progress.h"
#include "tools/kt48pack/project.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// Printed by ParseCommandLine for -h and --help. The option names and defaults here are plain
// text, so a change to the parser or to the defaults in RunBuild has to be repeated in it by hand.
const char kBuildHelp[] =
    "Usage: kt48pack build [--project FILE.ini] [OPTIONS]\n"
    "\n"
    "Builds the user image (and, with --system, the system image) through the plug-in.\n"
    "Every option maps onto the plug-in's configuration; a project file holds the same\n"
    "settings (options given here override it).\n"
    "\n"
    "Sizes (whole megabytes; M and G suffixes welcome):\n"
    "  --total SIZE         the device's flash\n"
    "  --reserved SIZE      reserved region, no image is built for it (default 0)\n"
    "  --system SIZE        system image (default 0: no system image)\n"
    "                       the user image gets the rest, minus the loader area\n"
    "Loader:\n"
    "  --mode MODE          inside (at byte 512 of the image), ahead16 (16 KiB area in\n"
    "                       front of it, the default) or ahead8 (8 KiB area)\n"
    "  --loader FILE        the loader program (default: none, an empty area)\n"
    "Volumes:\n"
    "  --user-image PATH    the user image to write (required)\n"
    "  --system-image PATH  the system image to write (required with --system)\n"
    "  --user-label TEXT    --system-label TEXT    volume labels, up to 11 characters\n"
    "  --user-dir DIR       copy the whole tree below DIR into the user volume\n"
    "  --system-dir DIR     the same for the system volume\n"
    "  --user-file FOLDER=FILE    copy FILE into FOLDER of the user volume (repeatable;\n"
    "  --system-file FOLDER=FILE  FOLDER like docs/img, '/' for the root)\n"
    "  --user-folder FOLDER --system-folder FOLDER   an (empty) folder (repeatable)\n"
    "  --root-file FILE     a file for the root folder of one volume\n"
    "  --root-in WHERE      user (the default with --root-file), system or none\n"
    "Format:\n"
    "  --fat TYPE           auto (by size, the default), 16 or 32\n"
    "  --cluster N          16, 32 or 64 sectors per cluster, with --fat 16 or 32\n"
    "  --format-code N      the plug-in's raw format code, in place of --fat, --cluster\n"
    "                       and --root-in\n"
    "Other:\n"
    "  --project FILE.ini   read settings from a project file (see README.md)\n"
    "  --module PATH        the plug-in module (default: beside this program)\n"
    "  -h, --help           show this help\n"
    "\n"
    "On a terminal a build that takes more than a second shows its progress on standard\n"
    "error. SOURCE_DATE_EPOCH (seconds since 1970) fixes the time stamps in the images.\n";

// The mode numbers go to the plug-in's Configure unchanged, and ParseMode also accepts them as the
// digits 0, 1 and 2, so they cannot be renumbered on this side alone.
constexpr uint32_t kModeInside = 0;
constexpr uint32_t kModeAhead16 = 1;
constexpr uint32_t kModeAhead8 = 2;
// Placement values form the low bits of the format code, and None has to stay 0: with no forced
// FAT type the whole code is just the placement.
constexpr uint32_t kPlacementNone = 0;
constexpr uint32_t kPlacementUser = 1;
constexpr uint32_t kPlacementSystem = 2;
// The label field of a FAT volume has 11 bytes.
constexpr uint32_t kMaxLabel = 11;
// Sizes become kilobytes (x 1024) and sectors (x 2048) in 32 bits inside the plug-in.
constexpr uint64_t kMaxTotalMegabytes = UINT32_MAX / 1024;
// At 512 bytes a sector this is one sector short of 2 TiB.
constexpr uint64_t kMaxImageSectors = UINT32_MAX;
// FAT time stamps run from 1980-01-01 00:00:00 to 2107-12-31 23:59:58 (UTC here).
constexpr int64_t kFirstFatSecond = 315532800;
// The last second is even because FAT stores times in steps of two seconds.
constexpr int64_t kLastFatSecond = 4354819198;

// A value together with the place it came from. Being set is separate from the value, so an
// explicit 0 (--system 0, --cluster 16) still counts as given, keeps a project file from replacing
// it and takes part in the conflict checks. Dereference it only after testing it.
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
    fs::path file;
    std::string origin;
};

// Filled first by ParseCommandLine and then, where still unset or empty, by MergeProject. Defaults
// are not stored here; RunBuild applies them, so that its checks can tell a given setting from a
// default.
struct Settings {
    Setting<uint32_t> total, reserved, system, mode, placement, fat, cluster, formatCode;
    Setting<fs::path> loader, rootFile, userImage, systemImage;
    Setting<std::string> userLabel, systemLabel;
    std::vector<std::pair<fs::path, std::string>> userDirs, systemDirs;
    std::vector<FileOption> userFiles, systemFiles;
    std::vector<std::string> userFolders, systemFolders;
};

// Compares exactly, case included, and collects the rejected names on the way, so that after the
// last miss the message lists every accepted word. The function has no return after Fail, so it
// relies on Fail not coming back.
uint32_t ParseChoice(const std::string& text, const std::string& origin,
                     std::initializer_list<std::pair<const char*, uint32_t>> choices,
                     ArgCursor& args) {
    std::string names;
    for (const auto& [name, value] : choices) {
        if (text == name)
            return value;
        names += names.empty() ? name : std::string(", ") + name;
    }
    args.Fail(origin + ": '" + text + "' is not one of " + names);
}

uint32_t ParseMode(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o,
                       {{"inside", kModeInside},
                        {"ahead16", kModeAhead16},
                        {"ahead8", kModeAhead8},
                        {"0", 0},
                        {"1", 1},
                        {"2", 2}},
                       a);
}
uint32_t ParsePlacement(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(
        t, o, {{"user", kPlacementUser}, {"system", kPlacementSystem}, {"none", kPlacementNone}},
        a);
}
// 0 leaves the type to the size of the volume; 1 and 2 go into bits 24 to 27 of the format code.
uint32_t ParseFat(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o, {{"auto", 0}, {"16", 1}, {"32", 2}}, a);
}
// These are selectors for the top four bits of the format code, not sector counts. 16 maps to 0,
// which is also what RunBuild uses when a FAT type is forced without a cluster size.
uint32_t ParseCluster(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o, {{"16", 0}, {"32", 1}, {"64", 2}}, a);
}

FileOption ParseFileOption(const std::string& text, const std::string& origin, ArgCursor& args,
                           const ProjectFile* project) {
    // The first '=' separates, so a file name may contain one but a folder may not:
    // "docs/img=a=b.bin" gives folder "docs/img" and file "a=b.bin". An empty file part is refused
    // here, an empty folder part is passed on.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size())
        args.Fail(origin + ": '" + text + "' is not FOLDER=FILE");
    const std::string file = text.substr(eq + 1);
    // Project entries are resolved through the project file; command line entries stay as typed
    // and are relative to the current folder.
    return {text.substr(0, eq), project ? project->Resolve(file) : fs::u8path(file), origin};
}

// The command line, option by option.
void ParseCommandLine(ArgCursor& args, Settings& s, std::optional<fs::path>& project,
                      std::optional<fs::path>& module) {
    while (!args.Done()) {
        if (!args.AtOption())
            args.Fail("unexpected argument '" + args.TakePositional() + "'");
        const std::string o = args.TakeOption();
        if (o == "--")
            continue;
        if (o == "-h" || o == "--help") {
            std::cout << kBuildHelp;
            // Thrown rather than returned, so that RunBuild's handler ends the command with
            // success and none of the required options are asked for.
            throw kExitSuccess;
        }
        if (o == "--project") {
            project = fs::u8path(args.Value());
        } else if (o == "--module") {
            module = fs::u8path(args.Value());
        } else if (o == "--total") {
            // Single settings are overwritten when an option is repeated, so the last one wins;
            // the directory, file and folder options below add to their lists instead.
            s.total.Set(ParseMegabytes(args.Value(), o, args), o);
        } else if (o == "--reserved") {
            s.reserved.Set(ParseMegabytes(args.Value(), o, args), o);
        } else if (o == "--system") {
            s.system.Set(ParseMegabytes(args.Value(), o, args), o);
        } else if (o == "--mode") {
            s.mode.Set(ParseMode(args.Value(), o, args), o);
        } else if (o == "--loader") {
            s.loader.Set(fs::u8path(args.Value()), o);
        } else if (o == "--root-file") {
            s.rootFile.Set(fs::u8path(args.Value()), o);
        } else if (o == "--root-in") {
            s.placement.Set(ParsePlacement(args.Value(), o, args), o);
        } else if (o == "--user-label") {
            s.userLabel.Set(args.Value(), o);
        } else if (o == "--system-label") {
            s.systemLabel.Set(args.Value(), o);
        } else if (o == "--fat") {
            s.fat.Set(ParseFat(args.Value(), o, args), o);
        } else if (o == "--cluster") {
            s.cluster.Set(ParseCluster(args.Value(), o, args), o);
        } else if (o == "--format-code") {
            s.formatCode.Set(ParseUnsigned(args.Value(), o, args), o);
        } else if (o == "--user-dir") {
            s.userDirs.emplace_back(fs::u8path(args.Value()), o);
        } else if (o == "--system-dir") {
            s.systemDirs.emplace_back(fs::u8path(args.Value()), o);
        } else if (o == "--user-file") {
            s.userFiles.push_back(ParseFileOption(args.Value(), o, args, nullptr));
        } else if (o == "--system-file") {
            s.systemFiles.push_back(ParseFileOption(args.Value(), o, args, nullptr));
        } else if (o == "--user-folder") {
            s.userFolders.push_back(args.Value());
        } else if (o == "--system-folder") {
            s.systemFolders.push_back(args.Value());
        } else if (o == "--user-image") {
            s.userImage.Set(fs::u8path(args.Value()), o);
        } else if (o == "--system-image") {
            s.systemImage.Set(fs::u8path(args.Value()), o);
        } else {
            args.Fail("unknown option '" + o + "'");
        }
    }
}

// Settings from a project file; those already given on the command line stay.
void MergeProject(const ProjectFile& p, ArgCursor& args, Settings& s) {
    // A label is taken even when its value is empty; the path and number variants below treat an
    // empty value as if the key were absent.
    auto text = [&](Setting<std::string>& target, const char* section, const char* key) {
        if (!target)
            if (auto v = p.Value(section, key))
                target.Set(*v, p.Origin(section, key));
    };
    auto path = [&](Setting<fs::path>& target, const char* section, const char* key) {
        if (!target)
            if (auto v = p.Value(section, key); v && !v->empty())
                target.Set(p.Resolve(*v), p.Origin(section, key));
    };
    // Every parser used below has this one signature, and the origin handed to it makes a bad
    // value be reported under its project key.
    auto number = [&](Setting<uint32_t>& target, const char* section, const char* key,
                      uint32_t (*parse)(const std::string&, const std::string&, ArgCursor&)) {
        if (!target)
            if (auto v = p.Value(section, key); v && !v->empty())
                target.Set(parse(*v, p.Origin(section, key), args), p.Origin(section, key));
    };
    number(s.total, "image", "total", &ParseMegabytes);
    number(s.reserved, "image", "reserved", &ParseMegabytes);
    number(s.system, "image", "system", &ParseMegabytes);
    number(s.mode, "image", "mode", &ParseMode);
    number(s.fat, "image", "fat", &ParseFat);
    number(s.cluster, "image", "cluster", &ParseCluster);
    number(s.formatCode, "image", "format-code", &ParseUnsigned);
    path(s.loader, "image", "loader");
    path(s.rootFile, "root", "file");
    number(s.placement, "root", "in", &ParsePlacement);
    path(s.userImage, "user", "image");
    path(s.systemImage, "system", "image");
    text(s.userLabel, "user", "label");
    text(s.systemLabel, "system", "label");
    // A project section supplies a single dir, while the command line can give several. One given
    // there suppresses the project's.
    auto tree = [&](std::vector<std::pair<fs::path, std::string>>& target, const char* section) {
        if (target.empty())
            if (auto v = p.Value(section, "dir"); v && !v->empty())
                target.emplace_back(p.Resolve(*v), p.Origin(section, "dir"));
    };
    tree(s.userDirs, "user");
    tree(s.systemDirs, "system");
    auto files = [&](std::vector<FileOption>& target, const char* section) {
        // The lists are not mixed: one --user-file on the command line drops all the user files of
        // the project.
        if (!target.empty())
            return;
        int n = 0;
        for (const std::string& item : p.List(section, "file")) {
            // The number only serves to name the entry in messages: the first list item is
            // reported as file1, the second as file2.
            const std::string key = "file" + std::to_string(++n);
            target.push_back(ParseFileOption(item, p.Origin(section, key.c_str()), args, &p));
        }
    };
    files(s.userFiles, "user");
    files(s.systemFiles, "system");
    auto folders = [&](std::vector<std::string>& target, const char* section) {
        if (target.empty())
            target = p.List(section, "folder");
    };
    folders(s.userFolders, "user");
    folders(s.systemFolders, "system");
}

std::string Shown(const fs::path& p) {
    return p.u8string();
}

// A path for the summary: relative to the current folder when it lies below it.
std::string ShownOutput(const fs::path& p) {
    // Normalizing first removes "." and ".." parts, so the comparison with the current folder,
    // which is purely textual, sees the real nesting.
    const fs::path normal = fs::absolute(p).lexically_normal();
    std::error_code ec;
    const fs::path relative = normal.lexically_relative(fs::current_path(ec));
    // The path is relative only if it does not climb out: below /work, /work/out/a.img shows as
    // out/a.img, while /tmp/a.img would begin with ".." and is shown in full. The emptiness test
    // has to come before begin() is dereferenced.
    if (!ec && !relative.empty() && *relative.begin() != "..")
        return relative.u8string();
    return normal.u8string();
}

// Compares the files themselves, so two spellings of a path or a link to the same file match. Both
// must exist: two equal paths to a file not yet written give false, which is why callers that care
// about that case compare the paths too.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

void CheckLabel(const Setting<std::string>& label) {
    if (!label)
        return;
    for (const char c : *label) {
        // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would
        // count as control characters without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || std::string("\"*/:<>?\\|").find(c) != std::string::npos)
            throw Failure(label.origin + ": the label '" + *label +
                          "' holds a character volume labels cannot (control characters and "
                          "\" * / : < > ? \\ |)");
    }
    // Excess length is only a warning, but the loop above has already checked the whole text, so a
    // forbidden character beyond the limit still stops the build.
    if (label.value->size() > kMaxLabel)
        std::cerr << "kt48pack: warning: " << label.origin << ": '" << *label
                  << "' is cut to its first " << kMaxLabel << " characters\n";
}

// The temporary file the plug-in puts next to an image while it places the loader in front.
fs::path LoaderTempPath(const fs::path& image) {
    fs::path t = image;
    return t.replace_extension(".tmp");
}

// One image to build, from planning to the final summary. sources is not owned and points at a
// local of RunBuild that outlives the job. rootFileBytes is filled in for every job, so it counts
// only where hasRootFile is true.
struct ImageJob {
    const char* name = ""; // "user" or "system"
    fs::path path;
    uint64_t imageSectors = 0;
    VolumeGeometry geometry;
    VolumeSources* sources = nullptr;
    bool hasRootFile = false;
    std::string label;
    uint64_t rootFileBytes = 0;
};

// Finds out before the plug-in runs whether the volume can be formatted and whether its tree fits,
// so that the message can name the setting to change. It reads job.geometry, which the caller must
// have filled in. rootFile is null when this volume does not receive the root file.
void CheckCapacity(ImageJob& job, const std::string& sizeOrigin, const std::string& fatOrigin,
                   const fs::path* rootFile) {
    const VolumeGeometry& g = job.geometry;
    const std::string problem = FormatProblem(g);
    if (!problem.empty())
        throw Failure(std::string("the ") + job.name + " volume (" +
                      HumanSize(uint64_t(g.partitionSectors) * 512) + ", from " + sizeOrigin +
                      ") cannot be formatted: " + problem +
                      (fatOrigin.empty() ? "; choose another size or --fat"
                                         : "; change " + fatOrigin + " or the size"));
    PlannedFolder plan = job.sources->Plan();
    // The root file is added on top of the planned tree, since its clusters and its directory
    // entry also take room.
    if (rootFile)
        plan.files.emplace_back(rootFile->filename().u8string(), job.rootFileBytes);
    // A label made only of spaces is treated as no label.
    const Needs needs = TreeNeeds(plan, g, job.label.find_first_not_of(' ') != std::string::npos);
    if (!needs.problem.empty())
        throw Failure(std::string(job.name) + " volume: " + needs.problem);
    // A tree that needs exactly as many clusters as the volume has still passes. The products
    // below are formed in 64 bits because byte sizes of large volumes do not fit in 32.
    if (needs.clusters > uint64_t(g.clusters))
        throw Failure(std::string(job.name) + " tree needs " +
                      HumanSize(needs.clusters * g.ClusterBytes()) + ", " + job.name +
                      " volume holds " + HumanSize(uint64_t(g.clusters) * g.ClusterBytes()) + " (" +
                      std::to_string(needs.clusters) + " clusters of " +
                      std::to_string(g.ClusterBytes()) + " bytes needed, " +
                      std::to_string(g.clusters) + " in the volume)");
}

// Joins the paths into the double-null-terminated list that the plug-in's folder calls take: files
// a and b give "a\0b\0\0". Paths are made absolute, so they do not depend on the plug-in's idea of
// the current folder.
std::string MultiString(const std::vector<HostFile>& files) {
    std::string out;
    for (const HostFile& f : files) {
        out += HostPath(fs::absolute(f.path));
        out += '\0';
    }
    out += '\0';
    // Without files the loop wrote no terminator, so a second null is added and the empty list
    // also ends in two.
    if (files.empty())
        out += '\0';
    return out;
}

// Stands in for a missing --loader, since Configure is always given a loader path. The random
// number in the name keeps builds running at the same time from sharing, and then deleting, one
// file.
fs::path EmptyLoaderFile() {
    std::random_device random;
    const fs::path p =
        fs::temp_directory_path() / ("kt48pack-empty-loader-" + std::to_string(random()) + ".bin");
    // The unnamed stream creates the file and closes it within this statement. A failed open is
    // silent, hence the existence check after it.
    std::ofstream(p, std::ios::binary | std::ios::trunc);
    if (!fs::exists(p))
        throw Failure("cannot create an empty loader file in '" + Shown(fs::temp_directory_path()) +
                      "'");
    return p;
}

// Removes its file when it goes out of scope, also when a Failure passes through. An empty path
// means there is nothing to remove, and the error code overload keeps the destructor from
// throwing.
struct TempFile {
    fs::path path;
    ~TempFile() {
        std::error_code ec;
        if (!path.empty())
            fs::remove(path, ec);
    }
};

} // namespace

// Settles all settings, sizes and host files first and loads the plug-in only when they agree;
// then it configures the plug-in, registers the folders, builds, and reads each image back for the
// summary. The sizes and the format are worked out here as well as in the plug-in, so a change in
// how either side computes them breaks the early checks. Problems found after the command line is
// parsed leave as exceptions, so a normal return from there on means the images were built and
// read back.
int RunBuild(const std::vector<std::string>& argv) {
    ArgCursor args("build", argv);
    Settings s;
    std::optional<fs::path> projectPath, modulePath;
    try {
        ParseCommandLine(args, s, projectPath, modulePath);
    } catch (ExitStatus status) {
        return status;
    }
    if (projectPath) {
        const ProjectFile project(*projectPath);
        // Settings holds copies, so the project file can be dropped at the end of this block.
        MergeProject(project, args, s);
    }

    // --- the environment ---------------------------------------------------------------------
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        int64_t seconds = 0;
        if (!kt48::platform::SourceDateEpoch(seconds))
            args.Fail(std::string("SOURCE_DATE_EPOCH='") + epoch +
                      "' is not a whole number of seconds since 1970");
        if (seconds < kFirstFatSecond || seconds > kLastFatSecond)
            args.Fail(std::string("SOURCE_DATE_EPOCH=") + epoch +
                      " lies outside 1980-2107, the years FAT time stamps can hold");
    }

    // --- what the command line must say ---------------------------------------------------
    if (!s.total)
        args.Fail("missing --total (the size of the device's flash)");
    if (!s.userImage)
        args.Fail("missing --user-image (the user image to write)");
    // Sizes are widened to 64 bits here, so the sums and the conversions to kilobytes and sectors
    // below cannot wrap.
    const uint64_t total = *s.total;
    const uint64_t reserved = s.reserved ? *s.reserved : 0;
    uint64_t system = s.system ? *s.system : 0;
    const uint32_t mode = s.mode ? *s.mode : kModeAhead16;
    if (system > 0 && !s.systemImage)
        args.Fail("missing --system-image (--system " + std::to_string(system) +
                  " builds a system image)");
    if (system == 0 &&
        (!s.systemDirs.empty() || !s.systemFiles.empty() || !s.systemFolders.empty()))
        args.Fail("system files are given but no system image is built (--system is 0)");
    // The raw code already contains all three settings. The message names the first one found, in
    // the order FAT type, cluster, placement.
    if (s.formatCode && (s.fat || s.cluster || s.placement))
        args.Fail(s.formatCode.origin +
                  " carries the FAT type, cluster size and root placement; "
                  "give it or " +
                  (s.fat       ? s.fat.origin
                   : s.cluster ? s.cluster.origin
                               : s.placement.origin) +
                  ", not both");
    // With the type chosen by size the format code has no place for a cluster selector, so --fat
    // auto counts as missing here.
    if (s.cluster && !(s.fat && *s.fat != 0))
        args.Fail(s.cluster.origin + " needs --fat 16 or --fat 32 (by size the plug-in also "
                                     "picks the cluster size)");
    if (s.placement && *s.placement != kPlacementNone && !s.rootFile)
        args.Fail(s.placement.origin + " needs --root-file");

    uint32_t formatCode = 0;
    uint32_t forcedType = 0;
    uint32_t selector = 0;
    // A root file goes to the user volume unless --root-in or a format code says otherwise.
    uint32_t placement = s.rootFile ? kPlacementUser : kPlacementNone;
    if (s.formatCode) {
        formatCode = *s.formatCode;
        // A nonzero type in bits 24 to 27 tells the two layouts apart. With one, the selector is
        // above it and the placement takes the low 24 bits; without one only the low byte counts.
        // 0x22000001 is selector 2, type 2, user volume; 0x00000102 is no type and placement 2,
        // the system volume.
        if (formatCode & 0x0F000000u) {
            selector = formatCode >> 28;
            forcedType = (formatCode >> 24) & 0xF;
            placement = formatCode & 0xFFFFFF;
        } else {
            placement = formatCode & 0xFF;
        }
    } else {
        if (s.placement)
            placement = *s.placement;
        forcedType = s.fat ? *s.fat : 0;
        selector = s.cluster ? *s.cluster : 0;
        // The reverse of the decoding above: --fat 32 --cluster 64 with a root file for the user
        // volume gives (2 << 28) | (2 << 24) | 1, which is 0x22000001. With the type left to the
        // size, the code is the placement alone.
        formatCode =
            forcedType != 0 ? (selector << 28) | (forcedType << 24) | placement : placement;
    }
    // A format code can hold other placement numbers too; they count as placing no root file.
    const bool placed = placement == kPlacementUser || placement == kPlacementSystem;
    // Only a format code can lead here: --root-in without a root file was refused earlier, and the
    // default places nothing without one.
    if (placed && !s.rootFile)
        args.Fail(s.formatCode.origin + " places a root file, but --root-file is missing");
    if (!placed && s.rootFile && s.formatCode)
        std::cerr << "kt48pack: warning: " << s.rootFile.origin
                  << " is not copied: " << s.formatCode.origin << " places no root file\n";
    // The default is never the system volume, so either --root-in or the format code is set and
    // can be named.
    if (placement == kPlacementSystem && system == 0)
        throw Failure((s.placement ? s.placement.origin : s.formatCode.origin) +
                      ": the root file goes into the system image, but --system is 0");

    // --- sizes, as the plug-in will compute them --------------------------------------------
    if (total > kMaxTotalMegabytes)
        throw Failure(s.total.origin + ": at most " + std::to_string(kMaxTotalMegabytes) +
                      " megabytes");
    // Done before the raise to 40 MB, so the message shows the sizes as the user gave them.
    if (reserved + system > total)
        throw Failure("the sizes do not add up: reserved " + std::to_string(reserved) +
                      " MB + system " + std::to_string(system) + " MB exceed total " +
                      std::to_string(total) + " MB");
    // The plug-in gives a system image on a device of 4000 MB or more at least 40 MB.
    if (total >= 4000 && system != 0 && system < 40) {
        std::cerr << "kt48pack: note: the system image is raised to 40 MB (devices of 4000 MB "
                     "and more)\n";
        system = 40;
    }
    // The loader area is taken from the user image's share; in mode inside the loader lies within
    // the image and costs nothing here.
    const int64_t areaKb = mode == kModeInside ? 0 : mode == kModeAhead8 ? 8 : 16;
    // For 8192 MB in total, 1024 MB system, nothing reserved and a 16 KiB area this is 7168 * 1024
    // - 16 = 7340016 KiB. The result is signed because it can fall below zero: total 4000,
    // reserved 3990 and a system image raised from 5 to 40 MB leave -30 MB, which the next check
    // reports.
    const int64_t userKb = int64_t(total - reserved - system) * 1024 - areaKb;
    // Two sectors per KiB. The image must reach beyond the sector where the partition starts, or
    // the volume would have no sectors at all.
    if (userKb * 2 <= int64_t(kPartitionFirstSector))
        throw Failure("no room for the user image: total " + std::to_string(total) +
                      " MB minus reserved, system and the loader area leaves " +
                      std::to_string(userKb) + " KiB");
    // The limit on the total does not cover this: a total that still fits in 32 bits as kilobytes
    // can be too large when counted in sectors.
    if (uint64_t(userKb) * 2 > kMaxImageSectors)
        throw Failure("the user image would be larger than 2 TiB, which the plug-in cannot build");

    // --- host files ----------------------------------------------------------------------------
    TempFile emptyLoader;
    fs::path loader;
    // Mode inside has the same 16384-byte limit as ahead16.
    const uint64_t loaderLimit = mode == kModeAhead8 ? 8192 : 16384;
    if (s.loader) {
        loader = fs::absolute(*s.loader);
        const uint64_t length = CheckReadableFile(*s.loader, s.loader.origin);
        if (length > loaderLimit)
            throw Failure(s.loader.origin + ": '" + Shown(*s.loader) + "' is " +
                          std::to_string(length) + " bytes; the loader area of mode " +
                          (mode == kModeInside   ? "inside"
                           : mode == kModeAhead8 ? "ahead8"
                                                 : "ahead16") +
                          " holds " + std::to_string(loaderLimit));
    }
    fs::path rootFile;
    uint64_t rootFileBytes = 0;
    // The file is checked even when the placement ends up as none, because its path is handed to
    // Configure in that case too.
    if (s.rootFile) {
        rootFile = fs::absolute(*s.rootFile);
        rootFileBytes = CheckReadableFile(*s.rootFile, s.rootFile.origin);
        const std::string problem = LongNameProblem(rootFile.filename().u8string());
        if (!problem.empty())
            throw Failure(s.rootFile.origin + ": '" + Shown(*s.rootFile) + "': the name " +
                          problem);
    }
    CheckLabel(s.userLabel);
    CheckLabel(s.systemLabel);

    // Both collections exist even when no system image is built; the system one then stays empty,
    // since system content without a size was refused above.
    VolumeSources userSources("user");
    VolumeSources systemSources("system");
    for (const auto& [dir, origin] : s.userDirs)
        userSources.AddTree(dir, origin, TreeScanOptions{});
    for (const FileOption& f : s.userFiles)
        userSources.AddFile(f.folder, f.file, f.origin);
    for (const std::string& folder : s.userFolders)
        userSources.AddFolder(folder);
    for (const auto& [dir, origin] : s.systemDirs)
        systemSources.AddTree(dir, origin, TreeScanOptions{});
    for (const FileOption& f : s.systemFiles)
        systemSources.AddFile(f.folder, f.file, f.origin);
    for (const std::string& folder : s.systemFolders)
        systemSources.AddFolder(folder);
    // At most one volume gets the root file. It is set before Check, so the check runs on the
    // complete contents.
    if (s.rootFile && placement == kPlacementUser)
        userSources.SetRootFile(*s.rootFile, s.rootFile.origin);
    if (s.rootFile && placement == kPlacementSystem)
        systemSources.SetRootFile(*s.rootFile, s.rootFile.origin);
    userSources.Check();
    systemSources.Check();

    // --- the images -----------------------------------------------------------------------------
    std::vector<ImageJob> jobs;
    if (system > 0) {
        ImageJob job;
        job.name = "system";
        job.path = fs::absolute(*s.systemImage).lexically_normal();
        // A megabyte is 2048 sectors, so 1024 MB give 2097152.
        job.imageSectors = system * 2048;
        job.sources = &systemSources;
        job.label = s.systemLabel ? s.systemLabel.value->substr(0, kMaxLabel) : "";
        job.hasRootFile = placement == kPlacementSystem;
        jobs.push_back(job);
    }
    {
        ImageJob job;
        job.name = "user";
        job.path = fs::absolute(*s.userImage).lexically_normal();
        job.imageSectors = uint64_t(userKb) * 2;
        job.sources = &userSources;
        job.label = s.userLabel ? s.userLabel.value->substr(0, kMaxLabel) : "";
        job.hasRootFile = placement == kPlacementUser;
        jobs.push_back(job);
    }
    const std::string fatOrigin = s.formatCode ? s.formatCode.origin : s.fat ? s.fat.origin : "";
    for (ImageJob& job : jobs) {
        // A forced type of 0 lets the size decide. All the later checks and the progress display
        // work from this geometry.
        job.geometry = ChooseGeometry(job.imageSectors, forcedType, selector);
        job.rootFileBytes = rootFileBytes;
        const std::string sizeOrigin =
            std::string(job.name) == "system" ? "--system" : "--total minus the other regions";
        CheckCapacity(job, sizeOrigin, fatOrigin, job.hasRootFile ? &rootFile : nullptr);
    }
    // The path comparison catches equal names of images not yet written, SameFile catches links
    // and other spellings of an existing file.
    if (jobs.size() == 2 && (jobs[0].path == jobs[1].path || SameFile(jobs[0].path, jobs[1].path)))
        throw Failure("--user-image and --system-image name the same file");
    // The plug-in deletes an image path before it writes it: it must not name an input.
    std::vector<std::pair<fs::path, std::string>> inputs;
    if (s.loader)
        inputs.emplace_back(loader, s.loader.origin);
    if (s.rootFile)
        inputs.emplace_back(rootFile, s.rootFile.origin);
    // The origin travels with each file, so a clash can be traced to the option or project key
    // that brought the file in.
    for (const VolumeSources* sources : {&userSources, &systemSources})
        for (const FolderRegistration& r : sources->registrations())
            for (const HostFile& f : r.files)
                inputs.emplace_back(fs::absolute(f.path), f.origin);
    for (const ImageJob& job : jobs) {
        std::vector<fs::path> outputs = {job.path};
        // Only the user image has a loader area in front of it, so only then does the temporary
        // file count as a second output to protect.
        if (std::string(job.name) == "user" && mode != kModeInside) {
            if (LoaderTempPath(job.path) == job.path)
                throw Failure(s.userImage.origin + ": '" + Shown(job.path) +
                              "' ends in .tmp, the name the loader packing uses for its "
                              "temporary file");
            outputs.push_back(LoaderTempPath(job.path));
        }
        for (const fs::path& out : outputs)
            for (const auto& [input, origin] : inputs)
                if (SameFile(out, input))
                    throw Failure("the " + std::string(job.name) + " image would overwrite '" +
                                  Shown(input) + "' (" + origin + ")");
        std::error_code ec;
        if (fs::is_directory(job.path, ec))
            throw Failure(
                (std::string(job.name) == "user" ? s.userImage.origin : s.systemImage.origin) +
                ": '" + Shown(job.path) + "' is a folder");
        fs::create_directories(job.path.parent_path(), ec);
        // A folder that already exists is no error; the code is set only when one could not be
        // made.
        if (ec)
            throw Failure("cannot create the folder of '" + Shown(job.path) + "': " + ec.message());
    }
    // Left until the checks above have passed, so a build refused by them leaves no file behind
    // even for a moment. The path goes to emptyLoader at once, so it is removed on every way out.
    if (!s.loader) {
        emptyLoader.path = EmptyLoaderFile();
        loader = emptyLoader.path;
    }

    // --- the plug-in ---------------------------------------------------------------------------
    PackerModule module(modulePath ? *modulePath : DefaultModulePath());
    PackerObject packer(module);
    const std::string userLabel = Utf8ToHost(s.userLabel ? *s.userLabel : "");
    const std::string systemLabel = Utf8ToHost(s.systemLabel ? *s.systemLabel : "");
    // The path is passed even when the root file is not placed; the placement in the format code
    // says whether it is used.
    const std::string rootText = s.rootFile ? HostPath(rootFile) : "";
    // The system size goes over as given, not raised to 40 MB, since the plug-in applies that
    // minimum itself. The casts lose nothing: the total is limited above and the reserved size
    // cannot exceed it. The temporary strings behind the c_str() pointers last until the call
    // returns.
    if (!packer->Configure(mode, HostPath(loader).c_str(), rootText.c_str(),
                           static_cast<uint32_t>(total), static_cast<uint32_t>(reserved),
                           s.system ? *s.system : 0, userLabel.c_str(), systemLabel.c_str(),
                           formatCode))
        throw Failure(packer.ErrorText("Configure failed"));
    for (const FolderRegistration& r : userSources.registrations()) {
        const std::string list = MultiString(r.files);
        // A zero result counts as a failure only when files were to be registered; for an empty
        // folder it is ignored.
        if (!packer->AddUserFolder(list.data(), Utf8ToHost(r.folder).c_str()) && !r.files.empty())
            throw Failure(packer.ErrorText("registering user folder " + r.folder + " failed"));
    }
    for (const FolderRegistration& r : systemSources.registrations()) {
        const std::string list = MultiString(r.files);
        if (!packer->AddSystemFolder(list.data(), Utf8ToHost(r.folder).c_str()) && !r.files.empty())
            throw Failure(packer.ErrorText("registering system folder " + r.folder + " failed"));
    }

    // Gives the progress display the path of each image, the offset where its data begins and the
    // number of bytes to be copied, the root file included.
    std::vector<BuildProgress::Image> watched;
    for (const ImageJob& job : jobs)
        watched.push_back({job.path, job.geometry.DataOffset(),
                           job.sources->byteCount() + (job.hasRootFile ? rootFileBytes : 0)});
    // The steady clock is not moved by changes of the system time during a long build.
    const auto start = std::chrono::steady_clock::now();
    const std::string systemText = system > 0 ? HostPath(jobs.front().path) : "";
    int built;
    {
        // The inner scope ends the display as soon as Build returns, before an error or the
        // summary is printed. The result is declared outside it so that it can be examined
        // afterwards.
        BuildProgress progress(watched, kt48::platform::StandardErrorIsTerminal());
        built = packer->Build(HostPath(jobs.back().path).c_str(), systemText.c_str());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!built)
        throw Failure(packer.ErrorText("the build failed"));

    // The plug-in's success is not taken as proof: each image is opened again and its volume
    // located, and the FAT type, cluster size and label shown come from its boot sector. The
    // folder, file and byte counts come from the sources and are not read back.
    for (const ImageJob& job : jobs) {
        ImageFile file;
        ImageLayout layout;
        std::string error;
        if (!file.Open(job.path.u8string()) || !DetectLayout(file, layout, error))
            throw Failure("the plug-in reported success, but '" + Shown(job.path) +
                          "' holds no readable volume" + (error.empty() ? "" : ": " + error));
        const BootSector& b = layout.boot;
        std::string label = b.label;
        // FAT pads labels with spaces to 11 bytes; these are not part of the name.
        while (!label.empty() && label.back() == ' ')
            label.pop_back();
        const uint64_t files = job.sources->fileCount() + (job.hasRootFile ? 1 : 0);
        const uint64_t bytes = job.sources->byteCount() + (job.hasRootFile ? rootFileBytes : 0);
        std::cout << job.name << " image: " << ShownOutput(job.path) << "\n"
                  << "  " << file.length() << " bytes, FAT" << b.fatBits << ", "
                  << b.sectorsPerCluster * kSectorBytes << "-byte clusters, label \""
                  << Cp437ToUtf8(label) << "\"\n"
                  << "  " << job.sources->folderCount() << " folders, " << files << " files, "
                  << bytes << " bytes copied\n";
    }
    char took[32];
    // Formatted apart from the stream, so the two decimals do not change the settings of
    // std::cout.
    std::snprintf(took, sizeof took, "%.2f", seconds);
    std::cout << "built in " << took << " s\n";
    return kExitSuccess;
}

} // namespace kt48pack
