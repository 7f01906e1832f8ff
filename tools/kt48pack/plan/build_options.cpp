// kt48pack build: the command line and the project file, turned into settings.
#include "tools/kt48pack/plan/build_options.h"

#include <iostream>

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

const char kBuildHelpHead[] =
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
    "Loader:\n";
// The --mode line comes from the packing-mode table.
const char kBuildHelpTail[] =
    "  --loader FILE        the loader program (default: none, an empty area)\n"
    "Volumes:\n"
    "  --user-image PATH    the user image to write (required)\n"
    "  --system-image PATH  the system image to write (with --system, and only then)\n"
    "  --user-label TEXT    --system-label TEXT    volume labels, up to 11 characters\n"
    "  --user-dir DIR       copy the whole tree below DIR into the user volume\n"
    "  --system-dir DIR     the same for the system volume\n"
    "  --user-file FOLDER=FILE    copy FILE into FOLDER of the user volume (repeatable;\n"
    "  --system-file FOLDER=FILE  FOLDER like docs/img, '/' for the root)\n"
    "  --user-folder FOLDER --system-folder FOLDER   an (empty) folder (repeatable)\n"
    "  --exclude PATTERN    leave out of every --user-dir and --system-dir tree what\n"
    "                       PATTERN matches (repeatable): a shell glob on the path below\n"
    "                       the tree, '**' for any depth, a trailing '/' for folders only;\n"
    "                       without a '/' it matches names at any depth, as '.*'\n"
    "  --symlinks POLICY    symbolic links in a tree: inside (the default: follow those\n"
    "                       that lead to something inside the tree, refuse the others),\n"
    "                       follow (wherever they lead), skip (leave them out) or error\n"
    "  --root-file FILE     a file for the root folder of one volume\n"
    "  --root-in WHERE      user (the default with --root-file), system or none\n"
    "Format:\n"
    "  --fat TYPE           auto (by size, the default), 16 or 32\n"
    "  --cluster N          16, 32 or 64 sectors per cluster, with --fat 16 or 32\n"
    "  --format-code N      the plug-in's raw format code, in place of --fat, --cluster\n"
    "                       and --root-in\n"
    "Other:\n"
    "  --compact            keep each image file as the plug-in writes it, ending after the\n"
    "                       last sector it wrote (by default kt48pack extends it to the end\n"
    "                       of its disk, which sparse files hold without using space)\n"
    "  --strict-names       refuse names that Windows and DOS open as devices (CON, PRN,\n"
    "                       AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension); by default\n"
    "                       they are stored and warned about\n"
    "  --dry-run            make every check and show the plan of each image (path, FAT\n"
    "                       type, cluster size, folders, files, bytes, free space, loader\n"
    "                       area); nothing is written\n"
    "  --no-wait            fail at once when another build writes into an image folder\n"
    "                       (by default a build waits for it)\n"
    "  --json               print the summary (with --dry-run: the plan) as one JSON document\n"
    "  -q, --quiet          print nothing but errors\n"
    "  -v, --verbose        also list each file as it is registered, and every problem of a\n"
    "                       refused tree\n"
    "  --depfile FILE       after the build, write the images' inputs as a make rule (a\n"
    "                       dependency file, as compilers write them), so that make and\n"
    "                       ninja rebuild the images exactly when an input changed\n"
    "  --manifest FILE      after the build, write one JSON document that accounts for\n"
    "                       every byte: the inputs with their sizes and SHA-256, the\n"
    "                       options, and per image its SHA-256, size, layout and every\n"
    "                       entry (size, SHA-256, first cluster, stamps)\n"
    "  --project FILE.ini   read settings from a project file (see kt48pack(1))\n"
    "  --module PATH        the plug-in module (default: beside this program, then in\n"
    "                       ../lib/kt48pack/ relative to it, then $KT48PACK_MODULE)\n"
    "  -h, --help           show this help\n"
    "\n"
    "On a terminal a build that takes more than a second shows its progress on standard\n"
    "error. SOURCE_DATE_EPOCH (seconds since 1970) fixes the time stamps in the images.\n";

// Words of text after the first line's lead, continued below it at the same column.
std::string WrapHelp(const std::string& lead, const std::string& text) {
    constexpr size_t kWidth = 88;
    std::string out = lead, line;
    const std::string indent(lead.size(), ' ');
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && out.size() - out.rfind('\n') + line.size() + word.size() > kWidth) {
            out += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line + "\n";
}

// "at byte 512 of the image", "16 KiB area in front".
std::string PackingModeDescription(const kt48::PackingMode& mode) {
    if (mode.placement == kt48::LoaderPlacement::Inside)
        return "at byte " + std::to_string(kt48::kLoaderInsideOffset) + " of the image";
    return std::to_string(mode.loaderAreaKB) + " KiB area in front";
}

// "inside (at byte 512 of the image), ahead16 (16 KiB area in front, the default) or ahead8
// (8 KiB area in front)", wrapped below the option's name.
std::string ModeHelp() {
    std::string text;
    const size_t count = std::size(kt48::kPackingModes);
    for (size_t i = 0; i < count; ++i) {
        const kt48::PackingMode& mode = kt48::kPackingModes[i];
        if (i > 0)
            text += i + 1 == count ? " or " : ", ";
        text += std::string(mode.name) + " (" + PackingModeDescription(mode);
        if (mode.code == kDefaultMode)
            text += ", the default";
        text += ")";
    }
    return WrapHelp("  --mode MODE          ", text);
}

std::string BuildHelp() {
    return kBuildHelpHead + ModeHelp() + kBuildHelpTail;
}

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

