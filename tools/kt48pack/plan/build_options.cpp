// kt48pack build: the command line and the project file, turned into settings through one
// table of options.
#include "tools/kt48pack/plan/build_options.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace fs = std::filesystem;

namespace kt48pack {

// A null project marks a value given on the command line, which is taken as a UTF-8 path just as
// typed. A value out of a project file goes through that project's Resolve instead. PathOf,
// PlainPath and AddDir get their paths here; ParseFileOption makes the same choice for the part
// after its '='.
fs::path OptionInput::Path() const {
    return project ? project->Resolve(value) : fs::u8path(value);
}

namespace {

// BuildHelp adds one blank line after this text, then the option groups; the tail brings its own
// blank line.
const char kBuildHelpHead[] =
    "Usage: kt48pack build [--project FILE.ini] [OPTIONS]\n"
    "\n"
    "Builds the user image (and, with --system, the system image) through the plug-in.\n"
    "Every option maps onto the plug-in's configuration; a project file holds the same\n"
    "settings (options given here override it).\n";
const char kBuildHelpTail[] =
    "\n"
    "On a terminal a build that takes more than a second shows its progress on standard\n"
    "error. SOURCE_DATE_EPOCH (seconds since 1970) fixes the time stamps in the images.\n";
// Where the help texts of the options begin, and where lines end.
constexpr size_t kHelpColumn = 23;
// The width counts from the start of the line, help column included, so wrapped text has 88 - 23 =
// 65 characters to itself.
constexpr size_t kHelpWidth = 88;

// Words of text after the lead, at the help column (below a lead that reaches it), each line
// ended before the width.
std::string WrapHelp(const std::string& lead, const std::string& text) {
    const std::string indent(kHelpColumn, ' ');
    // "  --exclude PATTERN" is 19 characters and gets 4 spaces of padding. "  --system-file
    // FOLDER=FILE" is 27, past the column, so it stands on a line of its own and the text starts
    // on the next one.
    std::string out =
        lead.size() < kHelpColumn ? lead + indent.substr(lead.size()) : lead + "\n" + indent;
    // The offset in out where the current line begins: 0 after a padded lead, else just behind the
    // newline. The width test below measures from here, not from the start of out.
    size_t lineStart = out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1;
    bool first = true;
    for (size_t start = 0; start < text.size();) {
        // After the last space find gives npos, which min turns into the end of the text, so the
        // last word needs no case of its own.
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word: at 80 characters a 7-letter word still fits (88), an
        // 8-letter one moves down. The first word of a line skips the test, so a word wider than
        // the column overruns the width instead of leaving an empty line before it.
        if (!first && out.size() - lineStart + 1 + word.size() > kHelpWidth) {
            out += "\n";
            lineStart = out.size();
            out += indent;
            first = true;
        }
        out += (first ? "" : " ") + word;
        first = false;
        // Steps over the space; after the last word start lies past the end and the loop stops.
        start = end + 1;
    }
    return out + "\n";
}

// "at byte 512 of the image", "16 KiB area in front".
std::string PackingModeDescription(const kt48::PackingMode& mode) {
    // A loader inside the image is described by its fixed offset, and loaderAreaKB is not looked
    // at; it counts just for the modes that put an area in front.
    if (mode.placement == kt48::LoaderPlacement::Inside)
        return "at byte " + std::to_string(kt48::kLoaderInsideOffset) + " of the image";
    return std::to_string(mode.loaderAreaKB) + " KiB area in front";
}

// "inside (at byte 512 of the image), ahead16 (16 KiB area in front, the default) or ahead8
// (8 KiB area in front)".
std::string ModeHelp() {
    std::string text;
    const size_t count = std::size(kt48::kPackingModes);
    for (size_t i = 0; i < count; ++i) {
        const kt48::PackingMode& mode = kt48::kPackingModes[i];
        // The separator goes before an entry, so the last entry gets " or " and the others after
        // the first get a comma.
        if (i > 0)
            text += i + 1 == count ? " or " : ", ";
        text += std::string(mode.name) + " (" + PackingModeDescription(mode);
        if (mode.code == kDefaultMode)
            text += ", the default";
        text += ")";
    }
    return text;
}

// The names separated by spaces, the same form as the fixed lists in the choices column of the
// table, such as "auto 16 32". It is built from kPackingModes, so a new mode shows up here, in the
// help and in ParseMode together.
std::string ModeNames() {
    std::string names;
    for (const kt48::PackingMode& mode : kt48::kPackingModes)
        names += (names.empty() ? "" : " ") + std::string(mode.name);
    return names;
}

// Compares the text exactly, case included, and returns the number paired with the first equal
// name. The names passed over are collected on the way, so on a miss the message can list them
// all: "--fat 12" gives "--fat: '12' is not one of auto, 16, 32", plus whatever DidYouMean adds.
// No value follows the Fail call, so this relies on Fail not returning.
uint32_t ParseChoice(const std::string& text, const std::string& origin,
                     std::initializer_list<std::pair<const char*, uint32_t>> choices,
                     ArgCursor& args) {
    std::string names;
    std::vector<std::string> list;
    for (const auto& [name, value] : choices) {
        if (text == name)
            return value;
        names += names.empty() ? name : std::string(", ") + name;
        list.push_back(name);
    }
    args.Fail(origin + ": '" + text + "' is not one of " + names + DidYouMean(text, list));
}

// A mode by its name or its code ("ahead16" or "1").
uint32_t ParseMode(const std::string& t, const std::string& o, ArgCursor& a) {
    std::string names, codes;
    std::vector<std::string> list;
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        // The code is compared as text, not as a number, so "1" can match where "01" does not.
        if (t == mode.name || t == std::to_string(mode.code))
            return mode.code;
        names += (names.empty() ? "" : ", ") + std::string(mode.name);
        // Each code brings its comma in front, so that codes can be appended straight after names
        // in the message. The codes stay out of list, which leaves DidYouMean with names to
        // suggest from.
        codes += ", " + std::to_string(mode.code);
        list.push_back(mode.name);
    }
    a.Fail(o + ": '" + t + "' is not one of " + names + codes + DidYouMean(t, list));
}
uint32_t ParsePlacement(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(
        t, o, {{"user", kPlacementUser}, {"system", kPlacementSystem}, {"none", kPlacementNone}},
        a);
}
// The setting holds the position of the choice, not the number typed: 16 is stored as 1 and 32 as
// 2.
uint32_t ParseFat(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o, {{"auto", 0}, {"16", 1}, {"32", 2}}, a);
}
// Here too the stored value is a position, but it starts at "16": a 0 means 16 sectors per
// cluster, not "no choice", and 64 is stored as 2.
uint32_t ParseCluster(const std::string& t, const std::string& o, ArgCursor& a) {
    return ParseChoice(t, o, {{"16", 0}, {"32", 1}, {"64", 2}}, a);
}
// ParseChoice deals in uint32_t, so the policies are cast on the way in and the result is cast
// back; a policy added to the enum needs a pair here and a word in the --symlinks row's choices
// and help.
SymlinkPolicy ParseSymlinks(const std::string& t, const std::string& o, ArgCursor& a) {
    return SymlinkPolicy(ParseChoice(t, o,
                                     {{"inside", uint32_t(SymlinkPolicy::Inside)},
                                      {"follow", uint32_t(SymlinkPolicy::Follow)},
                                      {"skip", uint32_t(SymlinkPolicy::Skip)},
                                      {"error", uint32_t(SymlinkPolicy::Error)}},
                                     a));
}

