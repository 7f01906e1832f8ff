// kt48pack: the host files and folders a build registers with the plug-in.
#include "tools/kt48pack/plan/volume_sources.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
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
// Problems listed in full before the rest are only counted.
constexpr size_t kMaxListedProblems = 20;

std::string Shown(const fs::path& p) {
    return p.u8string();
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

// Problems of one volume, gathered so that a run names all of them at once.
class Problems {
  public:
    void Add(std::string problem) { list_.push_back(std::move(problem)); }
    // One Failure; main prefixes its first line, the others carry the same prefix themselves.
    void ThrowIfAny() const {
        if (list_.empty())
            return;
        std::string text;
        for (size_t i = 0; i < list_.size() && i < kMaxListedProblems; ++i)
            text += (i == 0 ? "" : "\nkt48pack: error: ") + list_[i];
        if (list_.size() > kMaxListedProblems)
            text += "\nkt48pack: error: and " + std::to_string(list_.size() - kMaxListedProblems) +
                    " more";
        throw Failure(text);
    }

  private:
    std::vector<std::string> list_;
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
    std::map<std::u16string, Owner> byVolumeKey;
    std::map<std::u16string, Owner> byWindowsKey;
    struct Generated {
        uint64_t names = 0;
        std::string first; // one of them, for the message
        GeneratedTails tails;
    };
    std::map<std::array<std::string, kTailLengths>, Generated> generated;
};

// Every name of a volume, folder by folder.
class NameTable {
  public:
    NameTable(const std::string& volume, Problems& problems)
        : volume_(volume), problems_(problems) {}

    // Records name (UTF-8) in folder as owner's; a name the folder holds already is a clash,
    // unless it is the same folder again (seen by several registrations).
    void Add(const std::string& folder, const std::string& name, const Owner& owner) {
        FolderNames& names = folders_[folder];
        const std::u16string wide = Utf8ToUtf16(name);
        auto [it, inserted] = names.byVolumeKey.emplace(VolumeNameKey(wide), owner);
        if (!inserted) {
            const std::string what = owner.Text();
            if (owner.file != nullptr || it->second.Text() != what)
                problems_.Add(volume_ + " volume: " + what + " and " + it->second.Text() +
                              " both become " + Join(folder, name));
            return;
        }
        auto [same, fresh] = names.byWindowsKey.emplace(WindowsNameKey(wide), owner);
        if (!fresh)
            std::cerr << "kt48pack: warning: " << volume_ << " volume: " << owner.Text() << " and "
                      << same->second.Text()
                      << " differ only in the case of letters beyond ASCII: the volume keeps "
                         "both, Windows shows them as one name\n";
        if (const std::optional<GeneratedTails> tails = TailsOf(wide)) {
            FolderNames::Generated& group = names.generated[tails->forms];
            if (group.names++ == 0) {
                group.first = name;
                group.tails = *tails;
            }
        }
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
                    ", and the numeric tails ~0 to ~9999 run out for " +
                    std::to_string(t.withoutTail) +
                    " of them; vary the first six characters of these names");
            }
        }
    }

  private:
    const std::string& volume_;
    Problems& problems_;
    std::map<std::string, FolderNames> folders_;
};

// The type a folder listing reported for an entry, without asking the file system where the
// listing told it (none when it did not, or when it was a link: those are looked at in full).
fs::file_type ListedType(const fs::directory_entry& e) {
    std::error_code ec;
    if (e.is_symlink(ec) || ec)
        return fs::file_type::none;
    if (e.is_regular_file(ec))
        return fs::file_type::regular;
    if (e.is_directory(ec))
        return fs::file_type::directory;
    return fs::file_type::none;
}

} // namespace

void CheckHostPathLength(const fs::path& path, const std::string& origin) {
    const std::string host = HostPath(fs::absolute(path));
    if (host.size() > kMaxHostPathBytes)
        throw Failure(origin + ": '" + Shown(path) + "': the path is " +
                      std::to_string(host.size()) + " bytes long as the plug-in gets it ('" +
                      Shown(fs::absolute(path)) + "'); the plug-in takes at most " +
                      std::to_string(kMaxHostPathBytes));
}

