// kt48pack extract: writes the tree of an image's volume into a host folder.
//
// One walk of the volume (volume_walk.h) yields each entry where it lies; a file is copied from
// the chain the walk opened for it, never looked up again by its path. Nothing is held per
// entry: the names of the folders on the way, and one bit per cluster in the walk.
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/image/volume_walk.h"
#include "tools/kt48pack/json_document.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

namespace platform = kt48::platform;

const char kExtractHelp[] =
    "Usage: kt48pack extract IMAGE DEST [--force] [--strict] [--sync] [--no-times] [--json]\n"
    "                        [-q|-v]\n"
    "\n"
    "Writes every folder and file of the image's volume into the host folder DEST (created\n"
    "when missing), with the modification times the volume records (FAT keeps local time, in\n"
    "2-second steps). The image is only read.\n"
    "\n"
    "Every entry that can be written is written, and each one that cannot is named, with the\n"
    "exit status 1:\n"
    "  - a file whose cluster chain breaks, loops or holds less than its size is written as\n"
    "    far as its chain goes (up to the break, up to the cluster where it loops back, and\n"
    "    never past its size); a file that shares clusters with another (cross-linked) is\n"
    "    written whole as its chain holds it, and both are named;\n"
    "  - a name that is no FAT name (a separator, a control character), a name holding DEL\n"
    "    or a 0x00 before its end, '.' or '..', or a name the folder holds twice is refused,\n"
    "    with its reason;\n"
    "  - a FAT count past 2 or a root area that is not whole sectors is named (readers differ\n"
    "    where the data lies); a root folder whose chain loops is read to the loop;\n"
    "  - an existing file is not overwritten unless --force is given (existing folders are\n"
    "    merged into), and a path the host cannot take is named as such.\n"
    "Each file is written under a temporary name beside its place and renamed into place\n"
    "once written, so a read that fails half way leaves no half file under its name, and\n"
    "a stop (SIGINT, SIGTERM, SIGHUP, SIGPIPE) removes the file it was writing.\n"
    "Up to 20 problems of one kind are named, then how many more there are.\n"
    "\n"
    "Options:\n"
    "  --force        overwrite existing files\n"
    "  --strict       check everything first and write nothing when anything is wrong\n"
    "  --sync         sync each file to its disk before renaming it into place (otherwise the\n"
    "                 file system is synced once, at the end)\n"
    "  --no-times     leave the times of the written files and folders as the host sets them\n"
    "  --json         print one JSON document instead of the summary line (kt48pack(1)\n"
    "                 describes it)\n"
    "  -q, --quiet    print only the problems, no warnings and no summary line\n"
    "  -v, --verbose  name every problem, however many of one kind\n"
    "  -h, --help     show this help\n";

// Kinds of finding after which a file's bytes are not the whole file (a geometry that readers
// take in different ways: none of them may be).
bool IsDataDamage(const std::string& kind) {
    return kind == "chain-loop" || kind == "chain-break" || kind == "chain-short" ||
           kind == "start-cluster" || kind == "unreadable" || kind == "cross-link" ||
           kind == "folder-not-read" || kind == "fat-count" || kind == "root-sectors";
}

struct Options {
    bool force = false;
    bool strict = false;
    bool sync = false;
    bool times = true;
    bool json = false;
};

// One entry not written, or not written whole: a stable word and its line.
struct Problem {
    std::string kind;
    std::string text;
};

// A buffer aligned to a sector lets the library read whole clusters straight into it.
struct AlignedDelete {
    // Has to name the same alignment as the new[] in Extractor's constructor; a plain delete[]
    // would be undefined behaviour.
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(512)); }
};
// 128 sectors of 512 bytes, read and written in one step.
constexpr uint32_t kReadBlock = 65536;

class Extractor : public WalkVisitor {
  public:
    Extractor(const fs::path& dest, const Options& options, bool dryRun)
        : options_(options), dryRun_(dryRun),
          block_(static_cast<uint8_t*>(::operator new[](kReadBlock, std::align_val_t(512)))) {
        host_ = HostPath(dest);
        if (!dryRun)
            cleanup_.emplace(platform::InterruptEnding::Exit);
    }