// Splits at the first '=', so a file name may contain one but a folder may not: "docs/img=a=b.txt"
// is the file a=b.txt for the folder docs/img. The origin is kept with the pair for later
// messages.
FileOption ParseFileOption(const std::string& text, const std::string& origin, ArgCursor& args,
                           const ProjectFile* project) {
    const size_t eq = text.find('=');
    // Either there is no '=' at all, or it is the last character and no file follows. An empty
    // folder part is not refused here.
    if (eq == std::string::npos || eq + 1 == text.size())
        args.Fail(origin + ": '" + text + "' is not FOLDER=FILE");
    const std::string file = text.substr(eq + 1);
    return {text.substr(0, eq), project ? project->Resolve(file) : fs::u8path(file), origin};
}

// The rows' code: each takes what an option or project key gave into one field of the settings.
void SetVerbosity(const OptionInput& in, Verbosity asked) {
    // kNormal means that neither option was seen yet. Repeating the same one is harmless, while
    // the second of two different ones fails, whatever their order.
    if (in.s.verbosity != Verbosity::kNormal && in.s.verbosity != asked)
        in.args.Fail("-q and -v contradict each other; give one of them");
    in.s.verbosity = asked;
}
// The field and its parser are template arguments, so each instance is a plain function that fits
// the take column of the table. The origin is stored with the number.
template <Setting<uint32_t> Settings::*field,
          uint32_t (*parse)(const std::string&, const std::string&, ArgCursor&)>
