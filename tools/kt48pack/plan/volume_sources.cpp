// kt48pack: the host files and folders a build registers with the plug-in.
#include "tools/kt48pack/plan/volume_sources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/plan/ansi_names.h"
#include "tools/kt48pack/plan/exclude.h"
#include "tools/kt48pack/plan/names.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// A volume path is "A:" plus the folder and the name; the FAT library takes 255 units.
constexpr size_t kMaxVolumePath = 255;
constexpr int kMaxScanDepth = 128;

// The plug-in copies a host path into buffers of 260 bytes, terminator included.
constexpr size_t kMaxHostPathBytes = 259;
// Problems listed in full before the rest are only counted, as every command counts them.
constexpr size_t kMaxListedProblems = kListedPerKind;

std::string Shown(const fs::path& p) {
    return ShownPath(p);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}

std::string Below(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// a is b or lies below it (both canonical).
bool Within(const fs::path& a, const fs::path& b) {
    const fs::path rest = a.lexically_relative(b);
    return !rest.empty() && *rest.begin() != "..";
}

std::string KindOf(const fs::file_status& status) {
    return FileKindText(status.type());
}

using Problem = VolumeSources::Problem;

// "--exclude '/docs/Index.html'": what leaves one entry of a tree out.
std::string ExcludeOption(const std::string& relative, bool folder) {
    return "--exclude " + ShellWord(ExcludePatternFor(relative, folder));
}

const char kLeaveOut[] = "to leave them out";

// A fault of a name is mended by a pattern that leaves out every name with that fault (all of
// them would be refused) where there is one, else by leaving out the entry itself.
std::string NameFixWhy(const NameProblem& fault) {
    return fault.pattern.empty() ? kLeaveOut : "to leave out the names the volume cannot store";
}
std::string NameFixOptions(const NameProblem& fault, const std::string& relative, bool folder) {
    return fault.pattern.empty() ? ExcludeOption(relative, folder)
                                 : "--exclude " + ShellWord(fault.pattern);
}

// Problems of one volume, gathered so that a run names all of them at once, each kind of fix
// once under them.
class Problems {
  public:
    void Add(Problem problem) { list_.push_back(std::move(problem)); }
    void Add(std::string text) { list_.push_back({std::move(text), "", ""}); }
    // One Failure; main prefixes its first line, the others carry the same prefix themselves.
    void ThrowIfAny() const {
        if (list_.empty())
            return;
        const size_t listed = Verbose() ? list_.size() : std::min(list_.size(), kMaxListedProblems);
        std::string text;
        for (size_t i = 0; i < listed; ++i)
            text += (i == 0 ? "" : "\nkt48pack: error: ") + list_[i].text;
        // The fixes of every problem, listed or not (one run should tell them all), in the order
        // met, those of one kind together.
        std::vector<std::pair<std::string, std::vector<std::string>>> fixes;
        for (const Problem& p : list_) {
            if (p.fixOptions.empty())
                continue;
            auto kind = std::find_if(fixes.begin(), fixes.end(),
                                     [&](const auto& f) { return f.first == p.fixWhy; });
            if (kind == fixes.end())
                kind = fixes.insert(fixes.end(), {p.fixWhy, {}});
            if (std::find(kind->second.begin(), kind->second.end(), p.fixOptions) ==
                kind->second.end())
                kind->second.push_back(p.fixOptions);
        }
        if (listed < list_.size())
            text += "\nkt48pack: error: \u2026 and " + std::to_string(list_.size() - listed) +
                    " more (-v shows all)";
        // A build has one --symlinks policy: where skip is offered, it mends every link
        // problem, and a second policy beside it would be refused.
        const auto isSkip = [](const auto& f) { return f.second[0] == "--symlinks skip"; };
        if (std::any_of(fixes.begin(), fixes.end(), isSkip))
            fixes.erase(std::remove_if(fixes.begin(), fixes.end(),
                                       [&](const auto& f) {
                                           return f.second[0].rfind("--symlinks ", 0) == 0 &&
                                                  !isSkip(f);
                                       }),
                        fixes.end());
        for (const auto& [why, options] : fixes) {
            const size_t shown =
                Verbose() ? options.size() : std::min(options.size(), kMaxListedProblems);
            std::string all;
            for (size_t i = 0; i < shown; ++i)
                all += (all.empty() ? "" : " ") + options[i];
            if (shown < options.size())
                all += " (\u2026 and " + std::to_string(options.size() - shown) +
                       " more: -v shows all)";
            text += Hint(why, all);
        }
        throw Failure(text);
    }

  private:
    std::vector<Problem> list_;
};

// Whom a name belongs to, spelled out only when a message needs it: thousands of names then
// keep a pointer each rather than a copy of their host path.
struct Owner {
    const HostFile* file = nullptr; // null for a folder
    bool withOrigin = false;        // the root file also names the option that brought it
    std::string folder;             // a folder's volume path
    std::string Text() const {
        if (file == nullptr)
            return "folder " + folder;
        return "file '" + Shown(file->path()) + "'" + (withOrigin ? " (" + file->origin + ")" : "");
    }
};

// The names of one volume folder, under the volume's rule and under Windows', and the bases of
// the short names the library would have to generate for them.
struct FolderNames {
    std::unordered_map<std::u16string, Owner> byVolumeKey;
    std::unordered_map<std::u16string, Owner> byWindowsKey;
    struct Generated {
        uint64_t names = 0;
        std::string first; // one of them, for the message
        GeneratedTails tails;
    };
    std::map<std::array<std::string, kTailLengths>, Generated> generated;
    // The group of each tail-zero name met (null: TailsOf gives none), so that the forms of a
    // base are worked out once, not for every name on it.
    std::unordered_map<std::string, Generated*> byTailZero;
};

// "docs/img" for the volume path "\docs\img": the path below the tree a scan found it at (every
// tree fills the volume from its root).
std::string TreeRelative(const std::string& volumePath) {
    std::string relative = volumePath.substr(1);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

// Every name of a volume, folder by folder.
class NameTable {
  public:
    NameTable(const std::string& volume, Problems& problems, const std::set<std::string>& scanned,
              bool strictNames)
        : volume_(volume), problems_(problems), scanned_(scanned), strictNames_(strictNames) {}

    // The --exclude that leaves owner's name in folder out of its tree; empty when it came from
    // no tree (an option named it).
    std::string ExcludeFor(const std::string& folder, const Owner& owner) const {
        if (owner.file != nullptr)
            return owner.file->folder == nullptr
                       ? ""
                       : ExcludeOption(TreeRelative(Join(folder, owner.file->name)), false);
        return scanned_.count(owner.folder) ? ExcludeOption(TreeRelative(owner.folder), true) : "";
    }

    // Records name (UTF-8) in folder as owner's; a name the folder holds already is a clash,
    // unless it is the same folder again (seen by several registrations).
    void Add(const std::string& folder, const std::string& name, const Owner& owner) {
        Add(folder, name, Utf8ToUtf16(name), owner);
    }
    // The same, wide being name in UTF-16.
    void Add(const std::string& folder, const std::string& name, const std::u16string& wide,
             const Owner& owner) {
        FolderNames& names = folders_[folder];
        auto [it, inserted] = names.byVolumeKey.emplace(VolumeNameKey(wide), owner);
        if (!inserted) {
            const std::string what = owner.Text();
            if (owner.file != nullptr || it->second.Text() != what)
                problems_.Add({volume_ + " volume: " + what + " and " + it->second.Text() +
                                   " both become " + Join(folder, name),
                               "to leave one name of each clash out",
                               ClashFix(folder, owner, it->second)});
            return;
        }
        auto [same, fresh] = names.byWindowsKey.emplace(WindowsNameKey(wide), owner);
        if (!fresh) {
            const std::string fix = ExcludeFor(folder, owner);
            Warn(volume_ + " volume: " + owner.Text() + " and " + same->second.Text() +
                 " differ only in the case of letters beyond ASCII: the volume keeps both, "
                 "Windows shows them as one name" +
                 (fix.empty() ? "" : " (" + fix + " leaves the first out)"));
        }
        CheckDeviceName(folder, name, owner);
        CountTails(names, name, wide);
    }

    // A folder whose names need more generated short names than the numeric tails give
    // cannot be built: the library runs out of tails part way through it.
    void CheckShortNameRoom() const {
        for (const auto& [folder, names] : folders_) {
            std::map<std::array<std::string, kTailLengths>, uint64_t> counts;
            for (const auto& [forms, group] : names.generated)
                counts[forms] = group.names;
            for (const TailShortage& t : TailShortages(counts)) {
                const FolderNames::Generated& largest = names.generated.at(t.forms);
                problems_.Add(
                    volume_ + " volume: folder '" + folder + "': " + std::to_string(t.names) +
                    " names need a short name generated from the base '" +
                    Cp437ToUtf8(largest.tails.base) + "' ('" + Cp437ToUtf8(largest.tails.tailZero) +
                    "' for '" + largest.first + "')" +
                    (t.severalBases ? " or from bases that share its first characters" : "") +
                    ", and the numeric tails ~0 to ~" + std::to_string(FatMaxWideShortNameTail) +
                    " run out for " + std::to_string(t.withoutTail) +
                    " of them; vary the first six characters of these names");
            }
        }
    }

  private:
    void CountTails(FolderNames& names, const std::string& name, const std::u16string& wide) {
        std::optional<std::string> zero = TailZeroOf(wide);
        if (!zero)
            return;
        auto [known, fresh] = names.byTailZero.emplace(std::move(*zero), nullptr);
        if (fresh) {
            const std::optional<GeneratedTails> tails = TailsOf(wide);
            if (!tails)
                return;
            FolderNames::Generated& group = names.generated[tails->forms];
            if (group.names == 0) {
                group.first = name;
                group.tails = *tails;
            }
            known->second = &group;
        }
        if (known->second != nullptr)
            ++known->second->names;
    }

    // Which of two clashing names to leave out: a file rather than a whole folder, else the one
    // met last; none when both are the same name from two trees (a pattern would leave both
    // out).
    std::string ClashFix(const std::string& folder, const Owner& last, const Owner& first) const {
        const bool firstRather = last.file == nullptr && first.file != nullptr;
        const std::string a = ExcludeFor(folder, firstRather ? first : last);
        const std::string b = ExcludeFor(folder, firstRather ? last : first);
        return a == b ? "" : !a.empty() ? a : b;
    }

    // CON, AUX, COM1 ... with any extension: the volume stores the name, but Windows and the
    // device's DOS-like reader open the device it names instead of the file.
    void CheckDeviceName(const std::string& folder, const std::string& name, const Owner& owner) {
        const std::string device = DeviceNameOf(name);
        if (device.empty())
            return;
        const std::string text = volume_ + " volume: " + owner.Text() + " is stored as " +
                                 Join(folder, name) +
                                 ", which Windows and DOS take for the device " + device +
                                 ": they open the device, not the file";
        const std::string fix = ExcludeFor(folder, owner);
        if (strictNames_)
            return problems_.Add({text + " (--strict-names)", kLeaveOut, fix});
        Warn(text + (fix.empty() ? "" : " (" + fix + " leaves it out)"));
    }

    const std::string& volume_;
    Problems& problems_;
    const std::set<std::string>& scanned_; // volume folders a tree scan registered
    bool strictNames_;
    std::map<std::string, FolderNames> folders_;
};

// The type a folder listing reported for an entry, without asking the file system where the
// listing told it (none when it did not, or when it was a link: those are looked at in full).
fs::file_type ListedType(kt48::platform::ListedKind kind) {
    switch (kind) {
    case kt48::platform::ListedKind::File:
        return fs::file_type::regular;
    case kt48::platform::ListedKind::Folder:
        return fs::file_type::directory;
    default:
        return fs::file_type::none;
    }
}

} // namespace

// The components of the absolute form of path, as given: nothing is resolved or folded, so
// that the part below a prefix, opened from a process working in the prefix, names the same
// file as the whole (a ".." after a link means what it meant). Empty components (a trailing
// separator) and "." ones are left out; they name nothing.
std::vector<fs::path> HostPaths::Components(const fs::path& path) const {
    std::vector<fs::path> parts;
    for (const fs::path& part : path.is_absolute() ? path : start_ / path)
        if (!part.empty() && part != ".")
            parts.push_back(part);
    return parts;
}

HostPaths::HostPaths() : start_(fs::current_path()) {}

HostPaths::HostPaths(const std::vector<fs::path>& inputs, bool areFolders)
    : start_(fs::current_path()) {
    std::optional<std::vector<fs::path>> common;
    for (const fs::path& input : inputs) {
        std::vector<fs::path> parts = Components(input);
        if (!areFolders && !parts.empty())
            parts.pop_back();
        if (!common) {
            common = std::move(parts);
            continue;
        }
        size_t same = 0;
        while (same < common->size() && same < parts.size() && (*common)[same] == parts[same])
            ++same;
        common->resize(same);
    }
    // Below the root only: from the root itself a path is as long as its absolute form.
    if (!common || common->size() < 2)
        return;
    for (const fs::path& part : *common)
        folder_ /= part;
    std::error_code ec;
    real_ = fs::canonical(folder_, ec);
}

namespace {

// The part of whole below folder when whole spells it as the folder's text, a separator and
// names that are neither empty nor "." (what Components would give, without splitting every
// path of a tree into its components); empty otherwise.
fs::path::string_type SpelledBelow(const fs::path::string_type& whole,
                                   const fs::path::string_type& folder) {
    using Char = fs::path::value_type;
    const auto separator = [](Char c) {
        return c == Char('/') || c == fs::path::preferred_separator;
    };
    if (folder.empty() || whole.size() <= folder.size() + 1 ||
        whole.compare(0, folder.size(), folder) != 0 ||
        whole[folder.size()] != fs::path::preferred_separator)
        return {};
    fs::path::string_type below = whole.substr(folder.size() + 1);
    size_t start = 0;
    for (size_t i = 0; i <= below.size(); ++i) {
        if (i < below.size() && !separator(below[i]))
            continue;
        // An empty or "." name, or a separator that the join would spell another way.
        if (i == start || (i == start + 1 && below[start] == Char('.')) ||
            (i < below.size() && below[i] != fs::path::preferred_separator))
            return {};
        start = i + 1;
    }
    return below;
}

} // namespace

std::string HostPaths::Text(const fs::path& path) const {
    if (folder_.empty())
        return HostPath(path.is_absolute() ? path : start_ / path);
    fs::path::string_type below = path.is_absolute()
                                      ? SpelledBelow(path.native(), folder_.native())
                                      : SpelledBelow((start_ / path).native(), folder_.native());
    if (!below.empty())
        return HostPath(fs::path(std::move(below)));
    const std::vector<fs::path> base = Components(folder_), parts = Components(path);
    if (parts.size() > base.size() && std::equal(base.begin(), base.end(), parts.begin())) {
        fs::path below;
        for (size_t i = base.size(); i < parts.size(); ++i)
            below /= parts[i];
        return HostPath(below);
    }
    // Beside the folder (an image next to the tree): up from the folder as the file system
    // goes up, that is from both real paths, when that is the shorter way. The file itself is
    // not resolved: the plug-in names it after its own path.
    const fs::path whole = path.is_absolute() ? path : start_ / path;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(whole.parent_path(), ec) / whole.filename();
    const fs::path up = ec || real_.empty() ? fs::path() : real.lexically_relative(real_);
    const std::string absolute = HostPath(whole);
    return up.empty() || HostPath(up).size() >= absolute.size() ? absolute : HostPath(up);
}

std::string HostPaths::CheckLength(const fs::path& path, const std::string& origin) const {
    std::string host = Text(path);
    if (host.size() <= kMaxHostPathBytes)
        return host;
    const fs::path given = fs::u8path(HostToUtf8(host));
    const std::string over = std::to_string(host.size() - kMaxHostPathBytes);
    if (given.is_relative())
        throw Failure(origin + ": '" + Shown(path) + "': the path is " +
                      std::to_string(host.size()) + " bytes long as the plug-in gets it ('" +
                      Shown(given) + "', from '" + Shown(folder_) +
                      "', where kt48pack works during the build); the plug-in takes at most " +
                      std::to_string(kMaxHostPathBytes) +
                      (*given.begin() == ".."
                           ? ": it is " + over + " bytes too far from that folder"
                           : ": the part below that folder is " + over + " bytes too long"));
    throw Failure(origin + ": '" + Shown(path) + "': the path is " + std::to_string(host.size()) +
                  " bytes long as the plug-in gets it ('" + Shown(given) +
                  "'); the plug-in takes at most " + std::to_string(kMaxHostPathBytes) +
                  ": its folder takes " + std::to_string(HostPath(given.parent_path()).size()) +
                  " of them; move it to a shorter path");
}

fs::path RealPathOf(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path folder = fs::canonical(absolute.parent_path(), ec);
    return ec ? absolute : folder / absolute.filename();
}

fs::path HostFile::RealPath() const {
    return folder ? folder->real / leaf : RealPathOf(leaf);
}

uint64_t CheckReadableFile(const fs::path& path, const fs::path& real, bool followLink,
                           const std::string& origin, kt48::platform::InputWalk& walk,
                           kt48::platform::FileIdentity& identity, bool listedRegular,
                           kt48::platform::FileFacts* seen) {
    std::error_code ec;
    if (!listedRegular) {
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status))
            throw Failure(origin + ": '" + Shown(path) + "' does not exist");
        if (!fs::is_regular_file(status))
            throw Failure(origin + ": '" + Shown(path) + "' is not a regular file");
    }
    // A name the ANSI code page lacks would reach the plug-in as another name.
    if (const std::string fault = AnsiPathFault(path); !fault.empty())
        throw Failure(origin + ": '" + Shown(path) + "': " + fault);
    kt48::platform::FileFacts facts;
    if (!walk.Look(HostPath(real).c_str(), facts, followLink) || !facts.readable || facts.size < 0)
        throw Failure(origin + ": '" + Shown(path) + "' cannot be read");
    const int64_t size = facts.size;
    identity = facts.identity;
    if (seen != nullptr)
        *seen = facts;
    if (uint64_t(size) > UINT32_MAX)
        throw Failure(origin + ": '" + Shown(path) + "' is larger than a FAT file can be (4 GiB)");
    return size;
}