    // With host_ at "out", the folder "docs" makes it "out/docs" and pushes 3, the length to
    // return to. A file "a.txt" in it makes "out/docs/a.txt" and is cut back to 8 at the end of
    // this call. The name is added before it is known to be acceptable, but a refused item returns
    // from Refused before the path reaches the host.
    void Entry(const WalkItem& item) override {
        const bool folder = item.entry.IsFolder();
        parentLength_ = host_.size();
        host_ += platform::kPathSeparator;
        host_ += HostPath(fs::u8path(Utf16ToUtf8(item.entry.name)));
        if (folder)
            lengths_.push_back(parentLength_);
        // Inside a folder that was not written, entries are only counted. Findings about them stay
        // in pending_ until the next entry that is handled, or until Finish.
        if (skipDepth_ >= 0)
            ++skipped;
        if (skipDepth_ < 0) {
            TakeDamage(item);
            // A refused folder sets skipDepth_ to its own depth, which shuts out what lies below
            // it. A refused file has nothing below it, so the value stays -1.
            if (Refused(item))
                skipDepth_ = folder ? item.depth : -1;
            else if (folder && !MakeFolder(item))
                skipDepth_ = item.depth;
            else if (!folder)
                WriteFile(item);
        }
        if (!folder)
            host_.resize(parentLength_);
    }

    void Leave(const WalkItem& folder) override {
        // Set on leaving, not on creation: writing the files into the folder would change its time
        // again. By now the entries below have been cut off, so host_ is the folder's own path. A
        // time of 0 leaves the host's.
        if (skipDepth_ < 0 && options_.times && !dryRun_) {
            const uint64_t when = FatTimeToFileTime(folder.entry.writeDate, folder.entry.writeTime);
            if (when != 0)
                platform::SetFolderTimes(host_.c_str(), when);
        }
        // Deeper folders have a greater depth, so only the refused folder itself ends the
        // skipping. This comes after the times, so that folder gets none.
        if (skipDepth_ == folder.depth)
            skipDepth_ = -1;
        // The length was pushed by Entry for this folder whether or not it was written, so it is
        // taken off in both cases.
        host_.resize(lengths_.back());
        lengths_.pop_back();
    }

    // Findings that no entry took.
    void Finish() {
        for (const Finding& finding : pending_) {
            if (!finding.paths.empty()) // a volume's own finding names no entry
                damaged_.insert(finding.paths[0]);
            Report(finding.kind, finding.text);
        }
        pending_.clear();
    }

    void Found(const Finding& finding) override {
        // What is odd about an entry that is written whole: a warning.
        if (!IsDataDamage(finding.kind)) {
            if (!finding.paths.empty())
                warnings.push_back(finding);
            return;
        }
        // Known at the end: both files of a cross-link were written as their chains hold them.
        if (finding.kind == "cross-link") {
            for (const std::string& path : finding.paths)
                damaged_.insert(path);
            Report(finding.kind, finding.text + ": written as their chains hold them");
            return;
        }
        pending_.push_back(finding);
    }

    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t refused = 0;
    uint64_t skipped = 0;          // entries below a folder that was not written
    std::vector<Problem> problems; // as reported
    std::vector<Finding> warnings; // findings that leave what is written whole
    size_t Damaged() const { return damaged_.size(); }

  private:
    void Report(const std::string& kind, const std::string& line) {
        problems.push_back({kind, line});
    }

    // An entry's path for a message; one deeper than a line can show keeps its ends.
    static std::string Shown(const WalkItem& item) {
        constexpr size_t kEnds = 60;
        // Up to 180 bytes are shown whole. A path of 400 bytes at depth 9 becomes its first 60,
        // "...", its last 60 and "(10 levels deep)", as depth counts from 0.
        if (item.path.size() <= 3 * kEnds)
            return "'" + item.path + "'";
        return "'" + item.path.substr(0, kEnds) + "..." +
               item.path.substr(item.path.size() - kEnds) + "' (" + std::to_string(item.depth + 1) +
               " levels deep)";
    }

    // The findings met on the way to this item, its own named with what is written for it.
    void TakeDamage(const WalkItem& item) {
        for (const Finding& finding : pending_) {
            const bool own = !finding.paths.empty() && finding.paths[0] == item.path;
            if (!finding.paths.empty())
                damaged_.insert(finding.paths[0]);
            Report(finding.kind,
                   finding.text + (own && !item.entry.IsFolder() && item.refusal.empty()
                                       ? ": written as far as its chain holds it (" +
                                             std::to_string(item.readable) + " of " +
                                             std::to_string(item.entry.size) + " bytes)"
                                       : std::string()));
        }
        pending_.clear();
    }