void Number(const OptionInput& in) {
    (in.s.*field).Set(parse(in.value, in.origin, in.args), in.origin);
}
template <Setting<fs::path> Settings::*field> void PathOf(const OptionInput& in) {
    (in.s.*field).Set(in.Path(), in.origin);
}
// For fields that are a bare optional path: no origin is kept, and a later value replaces an
// earlier one. The rows that use it have no project key, so their values come from the command
// line.
template <std::optional<fs::path> Settings::*field> void PlainPath(const OptionInput& in) {
    in.s.*field = in.Path();
}
template <Setting<std::string> Settings::*field> void Text(const OptionInput& in) {
    (in.s.*field).Set(in.value, in.origin);
}
// Keeps the text without its origin, unlike AddDir and AddFile, which store the two together.
template <std::vector<std::string> Settings::*field> void AddText(const OptionInput& in) {
    (in.s.*field).push_back(in.value);
}
template <std::vector<std::pair<fs::path, std::string>> Settings::*field>
void AddDir(const OptionInput& in) {
    (in.s.*field).emplace_back(in.Path(), in.origin);
}
template <std::vector<FileOption> Settings::*field> void AddFile(const OptionInput& in) {
    (in.s.*field).push_back(ParseFileOption(in.value, in.origin, in.args, in.project));
}
// Can turn a field on but not off; the empty value that comes with a flag is ignored.
template <bool Settings::*field> void Flag(const OptionInput& in) {
    in.s.*field = true;
}
// --no-sync, or the project's sync = yes | no.
void Sync(const OptionInput& in) {
    // On the command line project is null, so the && stops there and the result is false, which is
    // what --no-sync means; its value is empty and must not reach ParseChoice. From a project,
    // "yes" gives 1 and so true, "no" gives false. Without either, Sync is not called and the
    // setting stays unset.
    const bool sync =
        in.project != nullptr && ParseChoice(in.value, in.origin, {{"yes", 1}, {"no", 0}}, in.args);
    in.s.sync.Set(sync, in.origin);
}
// Number takes uint32_t fields, and this one holds a SymlinkPolicy, hence a function of its own.
void Symlinks(const OptionInput& in) {
    in.s.symlinks.Set(ParseSymlinks(in.value, in.origin, in.args), in.origin);
}
// Whether the command line gave the field already.
template <typename T> bool IsGiven(const Setting<T>& setting) {
    return bool(setting);
}
// For a list one entry is enough to count as given, so a single --user-dir on the command line
// replaces the project's dir rather than adding to it.
template <typename T> bool IsGiven(const std::vector<T>& values) {
    return !values.empty();
}
// The overload of IsGiven follows from the field's type, so rows for single settings and for lists
// can both name this in their last column.
template <auto field> bool Given(const Settings& s) {
    return IsGiven(s.*field);
}

using K = OptionValue;
using C = OptionCompletion;
using S = Settings;
// For rows that have no counterpart in a project file. Its null section is what MergeProject tests
// to pass them over.
constexpr ProjectKey kNoKey = {};
const char kSizes[] = "Sizes (whole megabytes; M and G suffixes welcome)";
const char kLoader[] = "Loader";
const char kVolumes[] = "Volumes";
const char kFormat[] = "Format";
const char kOther[] = "Other";
// A lambda without captures converts to a function pointer, so fixed texts can share the choices
// and help columns with ModeNames and ModeHelp, which compute theirs.
#define KT48_TEXT(text) [] { return std::string(text); }