FolderRegistration& VolumeSources::Folder(const std::string& canonical) {
    for (FolderRegistration& r : registrations_)
        if (r.folder == canonical)
            return r;
    registrations_.push_back({canonical, {}});
    return registrations_.back();
}

struct VolumeSources::Walk {
    const TreeScanOptions& options;
    ExcludeFilter filter;
    std::string origin;
    fs::path root;     // as given, for messages
    fs::path rootReal; // canonical, for "inside the tree"
    // The folders being listed, the tree's own first: their canonical paths (a plain folder's
    // is its parent's and its name, with no look at the disk) and what identifies them.
    std::vector<fs::path> wayReal;
    std::vector<std::optional<kt48::platform::FileIdentity>> wayIds;
    void Report(VolumeSources& sources, const fs::path& entry, const std::string& problem,
                const std::string& fixWhy = "", const std::string& fixOptions = "") const {
        sources.scanProblems_.push_back(
            {origin + ": '" + Shown(entry) + "' " + problem, fixWhy, fixOptions});
    }
    static std::optional<kt48::platform::FileIdentity> Identify(const fs::path& folder) {
        kt48::platform::FileIdentity id;
        if (!kt48::platform::IdentifyFile(HostPath(folder).c_str(), id))
            return std::nullopt;
        return id;
    }
    // True when folder is one of those being listed (the same file, whatever path led there), or
    // holds the tree: following it would list the same folders again and again.
    bool LeadsBack(const fs::path& folder, const fs::path& real) const {
        if (Within(rootReal, real))
            return true;
        const std::optional<kt48::platform::FileIdentity> id = Identify(folder);
        if (!id)
            return false;
        for (const std::optional<kt48::platform::FileIdentity>& listed : wayIds)
            if (listed && *listed == *id)
                return true;
        return false;
    }
};

