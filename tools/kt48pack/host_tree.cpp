// kt48pack: the host files and folders a build registers with the plug-in.
#include "tools/kt48pack/host_tree.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// A volume path is "A:" plus the folder and the name; the FAT library takes 255 units.
constexpr size_t kMaxVolumePath = 255;
// The tree's own folder is depth 0, so a folder 128 levels below it is still scanned and one at
// level 129 ends the scan with a Failure. The limit bounds the recursion of Scan.
constexpr int kMaxScanDepth = 128;

// UTF-8 whatever the host's own path encoding is, so messages and volume names read alike.
std::string Shown(const fs::path& p) {
    return p.u8string();
}

// The root is already a lone separator: "\" and "docs" give "\docs", then "\docs" and "img" give
// "\docs\img". Without the special case the first would become "\\docs".
std::string Join(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}

} // namespace

// The result is the end of a sentence that the caller starts with "the name", or an empty string
// for a usable name. The tests run in a fixed order: valid UTF-8 before the conversion, and not
// empty before front() and back() are read.
std::string LongNameProblem(const std::string& utf8) {
    if (!Utf8IsValid(utf8))
        return "is not valid UTF-8";
    // Lengths are counted in UTF-16 units, so a character outside the basic plane, such as an
    // emoji, takes two of the 255.
    const std::u16string name = Utf8ToUtf16(utf8);
    if (name.empty())
        return "is empty";
    if (name.size() > 255)
        return "is longer than 255 characters";
    for (const char16_t c : name) {
        if (c < 0x20)
            return "holds a control character";
        // Every character in this set is ASCII, so the cast to char in the message loses nothing.
        if (std::u16string_view(u"\"*/:<>?\\|").find(c) != std::u16string_view::npos)
            return std::string("holds the character '") + static_cast<char>(c) +
                   "', which FAT names cannot";
    }
    auto space = [](char16_t c) { return c == u' ' || (c >= 0x09 && c <= 0x0D); };
    if (space(name.front()) || space(name.back()))
        return "starts or ends with a space";
    // This also turns away "." and "..", as well as names such as ".profile".
    if (name.front() == u'.' || name.back() == u'.')
        return "starts or ends with a dot, which FAT names cannot";
    return "";
}

// Returns the size in bytes. VolumeSources::Check calls it only for its exceptions and drops the
// size.
uint64_t CheckReadableFile(const fs::path& path, const std::string& origin) {
    std::error_code ec;
    // fs::status follows links, so a link to a regular file passes. A status that cannot be read
    // at all counts as not existing below.
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status))
        throw Failure(origin + ": '" + Shown(path) + "' does not exist");
    // Tested before the open, because opening a named pipe for reading can block until something
    // writes to it.
    if (!fs::is_regular_file(status))
        throw Failure(origin + ": '" + Shown(path) + "' is not a regular file");
    // The status does not tell whether this user may read the file; only opening it does.
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
        throw Failure(origin + ": '" + Shown(path) + "' cannot be read");
    const uintmax_t size = fs::file_size(path, ec);
    if (ec)
        throw Failure(origin + ": '" + Shown(path) + "': " + ec.message());
    // FAT stores a file's size in 32 bits: 4,294,967,295 bytes pass and one more is refused.
    if (size > UINT32_MAX)
        throw Failure(origin + ": '" + Shown(path) + "' is larger than a FAT file can be (4 GiB)");
    return size;
}

// Finds the registration of a folder or appends an empty one, so two trees that both hold "\docs"
// share one registration at the place of the first. The comparison is exact; spellings that differ
// only in case stay apart until Check refuses them. The reference points into the vector and is
// good only until the next call, which may append.
FolderRegistration& VolumeSources::Folder(const std::string& canonical) {
    for (FolderRegistration& r : registrations_)
        if (r.folder == canonical)
            return r;
    registrations_.push_back({canonical, {}});
    return registrations_.back();
}

// The content of dir lands in the volume's root; the name of dir itself does not appear in the
// volume.
void VolumeSources::AddTree(const fs::path& dir, const std::string& origin,
                            const TreeScanOptions& options) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw Failure(origin + ": '" + Shown(dir) + "' is not a folder");
    Scan(dir, "\\", origin, options, 0);
}

void VolumeSources::Scan(const fs::path& dir, const std::string& folder, const std::string& origin,
                         const TreeScanOptions& options, int depth) {
    if (depth > kMaxScanDepth)
        throw Failure(origin + ": folders nest deeper than " + std::to_string(kMaxScanDepth) +
                      " levels at '" + Shown(dir) + "'");
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    std::error_code ec;
    // increment clears ec when it succeeds, so an entry whose type could not be read does not stop
    // the listing: it goes to files, where Check later names it. An ec that is left after the loop
    // means the listing itself failed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (it->is_directory(ec))
            folders.push_back(p);
        else
            files.push_back(p); // CheckReadableFile names anything that is not a regular file
    }
    if (ec)
        throw Failure(origin + ": cannot list '" + Shown(dir) + "': " + ec.message());
    // A directory iterator gives no fixed order. Sorting by the UTF-8 bytes makes the
    // registrations the same on every host; "B" comes before "a".
    auto byName = [](const fs::path& a, const fs::path& b) {
        return a.filename().u8string() < b.filename().u8string();
    };
    std::sort(files.begin(), files.end(), byName);
    std::sort(folders.begin(), folders.end(), byName);
    // The root folder is registered only for files of its own: folders below it are created
    // by their own registrations.
    if (folder != "\\" || !files.empty()) {
        // An empty subfolder gets its registration here too. The reference is not used past this
        // block, since the recursion below calls Folder again and may move the vector.
        FolderRegistration& r = Folder(folder);
        for (const fs::path& f : files)
            r.files.push_back({f, f.filename().u8string(), origin});
    }
    // Parents are registered before their subfolders. The name is tested here as well as in Check
    // because only here is the host path known for the message.
    for (const fs::path& sub : folders) {
        const std::string name = sub.filename().u8string();
        const std::string problem = LongNameProblem(name);
        if (!problem.empty())
            throw Failure(origin + ": folder '" + Shown(sub) + "': the name " + problem);
        Scan(sub, Join(folder, name), origin, options, depth + 1);
    }
}