    bool Refused(const WalkItem& item) {
        if (item.refusal.empty())
            return false;
        ++refused;
        Report("refused-name", "refusing " + Shown(item) + ": " + item.refusal);
        return true;
    }

    // What the host path is: nothing, a folder, or anything else; a name too long is named.
    bool Look(const WalkItem& item, fs::file_status& status) {
        std::error_code ec;
        status = fs::symlink_status(fs::path(host_), ec);
        if (ec == std::errc::filename_too_long) {
            ++refused;
            Report("path-too-long", "refusing " + Shown(item) +
                                        ": the destination path is too long for the host (" +
                                        std::to_string(host_.size()) + " bytes)");
            return false;
        }
        return true;
    }

    bool MakeFolder(const WalkItem& item) {
        fs::file_status status;
        if (!Look(item, status))
            return false;
        if (fs::exists(status) && !fs::is_directory(status)) {
            ++refused;
            Report("exists", "'" + ShownPath(fs::path(host_)) + "' exists and is not a folder");
            return false;
        }
        ++folders;
        if (dryRun_ || fs::exists(status))
            return true;
        std::error_code ec;
        fs::create_directory(fs::path(host_), ec);
        if (ec) {
            ++refused;
            Report("cannot-create", "cannot create '" + ShownPath(fs::path(host_)) + "': " +
                                        (ec == std::errc::filename_too_long
                                             ? "the path is too long for the host (" +
                                                   std::to_string(host_.size()) + " bytes)"
                                             : ec.message()));
            --folders;
            return false;
        }
        return true;
    }

    void WriteFile(const WalkItem& item) {
        fs::file_status status;
        if (!Look(item, status))
            return;
        if (fs::exists(status)) {
            const bool isFolder = fs::is_directory(status);
            if (isFolder || !options_.force) {
                ++refused;
                Report("exists",
                       "'" + ShownPath(fs::path(host_)) + "' exists" +
                           (isFolder ? " and is a folder" : " (use --force to overwrite)"));
                return;
            }
        }
        if (dryRun_) {
            ++files;
            return;
        }
        if (Copy(item)) {
            ++files;
            bytes += item.readable;
        }
    }

    // The file under a temporary name beside its place (platform::AtomicOutput), renamed onto
    // it once written; a stop removes the temporary file.
    bool Copy(const WalkItem& item) {
        const std::string folder = host_.substr(0, parentLength_);
        if (parent_.path() != folder && !parent_.Open(folder.c_str()))
            parent_.Close();
        platform::AtomicOutput::Options how;
        // A link in the way is replaced, never followed: a rename replaces the name itself.
        how.replacing =
            options_.force ? platform::Replacing::AnyButFolder : platform::Replacing::Nothing;
        how.sync = options_.sync;
        how.moment = "extract";
        platform::AtomicOutput out(cleanup_ ? &*cleanup_ : nullptr, how);
        if (!parent_.IsOpen() || !out.Create(parent_, host_.c_str() + parentLength_ + 1)) {
            ++refused;
            Report("cannot-create",
                   "cannot create a file in '" + ShownPath(fs::path(folder)) + "'");
            return false;
        }
        std::string failure = WriteInto(item, out.file());
        // The image's own read failing is a kind apart from the host refusing the file.
        const char* failureKind =
            failure.rfind("cannot read ", 0) == 0 ? "unreadable" : "cannot-write";
        if (failure.empty() && !out.Finish())
            failure = "cannot sync '" + ShownPath(fs::path(host_)) + "'";
        if (failure.empty())
            failure = CommitFailure(out.Commit());
        if (!failure.empty()) {
            ++refused;
            Report(failureKind, failure);
            return false;
        }
        return true;
    }