void VolumeSources::AddTree(const fs::path& dir, const std::string& origin,
                            const TreeScanOptions& options) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw Failure(origin + ": '" + Shown(dir) + "' is not a folder");
    Walk walk{options, ExcludeFilter(options.excludes), origin, dir, fs::canonical(dir, ec), {},
              {}};
    if (ec)
        throw Failure(origin + ": '" + Shown(dir) + "': " + ec.message());
    Scan(walk, dir, walk.rootReal, "", "\\", 0);
}

void VolumeSources::Scan(Walk& walk, const fs::path& dir, const fs::path& real,
                         const std::string& relative, const std::string& folder, int depth) {
    if (depth > kMaxScanDepth) {
        walk.Report(*this, dir,
                    "lies deeper than " + std::to_string(kMaxScanDepth) + " levels of folders",
                    kLeaveOut, ExcludeOption(relative, true));
        return;
    }
    // Names only (a full path per entry costs a list of its components), each with the type
    // the listing gave, which spares a stat of every plain file and folder.
    // The UTF-8 name is kept beside it: siblings are sorted by it.
    struct Listed {
        std::string name;
        fs::path entry;
        fs::file_type type;
    };
    std::vector<Listed> entries;
    {
        std::vector<kt48::platform::ListedEntry> listing;
        if (!kt48::platform::ListFolder(dir.u8string().c_str(), listing)) {
            const int code = kt48::platform::LastSystemError();
            walk.Report(*this, dir, "cannot be listed: " + kt48::platform::SystemErrorText(code),
                        kLeaveOut, relative.empty() ? "" : ExcludeOption(relative, true));
            return;
        }
        entries.reserve(listing.size());
        for (kt48::platform::ListedEntry& e : listing) {
            fs::path entry = fs::u8path(e.name);
            entries.push_back({std::move(e.name), std::move(entry), ListedType(e.kind)});
        }
    }
    scannedFolders_.push_back(dir);
    std::vector<const Listed*> sorted; // cheaper to move than the entries
    sorted.reserve(entries.size());
    for (const Listed& listed : entries)
        sorted.push_back(&listed);
    std::sort(sorted.begin(), sorted.end(),
              [](const Listed* a, const Listed* b) { return a->name < b->name; });
    std::vector<std::pair<fs::path, bool>> files;       // name, listed as a regular file
    std::vector<std::pair<fs::path, fs::path>> folders; // name, canonical path
    walk.wayReal.push_back(real);
    walk.wayIds.push_back(Walk::Identify(dir));
    for (const Listed* listed : sorted)
        Take(walk, dir / listed->entry, listed->type, listed->entry, Below(relative, listed->name),
             files, folders);
    sorted = {};
    entries = {};
    // The root folder is registered only for files of its own: folders below it are created
    // by their own registrations.
    if (folder != "\\" || !files.empty()) {
        FolderRegistration& r = Folder(folder);
        r.scanned = r.scanned || folder != "\\";
        r.files.reserve(r.files.size() + files.size());
        const auto shared = std::make_shared<const ScannedFolder>(ScannedFolder{dir, real});
        for (const auto& [name, listedRegular] : files)
            r.files.push_back({shared, name, name.u8string(), walk.origin, listedRegular});
    }
    for (const auto& [sub, subReal] : folders) {
        const std::string name = sub.u8string();
        Scan(walk, dir / sub, subReal, Below(relative, name), Join(folder, name), depth + 1);
    }
    walk.wayReal.pop_back();
    walk.wayIds.pop_back();
}