void VolumeSources::AddFolder(const std::string& folder) {
    const std::string canonical = CanonicalVolumeFolder(folder);
    if (canonical != "\\") // the root always exists
        Folder(canonical);
}

void VolumeSources::AddFile(const std::string& folder, const fs::path& file,
                            const std::string& origin) {
    // Nothing is tested yet: a missing file or a bad name shows up in Check. The file keeps the
    // last component of its host path as its name.
    Folder(CanonicalVolumeFolder(folder))
        .files.push_back({file, file.filename().u8string(), origin});
}

void VolumeSources::SetRootFile(const fs::path& file, const std::string& origin) {
    // Assigns a list of one, so a second call replaces the first file.
    rootFile_ = {{file, file.filename().u8string(), origin}};
}

void VolumeSources::Check() const {
    // Names in one folder must differ even ignoring case (FAT compares them that way), and a
    // file must not take the name of a folder.
    std::map<std::string, std::map<std::string, std::string>>
        namesByFolder; // folder -> NAME -> what
    // Entered first, so a registered file or folder that takes the same name in the root is
    // reported against the root file.
    for (const HostFile& f : rootFile_)
        namesByFolder["\\"].emplace(ToUpperAscii(f.name),
                                    "file '" + Shown(f.path) + "' (" + f.origin + ")");
    for (const FolderRegistration& r : registrations_) {
        // Walks the path one component at a time. For "\docs\img" (9 characters) pos 1 finds the
        // separator at 5 and yields "docs"; pos 6 finds none, so next is 9 and the name "img"; pos
        // 10 ends the loop. The root has size 1 and skips the loop.
        std::string parent = "\\";
        size_t pos = 1;
        while (r.folder.size() > 1 && pos <= r.folder.size()) {
            const size_t next = std::min(r.folder.find('\\', pos), r.folder.size());
            const std::string name = r.folder.substr(pos, next - pos);
            const std::string problem = LongNameProblem(name);
            if (!problem.empty())
                throw Failure(volume_ + " folder '" + r.folder + "': the name '" + name + "' " +
                              problem);
            const std::string what = "folder " + Join(parent, name);
            // A parent comes by again for each of its subfolders, which is no clash while the
            // description is the same. "\Docs" and "\docs" share the key "DOCS" but differ in
            // description, so they do clash, as does a folder with a file of its name.
            auto [it, inserted] = namesByFolder[parent].emplace(ToUpperAscii(name), what);
            if (!inserted && it->second != what)
                throw Failure(volume_ + " volume: " + what + " clashes with " + it->second);
            parent = Join(parent, name);
            pos = next + 1;
        }
        for (const HostFile& f : r.files) {
            CheckReadableFile(f.path, f.origin);
            const std::string problem = LongNameProblem(f.name);
            if (!problem.empty())
                throw Failure(f.origin + ": '" + Shown(f.path) + "': the name " + problem);
            const std::string inVolume = Join(r.folder, f.name);
            // The 2 stands for "A:", which inVolume lacks: 253 units pass and 254 are refused.
            if (Utf8ToUtf16(inVolume).size() + 2 > kMaxVolumePath)
                throw Failure(f.origin + ": '" + Shown(f.path) + "': the volume path '" + inVolume +
                              "' is longer than 255 characters");
            const std::string what = "file '" + Shown(f.path) + "'";
            // Unlike a folder, a file may not come twice, not even the same host file given by two
            // options.
            auto [it, inserted] = namesByFolder[r.folder].emplace(ToUpperAscii(f.name), what);
            if (!inserted)
                throw Failure(volume_ + " volume: " + what + " and " + it->second +
                              " both become " + inVolume);
        }
    }
}

// Turns the flat list of registrations into a tree for the capacity reckoning. A parent that was
// never registered itself appears as soon as a path passes through it.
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
        for (const HostFile& f : r.files) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(f.path, ec);
            // On failure file_size returns the largest value of its type, so the error is tested
            // and the file planned as 0 bytes.
            node->files.emplace_back(f.name, ec ? 0 : size);
        }
    }
    return root;
}

// Counts parents that exist only as part of a longer path: "\docs\img" alone gives "\docs" and
// "\docs\img", so 2. The set keeps shared parents from counting twice, and the root is left out.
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

// The root file is no registration and is not counted here or in byteCount.
uint64_t VolumeSources::fileCount() const {
    uint64_t n = 0;
    for (const FolderRegistration& r : registrations_)
        n += r.files.size();
    return n;
}

uint64_t VolumeSources::byteCount() const {
    uint64_t n = 0;
    for (const FolderRegistration& r : registrations_) {
        for (const HostFile& f : r.files) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(f.path, ec);
            // The error value of file_size is the largest number there is and would wrap the sum,
            // so an unreadable file adds 0.
            n += ec ? 0 : size;
        }
    }
    return n;
}

} // namespace kt48pack
