// kt48pack extract: writes the tree of an image's volume into a host folder.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

const char kExtractHelp[] =
    "Usage: kt48pack extract IMAGE DEST [--force] [--strict]\n"
    "\n"
    "Writes every folder and file of the image's volume into the host folder DEST (created\n"
    "when missing). Names that would leave DEST (\"..\", separators or a drive inside a name)\n"
    "are refused, and nothing is written then. Existing files are not overwritten unless\n"
    "--force is given; existing folders are merged into. The image is only read.\n"
    "\n"
    "Each file is written under a temporary name beside its place and renamed into place\n"
    "only once the whole file was read, so a file the image cannot give whole never replaces\n"
    "one that is there. Such a file (its cluster chain broken, or shorter than its size) is\n"
    "reported with its path and the exit status is 1; every sound file is still written.\n"
    "\n"
    "Options:\n"
    "  --force     overwrite existing files\n"
    "  --strict    stop at the first file that cannot be read whole\n"
    "  -h, --help  show this help\n";

struct Planned {
    fs::path host;
    std::u16string volumePath;
    std::string shown; // the path as the listing shows it
    const VolumeEntry* entry;
};

std::string Shown(const fs::path& p) {
    return p.u8string();
}

// Checks every name and every target before anything is written, so that a refusal leaves
// DEST as it was.
void Plan(const TreeNode& node, const fs::path& hostFolder, const std::u16string& volumeFolder,
          const std::u16string& shownFolder, bool force, std::vector<Planned>& out,
          std::set<fs::path>& seen) {
    for (const TreeNode& child : node.children) {
        const std::u16string& name = child.entry.name;
        const std::u16string& walk = child.entry.walkName;
        const std::u16string volumePath = volumeFolder.empty() ? walk : volumeFolder + u"\\" + walk;
        const std::string shownName =
            Utf16ToUtf8(shownFolder.empty() ? name : shownFolder + u"/" + name);
        if (!IsSafeComponent(name) || !IsWalkable(walk))
            throw Failure("refusing '" + shownName + "': the name would leave the destination");
        const fs::path host = hostFolder / fs::u8path(Utf16ToUtf8(name));
        if (!seen.insert(host).second)
            throw Failure("refusing '" + shownName + "': the volume holds this name twice");
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(host, ec);
        const bool exists = !ec && fs::exists(status);
        if (child.entry.IsFolder()) {
            if (exists && !fs::is_directory(status))
                throw Failure("'" + Shown(host) + "' exists and is not a folder");
        } else if (exists) {
            if (fs::is_directory(status))
                throw Failure("'" + Shown(host) + "' exists and is a folder");
            if (!force)
                throw Failure("'" + Shown(host) + "' exists (use --force to overwrite)");
        }
        out.push_back({host, volumePath, shownName, &child.entry});
        if (child.entry.IsFolder())
            Plan(child, host, volumePath, shownFolder.empty() ? name : shownFolder + u"/" + name,
                 force, out, seen);
    }
}

namespace platform = kt48::platform;

// Writes one file under a temporary name in its folder and renames it onto its place once the
// volume gave all of it. false (and nothing left behind) when the volume could not; a host that
// cannot take the file is a Failure.
bool WriteWhole(VolumeSession& session, const Planned& item, bool force, std::string& error) {
    platform::File out;
    fs::path temp;
    for (int n = 0; !out.IsOpen(); ++n) {
        temp = item.host.parent_path() / fs::u8path(".kt48pack-" + std::to_string(n) + ".tmp");
        if (!out.Open(HostPath(temp).c_str(), platform::OpenMode::CreateNew) && n >= 999)
            throw Failure("cannot create a file in '" + Shown(item.host.parent_path()) + "'");
    }
    bool written = true;
    const bool read = session.ReadFile(
        item.volumePath, item.shown, item.entry->size,
        [&](const uint8_t* data, size_t count) {
            written = out.Write(data, count) == static_cast<int64_t>(count);
            return written;
        },
        error);
    written = out.Flush() && written;
    out.Close();
    const std::string tempPath = HostPath(temp);
    if (!written || !read) {
        platform::RemoveFile(tempPath.c_str());
        if (!written)
            throw Failure("cannot write '" + Shown(item.host) + "'");
        return false;
    }
    // A link in the way is replaced, never followed: a rename replaces the name itself.
    const std::string target = HostPath(item.host);
    if (!(force ? platform::RenameFileReplacing(tempPath.c_str(), target.c_str())
                : platform::RenameFile(tempPath.c_str(), target.c_str()))) {
        platform::RemoveFile(tempPath.c_str());
        throw Failure("cannot write '" + Shown(item.host) + "'");
    }
    return true;
}

} // namespace

int RunExtract(const std::vector<std::string>& argv) {
    ArgCursor args("extract", argv);
    std::vector<std::string> positional;
    bool force = false;
    bool strict = false;
    while (!args.Done()) {
        if (!args.AtOption()) {
            positional.push_back(args.TakePositional());
            continue;
        }
        const std::string option = args.TakeOption();
        if (option == "--")
            continue;
        if (option == "-h" || option == "--help") {
            std::cout << kExtractHelp;
            return kExitSuccess;
        }
        if (option == "--force") {
            args.NoValue();
            force = true;
            continue;
        }
        if (option == "--strict") {
            args.NoValue();
            strict = true;
            continue;
        }
        args.FailUnknownOption(kExtractHelp);
    }
    if (positional.size() < 2)
        args.Fail(positional.empty() ? "missing IMAGE and DEST" : "missing DEST");
    if (positional.size() > 2)
        args.Fail("unexpected argument '" + positional[2] + "'");
    const std::string& image = positional[0];
    const fs::path dest = fs::u8path(positional[1]);

    ImageFile file;
    if (!file.Open(image))
        throw Failure(file.error());
    ImageLayout layout;
    std::string error;
    VolumeSession session;
    TreeNode tree;
    if (!session.Open(file, layout, error) || !session.ReadTree(tree, error))
        throw Failure("'" + image + "': " + error);

    std::error_code ec;
    const fs::file_status destStatus = fs::status(dest, ec);
    if (fs::exists(destStatus) && !fs::is_directory(destStatus))
        throw Failure("'" + Shown(dest) + "' exists and is not a folder");
    std::vector<Planned> plan;
    std::set<fs::path> seen;
    Plan(tree, dest, u"", u"", force, plan, seen);

    fs::create_directories(dest, ec);
    if (ec)
        throw Failure("cannot create '" + Shown(dest) + "': " + ec.message());
    TreeTotals totals;
    uint64_t unreadable = 0; // files the volume could not give whole
    for (const Planned& item : plan) {
        if (item.entry->IsFolder()) {
            fs::create_directory(item.host, ec);
            if (ec)
                throw Failure("cannot create '" + Shown(item.host) + "': " + ec.message());
            ++totals.folders;
            continue;
        }
        if (!WriteWhole(session, item, force, error)) {
            if (strict)
                throw Failure("'" + image + "': " + error + " (stopped: --strict)");
            std::cerr << "kt48pack: error: '" << image << "': " << error << "\n";
            ++unreadable;
            continue;
        }
        ++totals.files;
        totals.bytes += item.entry->size;
    }
    std::cout << "extracted " << totals.folders << " folders, " << totals.files << " files, "
              << totals.bytes << " bytes to " << Shown(dest);
    if (unreadable > 0)
        std::cout << "; " << unreadable << (unreadable == 1 ? " file" : " files")
                  << " could not be read whole";
    std::cout << "\n";
    return unreadable == 0 ? kExitSuccess : kExitFailure;
}

} // namespace kt48pack