// The options in the order --help lists them, under their headings.
const std::vector<BuildOption> kOptions = {
    {kSizes,
     "--total",
     "SIZE",
     K::kOne,
     C::kNothing,
     nullptr,
     KT48_TEXT("the device's flash"),
     {"image", "total"},
     &Number<&S::total, ParseMegabytes>,
     &Given<&S::total>},
    {kSizes,
     "--reserved",
     "SIZE",
     K::kOne,
     C::kNothing,
     nullptr,
     KT48_TEXT("reserved region, no image is built for it (default 0)"),
     {"image", "reserved"},
     &Number<&S::reserved, ParseMegabytes>,
     &Given<&S::reserved>},
    {kSizes,
     "--system",
     "SIZE",
     K::kOne,
     C::kNothing,
     nullptr,
     KT48_TEXT("system image (default 0: no system image); the user image gets the rest, minus "
               "the loader area"),
     {"image", "system"},
     &Number<&S::system, ParseMegabytes>,
     &Given<&S::system>},
    {kLoader,
     "--mode",
     "MODE",
     K::kOne,
     C::kChoice,
     &ModeNames,
     &ModeHelp,
     {"image", "mode"},
     &Number<&S::mode, ParseMode>,
     &Given<&S::mode>},
    {kLoader,
     "--loader",
     "FILE",
     K::kOne,
     C::kFile,
     nullptr,
     KT48_TEXT("the loader program (default: none, an empty area)"),
     {"image", "loader"},
     &PathOf<&S::loader>,
     &Given<&S::loader>},
    {kVolumes,
     "--user-image",
     "PATH",
     K::kOne,
     C::kFile,
     nullptr,
     KT48_TEXT("the user image to write (required)"),
     {"user", "image"},
     &PathOf<&S::userImage>,
     &Given<&S::userImage>},
    {kVolumes,
     "--system-image",
     "PATH",
     K::kOne,
     C::kFile,
     nullptr,
     KT48_TEXT("the system image to write (with --system, and only then)"),
     {"system", "image"},
     &PathOf<&S::systemImage>,
     &Given<&S::systemImage>},
    {kVolumes,
     "--user-label",
     "TEXT",
     K::kOne,
     C::kNothing,
     nullptr,
     KT48_TEXT("the user volume's label, up to 11 characters"),
     {"user", "label", false, true},
     &Text<&S::userLabel>,
     &Given<&S::userLabel>},
    {kVolumes,
     "--system-label",
     "TEXT",
     K::kOne,
     C::kNothing,
     nullptr,
     KT48_TEXT("the system volume's label, up to 11 characters"),
     {"system", "label", false, true},
     &Text<&S::systemLabel>,
     &Given<&S::systemLabel>},
    {kVolumes,
     "--user-dir",
     "DIR",
     K::kEach,
     C::kFolder,
     nullptr,
     KT48_TEXT("copy the whole tree below DIR into the user volume"),
     {"user", "dir"},
     &AddDir<&S::userDirs>,
     &Given<&S::userDirs>},
    {kVolumes,
     "--system-dir",
     "DIR",
     K::kEach,
     C::kFolder,
     nullptr,
     KT48_TEXT("the same for the system volume"),
     {"system", "dir"},
     &AddDir<&S::systemDirs>,
     &Given<&S::systemDirs>},
    {kVolumes,
     "--user-file",
     "FOLDER=FILE",
     K::kEach,
     C::kNothing,
     nullptr,
     KT48_TEXT("copy FILE into FOLDER of the user volume (repeatable; FOLDER like docs/img, '/' "
               "for the root)"),
     {"user", "file", true},
     &AddFile<&S::userFiles>,
     &Given<&S::userFiles>},
    {kVolumes,
     "--system-file",
     "FOLDER=FILE",
     K::kEach,
     C::kNothing,
     nullptr,
     KT48_TEXT("the same for the system volume"),
     {"system", "file", true},
     &AddFile<&S::systemFiles>,
     &Given<&S::systemFiles>},
    {kVolumes,
     "--user-folder",
     "FOLDER",
     K::kEach,
     C::kNothing,
     nullptr,
     KT48_TEXT("an (empty) folder of the user volume (repeatable)"),
     {"user", "folder", true},
     &AddText<&S::userFolders>,
     &Given<&S::userFolders>},
    {kVolumes,
     "--system-folder",
     "FOLDER",
     K::kEach,
     C::kNothing,
     nullptr,
     KT48_TEXT("the same for the system volume"),
     {"system", "folder", true},
     &AddText<&S::systemFolders>,
     &Given<&S::systemFolders>},
    {kVolumes, "--exclude", "PATTERN", K::kEach, C::kNothing, nullptr,
     KT48_TEXT("leave out of every --user-dir and --system-dir tree what PATTERN matches "
               "(repeatable): a shell glob on the path below the tree, '**' for any depth, a "
               "trailing '/' for folders only; without a '/' it matches names at any depth, as "
               "'.*'"),
     kNoKey, &AddText<&S::excludes>, nullptr},
    // A project's patterns are for its section's tree, and add up: exclude=, exclude1=, ...
    {kVolumes,
     nullptr,
     "",
     K::kOne,
     C::kNothing,
     nullptr,
     nullptr,
     {"user", "exclude"},
     &AddText<&S::userExcludes>,
     nullptr},
    {kVolumes,
     nullptr,
     "",
     K::kEach,
     C::kNothing,
     nullptr,
     nullptr,
     {"user", "exclude", true},
     &AddText<&S::userExcludes>,
     nullptr},
    {kVolumes,
     nullptr,
     "",
     K::kOne,
     C::kNothing,
     nullptr,
     nullptr,
     {"system", "exclude"},
     &AddText<&S::systemExcludes>,
     nullptr},
    {kVolumes,
     nullptr,
     "",
     K::kEach,
     C::kNothing,
     nullptr,
     nullptr,
     {"system", "exclude", true},
     &AddText<&S::systemExcludes>,
     nullptr},
    {kVolumes,
     "--symlinks",
     "POLICY",
     K::kOne,
     C::kChoice,
     KT48_TEXT("inside follow skip error"),
     KT48_TEXT("symbolic links in a tree: inside (the default: follow those that lead to "
               "something inside the tree, refuse the others), follow (wherever they lead), "
               "skip (leave them out) or error"),
     {"image", "symlinks"},
     &Symlinks,
     &Given<&S::symlinks>},
    {kVolumes,
     "--root-file",
     "FILE",
     K::kOne,
     C::kFile,
     nullptr,
     KT48_TEXT("a file for the root folder of one volume"),
     {"root", "file"},
     &PathOf<&S::rootFile>,
     &Given<&S::rootFile>},
    {kVolumes,
     "--root-in",
     "WHERE",
     K::kOne,
     C::kChoice,
     KT48_TEXT("user system none"),
     KT48_TEXT("user (the default with --root-file), system or none"),
     {"root", "in"},
     &Number<&S::placement, ParsePlacement>,
     &Given<&S::placement>},
    {kFormat,
     "--fat",
     "TYPE",
     K::kOne,
     C::kChoice,
     KT48_TEXT("auto 16 32"),
     KT48_TEXT("auto (by size, the default), 16 or 32"),
     {"image", "fat"},
     &Number<&S::fat, ParseFat>,
     &Given<&S::fat>},
    {kFormat,
     "--cluster",
     "N",
     K::kOne,
     C::kChoice,
     KT48_TEXT("16 32 64"),
     KT48_TEXT("16, 32 or 64 sectors per cluster, with --fat 16 or 32"),
     {"image", "cluster"},
     &Number<&S::cluster, ParseCluster>,
     &Given<&S::cluster>},
    {kFormat,
     "--format-code",
     "N",
     K::kOne,
     C::kNothing,
     nullptr,
     KT48_TEXT("the plug-in's raw format code, in place of --fat, --cluster and --root-in"),
     {"image", "format-code"},
     &Number<&S::formatCode, ParseUnsigned>,
     &Given<&S::formatCode>},
    {kOther, "--compact", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("keep each image file as the plug-in writes it, ending after the last sector it "
               "wrote (by default kt48pack extends it to the end of its disk, which sparse "
               "files hold without using space)"),
     kNoKey, &Flag<&S::compact>, nullptr},
    {kOther,
     "--no-sync",
     "",
     K::kNone,
     C::kNothing,
     nullptr,
     KT48_TEXT("do not sync the images (nor their folders) to the disk, for images rebuilt from "
               "sources: a stop or a kill still leaves each old image or the whole new one, but "
               "after a power cut or a system crash an image path may hold the old image, the "
               "new one, or a file whose data did not all reach the disk"),
     {"image", "sync"},
     &Sync,
     &Given<&S::sync>},
    {kOther, "--strict-names", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("refuse names that Windows and DOS open as devices (CON, PRN, AUX, NUL, "
               "COM1-COM9, LPT1-LPT9, with any extension); by default they are stored and "
               "warned about"),
     kNoKey, &Flag<&S::strictNames>, nullptr},
    {kOther, "--dry-run", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("make every check and show the plan of each image (path, FAT type, cluster size, "
               "folders, files, bytes, free space, loader area); nothing is written"),
     kNoKey, &Flag<&S::dryRun>, nullptr},
    {kOther, "--no-wait", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("fail at once when another build writes into an image folder (by default a "
               "build waits for it)"),
     kNoKey, &Flag<&S::noWait>, nullptr},
    {kOther, "--json", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("print the summary (with --dry-run: the plan) as one JSON document"), kNoKey,
     &Flag<&S::json>, nullptr},
    {kOther, "-q --quiet", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("print nothing but errors"), kNoKey,
     [](const OptionInput& in) { SetVerbosity(in, Verbosity::kQuiet); }, nullptr},
    {kOther, "-v --verbose", "", K::kNone, C::kNothing, nullptr,
     KT48_TEXT("also list each file as it is registered, and every problem of a refused tree"),
     kNoKey, [](const OptionInput& in) { SetVerbosity(in, Verbosity::kVerbose); }, nullptr},
    {kOther, "--depfile", "FILE", K::kOne, C::kFile, nullptr,
     KT48_TEXT("after the build, write the images' inputs as a make rule (a dependency file, as "
               "compilers write them), so that make and ninja rebuild the images exactly when "
               "an input changed"),
     kNoKey, &PlainPath<&S::depfile>, nullptr},
    {kOther, "--manifest", "FILE", K::kOne, C::kFile, nullptr,
     KT48_TEXT("after the build, write one JSON document that accounts for every byte: the "
               "inputs with their sizes and SHA-256, the options, and per image its SHA-256, "
               "size, layout and every entry (size, SHA-256, first cluster, stamps)"),
     kNoKey, &PlainPath<&S::manifest>, nullptr},
    {kOther, "--project", "FILE.ini", K::kOne, C::kProjectFile, nullptr,
     KT48_TEXT("read settings from a project file (see kt48pack(1))"), kNoKey,
     &PlainPath<&S::project>, nullptr},
    {kOther, "--module", "PATH", K::kOne, C::kModuleFile, nullptr,
     KT48_TEXT("the plug-in module (default: beside this program, then in ../lib/kt48pack/ "
               "relative to it, then $KT48PACK_MODULE)"),
     kNoKey, &PlainPath<&S::module>, nullptr},
    {kOther, "-h --help", "", K::kNone, C::kNothing, nullptr, KT48_TEXT("show this help"), kNoKey,
     nullptr, nullptr},
};
#undef KT48_TEXT