uint64_t CheckReadableFile(const fs::path& path, const std::string& origin, bool listedRegular) {
    std::error_code ec;
    if (!listedRegular) {
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status))
            throw Failure(origin + ": '" + Shown(path) + "' does not exist");
        if (!fs::is_regular_file(status))
            throw Failure(origin + ": '" + Shown(path) + "' is not a regular file");
    }
    // Opened as the plug-in will open it; its size comes with the opening.
    kt48::platform::File probe;
    std::int64_t size = -1;
    if (!probe.Open(HostPath(path).c_str(), kt48::platform::OpenMode::Read, size) || size < 0)
        throw Failure(origin + ": '" + Shown(path) + "' cannot be read");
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
    void Report(VolumeSources& sources, const fs::path& entry, const std::string& problem) const {
        sources.scanProblems_.push_back(origin + ": '" + Shown(entry) + "' " + problem);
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
                    "lies deeper than " + std::to_string(kMaxScanDepth) + " levels of folders");
        return;
    }
    // Names only (a full path per entry costs a list of its components), each with the type
    // the listing gave, which spares a stat of every plain file and folder.
    std::vector<std::pair<fs::path, fs::file_type>> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.emplace_back(it->path().filename(), ListedType(*it));
    if (ec) {
        walk.Report(*this, dir, "cannot be listed: " + ec.message());
        return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first.u8string() < b.first.u8string(); });
    std::vector<std::pair<fs::path, bool>> files;       // name, listed as a regular file
    std::vector<std::pair<fs::path, fs::path>> folders; // name, canonical path
    walk.wayReal.push_back(real);
    walk.wayIds.push_back(Walk::Identify(dir));
    for (const auto& [entry, listed] : entries) {
        const std::string name = entry.u8string();
        Take(walk, dir / entry, listed, entry, Below(relative, name), files, folders);
    }
    entries = {};
    // The root folder is registered only for files of its own: folders below it are created
    // by their own registrations.
    if (folder != "\\" || !files.empty()) {
        FolderRegistration& r = Folder(folder);
        r.files.reserve(r.files.size() + files.size());
        const auto shared = std::make_shared<const fs::path>(dir);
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
    if (link && !TakeLink(walk, entry, real))
        return;
    if (fs::is_directory(status)) {
        if (!link)
            real = walk.wayReal.back() / name;
        const std::string fault = NameFault(name.u8string());
        if (!fault.empty())
            walk.Report(*this, entry, "(a folder): " + fault);
        else if (!link && walk.LeadsBack(entry, real))
            walk.Report(*this, entry, "leads back to a folder it lies in");
        else
            folders.emplace_back(name, real);
    } else if (fs::is_regular_file(status)) {
        files.emplace_back(name, !link); // its name is checked with the others
    } else if (link) {
        walk.Report(*this, entry,
                    "points to " + KindOf(status) + "; only files and folders can be stored");
    } else {
        walk.Report(*this, entry,
                    "is " + KindOf(status) + "; only files and folders can be stored");
    }
}

// Whether a symbolic link is followed, by the policy and by where it leads.
bool VolumeSources::TakeLink(Walk& walk, const fs::path& entry, fs::path& real) {
    const SymlinkPolicy policy = walk.options.symlinks;
    if (policy == SymlinkPolicy::Skip) {
        ++skippedLinks_;
        return false;
    }
    std::error_code ec;
    const std::string target = fs::read_symlink(entry, ec).u8string();
    if (policy == SymlinkPolicy::Error) {
        walk.Report(*this, entry,
                    "is a symbolic link (to '" + target + "'), which --symlinks error refuses");
        return false;
    }
    const fs::file_status status = fs::status(entry, ec);
    if (ec == std::errc::too_many_symbolic_link_levels) {
        walk.Report(*this, entry, "is a symbolic link loop");
        return false;
    }
    if (!fs::exists(status)) {
        walk.Report(*this, entry, "points to '" + target + "', which does not exist");
        return false;
    }
    real = fs::canonical(entry, ec);
    if (ec) {
        walk.Report(*this, entry, "points to '" + target + "': " + ec.message());
        return false;
    }
    if (fs::is_directory(status) && walk.LeadsBack(entry, real)) {
        walk.Report(*this, entry, "is a symbolic link loop");
        return false;
    }
    if (policy == SymlinkPolicy::Inside && !Within(real, walk.rootReal)) {
        walk.Report(*this, entry,
                    "points to '" + target + "', outside the tree '" + Shown(walk.root) +
                        "'; --symlinks follow copies what it points to, "
                        "--symlinks skip leaves links out");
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

void VolumeSources::Check() {
    Problems problems;
    for (const std::string& p : scanProblems_)
        problems.Add(p);
    NameTable names(volume_, problems);
    auto checkFile = [&](const std::string& folder, HostFile& f, bool withOrigin) {
        const fs::path path = f.path();
        const std::string shown = f.origin + ": '" + Shown(path) + "'";
        try {
            f.bytes = CheckReadableFile(path, f.origin, f.listedRegular);
            CheckHostPathLength(path, f.origin);
        } catch (const Failure& e) {
            problems.Add(e.what());
            return;
        }
        const std::string fault = NameFault(f.name);
        if (!fault.empty())
            return problems.Add(shown + ": " + fault);
        const std::string inVolume = Join(folder, f.name);
        // "A:" and the path must fit the library's 255 units.
        if (Utf8ToUtf16(inVolume).size() + 2 > kMaxVolumePath)
            return problems.Add(shown + ": the volume path '" + inVolume +
                                "' is longer than 255 characters");
        names.Add(folder, f.name, Owner{&f, withOrigin, {}});
    };
    for (HostFile& f : rootFile_)
        checkFile("\\", f, true);
    std::set<std::string> badFolders;
    for (FolderRegistration& r : registrations_) {
        std::string parent = "\\";
        size_t pos = 1;
        while (r.folder.size() > 1 && pos <= r.folder.size()) {
            const size_t next = std::min(r.folder.find('\\', pos), r.folder.size());
            const std::string name = r.folder.substr(pos, next - pos);
            const std::string folder = Join(parent, name);
            const std::string fault = NameFault(name);
            if (!fault.empty() && badFolders.insert(folder).second)
                problems.Add(volume_ + " folder '" + folder + "': " + fault);
            names.Add(parent, name, Owner{nullptr, false, folder});
            parent = folder;
            pos = next + 1;
        }
        for (HostFile& f : r.files)
            checkFile(r.folder, f, false);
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