void VolumeSources::Take(Walk& walk, const fs::path& entry, fs::file_type listed,
                         const fs::path& name, const std::string& relative,
                         std::vector<std::pair<fs::path, bool>>& files,
                         std::vector<std::pair<fs::path, fs::path>>& folders) {
    std::error_code ec;
    const bool known = listed == fs::file_type::regular || listed == fs::file_type::directory;
    const fs::file_status own = known ? fs::file_status(listed) : fs::symlink_status(entry, ec);
    const bool link = fs::is_symlink(own);
    const fs::file_status status = link ? fs::status(entry, ec) : own;
    if (walk.filter.Excludes(relative, fs::is_directory(status))) {
        ++excluded_;
        return;
    }
    fs::path real; // canonical
    if (link && !TakeLink(walk, entry, relative, real))
        return;
    const bool folder = fs::is_directory(status);
    if (folder) {
        if (!link)
            real = walk.wayReal.back() / name;
        const NameProblem fault = CheckName(name.u8string());
        if (!fault.clause.empty())
            walk.Report(*this, entry, "(a folder): " + fault.clause, NameFixWhy(fault),
                        NameFixOptions(fault, relative, true));
        else if (!link && walk.LeadsBack(entry, real))
            walk.Report(*this, entry, "leads back to a folder it lies in", kLeaveOut,
                        ExcludeOption(relative, true));
        else
            folders.emplace_back(name, real);
    } else if (fs::is_regular_file(status)) {
        files.emplace_back(name, !link); // its name is checked with the others
    } else {
        walk.Report(*this, entry,
                    (link ? "points to " : "is ") + KindOf(status) +
                        "; only files and folders can be stored",
                    kLeaveOut, ExcludeOption(relative, false));
    }
}