// A mode by its name or its code ("ahead16" or "1").
uint32_t ParseMode(const std::string& t, const std::string& o, ArgCursor& a) {
    std::string names, codes;
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        if (t == mode.name || t == std::to_string(mode.code))
            return mode.code;
        names += (names.empty() ? "" : ", ") + std::string(mode.name);
        codes += ", " + std::to_string(mode.code);
    }
    a.Fail(o + ": '" + t + "' is not one of " + names + codes);
}
uint32_t ParsePlacement(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(
        t, o, {{"user", kPlacementUser}, {"system", kPlacementSystem}, {"none", kPlacementNone}},
        a);
}
uint32_t ParseFat(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o, {{"auto", 0}, {"16", 1}, {"32", 2}}, a);
}
uint32_t ParseCluster(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o, {{"16", 0}, {"32", 1}, {"64", 2}}, a);
}
SymlinkPolicy ParseSymlinks(const std::string& t, const std::string& o, ArgCursor& a) {
    return SymlinkPolicy(ParseChoice(t, o,
                                     {{"inside", uint32_t(SymlinkPolicy::Inside)},
                                      {"follow", uint32_t(SymlinkPolicy::Follow)},
                                      {"skip", uint32_t(SymlinkPolicy::Skip)},
                                      {"error", uint32_t(SymlinkPolicy::Error)}},
                                     a));
}

FileOption ParseFileOption(const std::string& text, const std::string& origin, ArgCursor& args,
                           const ProjectFile* project) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size())
        args.Fail(origin + ": '" + text + "' is not FOLDER=FILE");
    const std::string file = text.substr(eq + 1);
    return {text.substr(0, eq), project ? project->Resolve(file) : fs::u8path(file), origin};
}

} // namespace

Parsed ParseBuildCommandLine(ArgCursor& args, Settings& s) {
    while (!args.Done()) {
        if (!args.AtOption())
            args.Fail("unexpected argument '" + args.TakePositional() + "'");
        const std::string o = args.TakeOption();
        if (o == "--")
            continue;
        if (o == "-h" || o == "--help") {
            std::cout << BuildHelp();
            return Parsed::kHelpShown;
        }
        if (o == "--project") {
            s.project = fs::u8path(args.Value());
        } else if (o == "--compact") {
            args.NoValue();
            s.compact = true;
        } else if (o == "--dry-run") {
            args.NoValue();
            s.dryRun = true;
        } else if (o == "--json") {
            args.NoValue();
            s.json = true;
        } else if (o == "--strict-names") {
            args.NoValue();
            s.strictNames = true;
        } else if (o == "--no-wait") {
            args.NoValue();
            s.noWait = true;
        } else if (o == "-q" || o == "--quiet" || o == "-v" || o == "--verbose") {
            args.NoValue();
            const Verbosity asked =
                o == "-q" || o == "--quiet" ? Verbosity::kQuiet : Verbosity::kVerbose;
            if (s.verbosity != Verbosity::kNormal && s.verbosity != asked)
                args.Fail("-q and -v contradict each other; give one of them");
            s.verbosity = asked;
        } else if (o == "--module") {
            s.module = fs::u8path(args.Value());
        } else if (o == "--depfile") {
            s.depfile = fs::u8path(args.Value());
        } else if (o == "--manifest") {
            s.manifest = fs::u8path(args.Value());
        } else if (o == "--total") {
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
            s.userDirs.emplace_back(fs::u8path(args.RepeatableValue()), o);
        } else if (o == "--system-dir") {
            s.systemDirs.emplace_back(fs::u8path(args.RepeatableValue()), o);
        } else if (o == "--user-file") {
            s.userFiles.push_back(ParseFileOption(args.RepeatableValue(), o, args, nullptr));
        } else if (o == "--system-file") {
            s.systemFiles.push_back(ParseFileOption(args.RepeatableValue(), o, args, nullptr));
        } else if (o == "--user-folder") {
            s.userFolders.push_back(args.RepeatableValue());
        } else if (o == "--system-folder") {
            s.systemFolders.push_back(args.RepeatableValue());
        } else if (o == "--exclude") {
            s.excludes.push_back(args.RepeatableValue());
        } else if (o == "--symlinks") {
            s.symlinks.Set(ParseSymlinks(args.Value(), o, args), o);
        } else if (o == "--user-image") {
            s.userImage.Set(fs::u8path(args.Value()), o);
        } else if (o == "--system-image") {
            s.systemImage.Set(fs::u8path(args.Value()), o);
        } else {
            args.FailUnknownOption(BuildHelp());
        }
    }
    return Parsed::kBuild;
}

void MergeProject(const ProjectFile& p, ArgCursor& args, Settings& s) {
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
    auto tree = [&](std::vector<std::pair<fs::path, std::string>>& target, const char* section) {
        if (target.empty())
            if (auto v = p.Value(section, "dir"); v && !v->empty())
                target.emplace_back(p.Resolve(*v), p.Origin(section, "dir"));
    };
    tree(s.userDirs, "user");
    tree(s.systemDirs, "system");
    auto files = [&](std::vector<FileOption>& target, const char* section) {
        if (!target.empty())
            return;
        int n = 0;
        for (const std::string& item : p.List(section, "file")) {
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
    if (!s.symlinks)
        if (auto v = p.Value("image", "symlinks"); v && !v->empty())
            s.symlinks.Set(ParseSymlinks(*v, p.Origin("image", "symlinks"), args),
                           p.Origin("image", "symlinks"));
    // Patterns add up: exclude= and exclude1=, exclude2=, ... of the tree's section.
    auto excludes = [&](std::vector<std::string>& target, const char* section) {
        if (auto v = p.Value(section, "exclude"))
            target.push_back(*v);
        for (const std::string& item : p.List(section, "exclude"))
            target.push_back(item);
    };
    excludes(s.userExcludes, "user");
    excludes(s.systemExcludes, "system");
}

} // namespace kt48pack