    // The file's bytes and times into out; why not.
    std::string WriteInto(const WalkItem& item, platform::File& out) {
        FatCursor cursor = item.cursor;
        for (;;) {
            uint32_t done = 0;
            const FatResult r = FatReadFileAt(u"A:", &cursor, block_.get(), kReadBlock, &done);
            if (r != FatOk)
                return "cannot read '" + item.path + "': " + FatErrorText(r);
            if (done == 0)
                break;
            if (out.Write(block_.get(), done) != int64_t(done))
                return "cannot write '" + ShownPath(fs::path(host_)) + "'";
        }
        if (options_.times) {
            const uint64_t when = FatTimeToFileTime(item.entry.writeDate, item.entry.writeTime);
            if (when != 0)
                out.SetTimes(&when, &when);
        }
        return std::string();
    }

    // Why the written file did not take its name (empty when it did).
    std::string CommitFailure(platform::OutputFailure failure) const {
        if (failure == platform::OutputFailure::None)
            return std::string(); // before the path is escaped for a message: every file comes here
        const std::string shown = "'" + ShownPath(fs::path(host_)) + "'";
        switch (failure) {
        case platform::OutputFailure::TargetTaken:
            return shown + " exists (use --force to overwrite)";
        case platform::OutputFailure::TargetFolder:
            return shown + " exists and is a folder";
        case platform::OutputFailure::TempNotOurs:
            return "cannot write " + shown + ": its temporary file was replaced meanwhile";
        default:
            break;
        }
        std::error_code ec;
        (void)fs::symlink_status(fs::path(host_), ec);
        return "cannot write " + shown +
               (ec == std::errc::filename_too_long ? ": the path is too long for the host" : "");
    }

    Options options_;
    bool dryRun_;
    std::unique_ptr<uint8_t[], AlignedDelete> block_;
    std::string host_;                                  // the host path of the entry at hand
    size_t parentLength_ = 0;                           // of host_ for the folder that holds it
    std::vector<size_t> lengths_;                       // of host_ for each open folder's parent
    platform::Folder parent_;                           // the folder the last file was written into
    std::optional<platform::InterruptCleanup> cleanup_; // a stop removes the file at hand
    int skipDepth_ = -1; // entries below a folder that was refused are not written
    // Damage that waits for its entry; TakeDamage and Finish empty it.
    std::vector<Finding> pending_;
    std::set<std::string> damaged_;
};

Options ParseOptions(ArgCursor& args, std::vector<std::string>& positional, bool& help) {
    Options options;
    while (!args.Done()) {
        if (!args.AtOption()) {
            positional.push_back(args.TakePositional());
            continue;
        }
        const std::string option = args.TakeOption();
        if (option == "--")
            continue;
        if (option == "-h" || option == "--help") {
            help = true;
            return options;
        }
        if (TakeVerbosityOption(option, args))
            continue;
        bool* flag = option == "--force"      ? &options.force
                     : option == "--strict"   ? &options.strict
                     : option == "--sync"     ? &options.sync
                     : option == "--no-times" ? &options.times
                     : option == "--json"     ? &options.json
                                              : nullptr;
        if (flag == nullptr)
            args.FailUnknownOption(kExtractHelp);
        args.NoValue();
        *flag = option != "--no-times";
    }
    if (positional.size() < 2)
        args.Fail(positional.empty() ? "missing IMAGE and DEST" : "missing DEST");
    if (positional.size() > 2)
        args.Fail("unexpected argument '" + positional[2] + "'");
    return options;
}

// One walk into DEST (or, dry, only to learn what would go wrong); the extractor's counts.
std::unique_ptr<Extractor> ExtractInto(const std::string& image, const fs::path& dest,
                                       const Options& options, bool dryRun) {
    ImageFile file;
    if (!file.Open(image))
        throw Failure(file.error());
    ImageLayout layout;
    std::string error;
    VolumeSession session;
    if (!session.Open(file, layout, error))
        throw Failure("'" + image + "': " + error);
    // DEST is made once the image shows a volume: a refused image leaves nothing behind.
    std::error_code ec;
    // A dry run leaves ec clear and so passes the test below without touching the host.
    if (!dryRun)
        fs::create_directories(dest, ec);
    if (ec)
        throw Failure("cannot create '" + ShownPath(dest) + "': " + ec.message());
    auto extractor = std::make_unique<Extractor>(dest, options, dryRun);
    VolumeWalk walk(layout.geometry, WalkOptions{false});
    if (!walk.Run(*extractor, error))
        throw Failure("'" + image + "': " + error);
    // Has to follow the walk and come before the counts are read.
    extractor->Finish();
    // The extractor holds its own copy of the options and its messages as text, so it can outlive
    // the session and the file closed here.
    return extractor;
}