// Whether a symbolic link is followed, by the policy and by where it leads.
bool VolumeSources::TakeLink(Walk& walk, const fs::path& entry, const std::string& relative,
                             fs::path& real) {
    const SymlinkPolicy policy = walk.options.symlinks;
    if (policy == SymlinkPolicy::Skip) {
        ++skippedLinks_;
        return false;
    }
    std::error_code ec;
    const std::string target = Shown(fs::read_symlink(entry, ec));
    const char* const skip = "--symlinks skip";
    if (policy == SymlinkPolicy::Error) {
        walk.Report(*this, entry,
                    "is a symbolic link (to '" + target + "'), which --symlinks error refuses",
                    "to leave the links out", skip);
        return false;
    }
    const char* const loop = "to leave out the links that loop";
    const fs::file_status status = fs::status(entry, ec);
    if (ec == std::errc::too_many_symbolic_link_levels) {
        walk.Report(*this, entry, "is a symbolic link loop", loop, skip);
        return false;
    }
    if (!fs::exists(status)) {
        walk.Report(*this, entry, "points to '" + target + "', which does not exist",
                    "to leave out the links to what is missing (or restore what they point to)",
                    skip);
        return false;
    }
    real = fs::canonical(entry, ec);
    if (ec) {
        walk.Report(*this, entry, "points to '" + target + "': " + ec.message(), kLeaveOut,
                    ExcludeOption(relative, false));
        return false;
    }
    if (fs::is_directory(status) && walk.LeadsBack(entry, real)) {
        walk.Report(*this, entry, "is a symbolic link loop", loop, skip);
        return false;
    }
    if (policy == SymlinkPolicy::Inside && !Within(real, walk.rootReal)) {
        walk.Report(*this, entry,
                    "points to '" + target + "', outside the tree '" + Shown(walk.root) +
                        "'; --symlinks follow copies what it points to, "
                        "--symlinks skip leaves links out",
                    "to copy what the links that leave the tree point to", "--symlinks follow");
        return false;
    }
    return true;
}