// "-q --quiet" names -q and --quiet.
bool Names(const char* names, const std::string& option) {
    // Rows that exist just for project files have null names and cannot be matched from the
    // command line. The test must come first, since a string cannot be built from a null pointer.
    if (names == nullptr)
        return false;
    // The spaces on both sides make the search match whole names: in " -q --quiet " the option
    // "--quiet" is found, but "--qui" is not.
    const std::string all = std::string(" ") + names + " ";
    return all.find(" " + option + " ") != std::string::npos;
}

// Returns the first row that carries the name, or null for an unknown option. The pointer leads
// into kOptions, which does not change, so it may be kept.
const BuildOption* FindOption(const std::string& option) {
    for (const BuildOption& row : kOptions)
        if (Names(row.names, option))
            return &row;
    return nullptr;
}

// One option's lines of the help: "  -q, --quiet          print nothing but errors".
std::string OptionHelp(const BuildOption& row) {
    // The row must have names and a help function; BuildHelp leaves out the rows without them
    // before it calls this.
    std::string lead = "  ";
    for (const char* c = row.names; *c; ++c)
        lead += *c == ' ' ? std::string(", ") : std::string(1, *c);
    // Flags have an empty value name, not a null one, so reading its first character is enough to
    // tell them apart.
    if (*row.value)
        lead += std::string(" ") + row.value;
    return WrapHelp(lead, row.help());
}