// The document of --json: the counts of the summary line, then every problem (what was not
// written whole) and the findings that left what was written whole.
void PrintJson(const std::string& image, const fs::path& dest, const Extractor& done,
               int exitStatus) {
    JsonWriter json;
    BeginDocument(json, "extract");
    json.String("image", ShownPath(fs::u8path(image)));
    json.String("destination", ShownPath(dest));
    json.Number("folders", done.folders);
    json.Number("files", done.files);
    json.Number("bytes", done.bytes);
    json.Number("damaged", done.Damaged());
    json.Number("not_written", done.refused);
    json.Number("below_not_written", done.skipped);
    json.BeginArray("problems");
    for (const Problem& p : done.problems)
        ProblemJson(json, p.kind.c_str(), p.text);
    json.EndArray();
    json.BeginArray("findings");
    for (const Finding& finding : done.warnings)
        FindingJson(json, finding);
    json.EndArray();
    EndDocument(json, exitStatus);
    std::cout << json.Text();
}

void PrintSummary(const fs::path& dest, const Extractor& done) {
    std::cout << "extracted " << done.folders << (done.folders == 1 ? " folder, " : " folders, ")
              << done.files << (done.files == 1 ? " file, " : " files, ") << done.bytes
              << (done.bytes == 1 ? " byte" : " bytes") << " to " << ShownPath(dest);
    const size_t damaged = done.Damaged();
    if (damaged > 0)
        std::cout << "; " << damaged << (damaged == 1 ? " entry" : " entries")
                  << " damaged (written as far as their chains hold them)";
    if (done.refused > 0)
        std::cout << "; " << done.refused << (done.refused == 1 ? " entry" : " entries")
                  << " not written";
    if (done.skipped > 0)
        std::cout << " (and " << done.skipped << (done.skipped == 1 ? " entry" : " entries")
                  << " below them)";
    std::cout << "\n";
}

void PrintProblems(std::ostream& out, const std::string& prefix,
                   const std::vector<Problem>& problems) {
    ProblemLines lines(out, prefix);
    for (const Problem& p : problems)
        lines.Add(p.kind, p.text);
    lines.Finish();
}

} // namespace

int RunExtract(const std::vector<std::string>& argv) {
    ArgCursor args("extract", argv);
    std::vector<std::string> positional;
    bool help = false;
    const Options options = ParseOptions(args, positional, help);
    if (help) {
        std::cout << kExtractHelp;
        return kExitSuccess;
    }
    const std::string& image = positional[0];
    const fs::path dest = fs::u8path(positional[1]);
    std::error_code ec;
    const fs::file_status destStatus = fs::status(dest, ec);
    if (fs::exists(destStatus) && !fs::is_directory(destStatus))
        throw Failure("'" + ShownPath(dest) + "' exists and is not a folder");
    const std::string prefix = "'" + image + "': ";
    if (options.strict) {
        const auto dry = ExtractInto(image, dest, options, true);
        if (!dry->problems.empty()) {
            // Main prints the message: its first line, then each problem as an error line.
            std::ostringstream lines;
            PrintProblems(lines, "kt48pack: error: " + prefix, dry->problems);
            std::string more = lines.str();
            more.pop_back();
            throw Failure(prefix +
                          "nothing written (--strict): " + std::to_string(dry->problems.size()) +
                          (dry->problems.size() == 1 ? " problem" : " problems") + "\n" + more);
        }
    }
    const auto done = ExtractInto(image, dest, options, false);
    if (!options.sync)
        platform::SyncFileSystemOf(HostPath(dest).c_str());
    const int status = done->problems.empty() ? kExitSuccess : kExitFailure;
    if (!Quiet()) {
        ProblemLines warnings(std::cerr, "kt48pack: warning: " + prefix);
        for (const Finding& finding : done->warnings)
            warnings.Add(finding.kind, finding.text);
        warnings.Finish();
    }
    PrintProblems(std::cerr, "kt48pack: error: " + prefix, done->problems);
    if (options.json)
        PrintJson(image, dest, *done, status);
    else if (!Quiet())
        PrintSummary(dest, *done);
    return status;
}

} // namespace kt48pack