void VolumeSources::AddFolder(const std::string& folder) {
    const std::string canonical = CanonicalVolumeFolder(folder);
    if (canonical != "\\") // the root always exists
        Folder(canonical);
}

void VolumeSources::AddFile(const std::string& folder, const fs::path& file,
                            const std::string& origin) {
    Folder(CanonicalVolumeFolder(folder))
        .files.push_back({nullptr, file, file.filename().u8string(), origin});
}

void VolumeSources::SetRootFile(const fs::path& file, const std::string& origin) {
    rootFile_ = {{nullptr, file, file.filename().u8string(), origin}};
}

void VolumeSources::Check(const SourceCheck& how) {
    Problems problems;
    for (const Problem& p : scanProblems_)
        problems.Add(p);
    std::set<std::string> scanned;
    for (const FolderRegistration& r : registrations_)
        if (r.scanned)
            scanned.insert(r.folder);
    NameTable names(volume_, problems, scanned, how.strictNames);
    const HostPaths absolute;
    const HostPaths& host = how.host ? *how.host : absolute;
    kt48::platform::InputWalk walk; // the files of one folder come one after the other
    // folderUnits: the folder's volume path in UTF-16 units. Messages and fixes are spelled out
    // only for a problem.
    auto checkFile = [&](const std::string& folder, size_t folderUnits, HostFile& f,
                         bool withOrigin) {
        const fs::path path = f.path();
        const auto shown = [&] { return f.origin + ": '" + Shown(path) + "'"; };
        // A file a tree scan found is left out of its tree by a pattern; one an option named,
        // by leaving out the option.
        const auto exclude = [&] {
            return f.folder ? ExcludeOption(TreeRelative(Join(folder, f.name)), false) : "";
        };
        try {
            const fs::path real = f.RealPath();
            kt48::platform::FileFacts seen;
            f.bytes = CheckReadableFile(path, real, f.FollowsLink(), f.origin, walk, f.identity,
                                        f.listedRegular, &seen);
            f.modified = seen.modified;
            f.changed = seen.changed;
            f.hostText = host.CheckLength(real, f.origin);
        } catch (const Failure& e) {
            problems.Add({e.what(), kLeaveOut, exclude()});
            return;
        }
        const NameProblem fault = CheckName(f.name);
        if (!fault.clause.empty())
            return problems.Add(
                {shown() + ": " + fault.clause, NameFixWhy(fault),
                 f.folder ? NameFixOptions(fault, TreeRelative(Join(folder, f.name)), false) : ""});
        const std::u16string wide = Utf8ToUtf16(f.name);
        // "A:" and the path must fit the library's 255 units.
        if (folderUnits + (folder == "\\" ? 0 : 1) + wide.size() + 2 > kMaxVolumePath)
            return problems.Add({shown() + ": the volume path '" + Join(folder, f.name) +
                                     "' is longer than 255 characters",
                                 kLeaveOut, exclude()});
        names.Add(folder, f.name, wide, Owner{&f, withOrigin, {}});
    };
    for (HostFile& f : rootFile_)
        checkFile("\\", 1, f, true);
    std::set<std::string> badFolders;
    for (FolderRegistration& r : registrations_) {
        std::string parent = "\\";
        size_t pos = 1;
        while (r.folder.size() > 1 && pos <= r.folder.size()) {
            const size_t next = std::min(r.folder.find('\\', pos), r.folder.size());
            const std::string name = r.folder.substr(pos, next - pos);
            const std::string folder = Join(parent, name);
            const std::string fault = CheckName(name).clause;
            if (!fault.empty() && badFolders.insert(folder).second)
                problems.Add(volume_ + " folder '" + folder + "': " + fault);
            names.Add(parent, name, Owner{nullptr, false, folder});
            parent = folder;
            pos = next + 1;
        }
        const size_t folderUnits = Utf8ToUtf16(r.folder).size();
        for (HostFile& f : r.files)
            checkFile(r.folder, folderUnits, f, false);
    }
    names.CheckShortNameRoom();
    problems.ThrowIfAny();
}