std::string BuildHelp() {
    std::string help = std::string(kBuildHelpHead) + "\n";
    // Starts empty, which differs from the first row's heading and so gets that heading printed.
    const char* group = "";
    for (const BuildOption& row : kOptions) {
        if (row.names == nullptr)
            continue;
        // A heading is printed when the group changes, so the rows of one group must stay together
        // in the table; a row placed elsewhere would print its heading a second time.
        if (std::strcmp(group, row.group) != 0)
            help += std::string(row.group) + ":\n";
        group = row.group;
        help += OptionHelp(row);
    }
    return help + kBuildHelpTail;
}

// Makes one call on the cursor, chosen by the row's kind, so that a flag, a single value and a
// repeatable one are each read by the cursor's own rule. Flags yield an empty string, which their
// take functions do not read.
std::string TakeValue(ArgCursor& args, OptionValue kind) {
    switch (kind) {
    case OptionValue::kNone:
        args.NoValue();
        return "";
    case OptionValue::kOne:
        return args.Value();
    case OptionValue::kEach:
        break;
    }
    return args.RepeatableValue();
}

// The key's values in the order of their numbers, each with its origin ("p.ini [user] file2").
std::vector<std::pair<std::string, std::string>> ProjectValues(const ProjectFile& p,
                                                               const ProjectKey& key) {
    std::vector<std::pair<std::string, std::string>> values;
    // A plain key gives one value or none. When it is absent the result is empty, and MergeProject
    // then makes no call to take, leaving the field as it was.
    if (!key.numbered) {
        if (std::optional<std::string> v = p.Value(key.section, key.key))
            values.emplace_back(*v, p.Origin(key.section, key.key));
        return values;
    }
    int n = 0;
    for (const std::string& item : p.List(key.section, key.key)) {
        // The count goes up before use, so the first item asks for the origin of file1 and the
        // second for that of file2, and a message can name the exact key.
        const std::string numbered = key.key + std::to_string(++n);
        values.emplace_back(item, p.Origin(key.section, numbered.c_str()));
    }
    return values;
}

} // namespace