PlannedFolder VolumeSources::Plan() const {
    PlannedFolder root;
    for (const FolderRegistration& r : registrations_) {
        PlannedFolder* node = &root;
        size_t pos = 1;
        while (r.folder.size() > 1 && pos <= r.folder.size()) {
            const size_t next = std::min(r.folder.find('\\', pos), r.folder.size());
            node = &node->folders[r.folder.substr(pos, next - pos)];
            pos = next + 1;
        }
        for (const HostFile& f : r.files)
            node->files.emplace_back(f.name, f.bytes);
    }
    return root;
}

uint64_t VolumeSources::folderCount() const {
    std::set<std::string> folders;
    for (const FolderRegistration& r : registrations_) {
        for (size_t pos = r.folder.find('\\', 1); pos != std::string::npos;
             pos = r.folder.find('\\', pos + 1))
            folders.insert(r.folder.substr(0, pos));
        if (r.folder != "\\")
            folders.insert(r.folder);
    }
    return folders.size();
}

uint64_t VolumeSources::fileCount() const {
    uint64_t n = 0;
    for (const FolderRegistration& r : registrations_)
        n += r.files.size();
    return n;
}

uint64_t VolumeSources::byteCount() const {
    uint64_t n = 0;
    for (const FolderRegistration& r : registrations_) {
        for (const HostFile& f : r.files)
            n += f.bytes;
    }
    return n;
}

} // namespace kt48pack