// The table is built during static initialization, in no fixed order relative to other source
// files, so constructors of static objects elsewhere must not call this.
const std::vector<BuildOption>& BuildOptions() {
    return kOptions;
}

// Writes each option into the settings as it is read, so an error further on leaves the earlier
// ones applied. It has to run before MergeProject, which looks at these settings to see what the
// command line has already decided.
Parsed ParseBuildCommandLine(ArgCursor& args, Settings& s) {
    while (!args.Done()) {
        // This command takes no positional arguments, so the first one found ends the parse with
        // its text in the message.
        if (!args.AtOption())
            args.Fail("unexpected argument '" + args.TakePositional() + "'");
        const std::string o = args.TakeOption();
        // The separator sets nothing and the loop goes on; a positional argument behind it is
        // still refused by the test above.
        if (o == "--")
            continue;
        const BuildOption* row = FindOption(o);
        if (row == nullptr)
            args.FailUnknownOption(BuildHelp());
        // A null take marks the help row. The test must come before the call below, which would
        // otherwise go through a null pointer. Help ends the parse at once: arguments after it are
        // not looked at, while a mistake before it is reported first.
        if (row->take == nullptr) {
            std::cout << BuildHelp();
            return Parsed::kHelpShown;
        }
        // The option as typed, such as "--total", serves as the origin in messages, and the null
        // project tells Path, ParseFileOption and Sync that the value came from the command line.
        row->take({s, args, TakeValue(args, row->kind), o, nullptr});
    }
    return Parsed::kBuild;
}

// Fills in from the project file what the command line left open, going through the same take
// functions, so values from both sources are parsed alike. Rows are handled in table order, not in
// the order of the file.
void MergeProject(const fs::path& path, ArgCursor& args, Settings& s) {
    // Holds the keys of all rows that have one, including those the command line overrides, so the
    // project file is read against the same list whatever options were given.
    std::vector<ProjectKey> known;
    for (const BuildOption& row : kOptions)
        if (row.project.section != nullptr)
            known.push_back(row.project);
    const ProjectFile p(path, known);
    for (const BuildOption& row : kOptions) {
        // Given is asked once per row, before its values go in, so file1 does not shut out file2.
        // The exclude rows have no given function on purpose: exclude and exclude1, exclude2 fill
        // the same list from two rows, and with a test the first row's pattern would block the
        // second row. Patterns from --exclude go to a separate list and do not replace them.
        if (row.project.section == nullptr || (row.given != nullptr && row.given(s)))
            continue;
        // The address of p makes Path and ParseFileOption resolve file names through this project;
        // p is local, so a take function must not store that pointer.
        for (const auto& [value, origin] : ProjectValues(p, row.project))
            row.take({s, args, value, origin, &p});
    }
}

} // namespace kt48pack
