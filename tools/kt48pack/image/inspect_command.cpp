// kt48pack inspect: what an image holds, read-only.
#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/image/content_hash.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/tool_commands.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/image/volume_walk.h"
#include "tools/kt48pack/json_document.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Opens an image, reads its layout and walks the tree of its volume, printing text or one JSON
// document, then lists the findings as warnings on stderr. RunInspect has OpenReport fill a Report
// and hands it to PrintJson or PrintText; both run the same Walk with a Listing that prints the
// entries as they arrive. The Report is the state they share: opening the volume and walking it
// both append to its findings, and the totals are set once the walk is done. Whatever depends on
// findings or totals, the exit status included, therefore has to come after the walk.
const char kInspectHelp[] =
    "Usage: kt48pack inspect IMAGE [--json] [--hash] [-q|-v]\n"
    "\n"
    "Shows what an image file holds, without changing it: where the partition table is (at\n"
    "byte 0, or after a loader area of 8 or 16 KiB), the loader area and how much of it is\n"
    "used, the first FAT partition the table lists, its FAT type, geometry, labels (boot\n"
    "sector and root folder), free space, the command lines that read the volume with mtools\n"
    "(at IMAGE@@OFFSET) and that cut its partition out for fsck.fat (with dd), and every\n"
    "folder and file with its size.\n"
    "Images from other tools read as well, with or without a partition table. Bytes past the\n"
    "end of the file read as zeros; the file is never written.\n"
    "\n"
    "What is wrong with the volume is reported as warnings, the same findings as check's (in\n"
    "--json the list \"findings\" of objects with \"kind\", \"paths\", \"cluster\" and\n"
    "\"text\"), up to 20 of one kind; the exit status is then 1. The listing is written as the\n"
    "volume is read, so its totals come after it.\n"
    "\n"
    "Options:\n"
    "  --json         print one JSON document instead of text (kt48pack(1) describes it)\n"
    "  --hash         also each file's SHA-256, as sha256sum gives it (\"sha256\" in --json;\n"
    "                 null for a file whose chain does not hold its size)\n"
    "  -q, --quiet    print only what is wrong, no listing\n"
    "  -v, --verbose  print every finding, however many of one kind\n"
    "  -h, --help     show this help\n";

// Filled in stages: hash by RunInspect, path to tools by OpenReport, totals by Walk. A Listing
// keeps a reference to it, so it must outlive the walk.
struct Report {
    std::string path;
    uint64_t length = 0;
    ImageLayout layout;
    bool hash = false;             // each file's SHA-256 (--hash)
    std::vector<Finding> findings; // what is wrong, one each
    uint64_t shortBy = 0;          // bytes the file lacks to the end of its partition
    WalkTotals totals;
    ToolCommands tools;
};

// The label counts as absent when its first byte is NUL; callers then print null or (none).
bool HasRootLabel(const FatGeometry& g) {
    return g.rootLabel[0] != '\0';
}

// How far the file ends before the end of its partition (or of a volume without a table).
uint64_t ShortBy(const ImageLayout& l, uint64_t length) {
    // With a table, start and sectors count from diskOffset, so a loader ahead of the image shifts
    // the end too. The sum is done in 64 bits. At diskOffset 0, start 2048 and 4096 sectors of 512
    // bytes, the end is 6144 * 512 = 3145728; a file of 3000000 bytes is then 145728 short.
    const uint64_t end = l.kind == ImageLayout::Kind::Table
                             ? l.diskOffset + (uint64_t(l.partitions[l.chosen].start) +
                                               l.partitions[l.chosen].sectors) *
                                                  kSectorBytes
                             : uint64_t(l.geometry.totalSectors) * kSectorBytes;
    // Compared before subtracting, since the unsigned difference would wrap for a file longer than
    // its partition.
    return end > length ? end - length : 0;
}

// The tree as the walk yields it: a line per entry, or its objects in --json, written as they
// come.
class Listing : public WalkVisitor {
  public:
    // A null json selects text lines. Neither argument is owned, and PrintJson goes on using its
    // writer after the walk.
    Listing(Report& report, JsonWriter* json) : report_(report), json_(json) {}
    // In JSON a folder's object and its "children" array stay open here and are closed by Leave,
    // so the walk has to call Leave once per folder, after the folder's entries. For folder A
    // holding file b, Entry(A) opens the object and the array, Entry(b) writes a whole object, and
    // Leave(A) closes both.
    void Entry(const WalkItem& item) override {
        const VolumeEntry& e = item.entry;
        if (json_ == nullptr) {
            // Quiet drops the line before any hashing is done; the walk still delivers its
            // findings through Found.
            if (Quiet())
                return;
            // 32 bytes are ample: a 32-bit size has at most 10 digits, padded to 12, plus the
            // final NUL.
            char size[32];
            if (e.IsFolder())
                std::snprintf(size, sizeof size, "%12s", "-");
            else
                std::snprintf(size, sizeof size, "%12" PRIu32, e.size);
            std::cout << "  " << size << "  " << HashText(item) << item.path
                      << (e.IsFolder() ? "/" : "") << "\n";
            return;
        }
        EntryJson(*json_, e, Typable(e.name));
        // A file that cannot be hashed gets an explicit null, so with --hash the key is present
        // for every file; folders have no such key.
        if (report_.hash && !e.IsFolder()) {
            const auto digest = HashWalkedFile(item);
            if (digest)
                json_->String("sha256", C_CUSha256::Text(*digest));
            else
                json_->Null("sha256");
        }
        if (e.IsFolder())
            json_->BeginArray("children");
        else
            json_->EndObject();
        // The first Take also carries out what PrintJson put into the same writer before the walk,
        // so the text reaches cout in document order.
        std::cout << json_->Take();
    }
    // Each entry's text goes out as it is made (cout buffers it): what is held is one entry's,
    // however deep and long the tree, closing brackets included.
    void Leave(const WalkItem&) override {
        if (json_ != nullptr) {
            json_->EndArray();
            json_->EndObject();
            std::cout << json_->Take();
        }
    }
    // Appends behind what opening the volume already found; PrintJson and RunInspect later read
    // the list in that order.
    void Found(const Finding& finding) override { report_.findings.push_back(finding); }

    // Leaves the object open, so that the caller can add the hash or the children and must then
    // close it. Static because PrintJson also uses it for the root, which no walk item stands for.
    // A null key is for an element of an array, a name for a member such as "tree".
    static void EntryJson(JsonWriter& json, const VolumeEntry& e, const std::string& name,
                          const char* key = nullptr) {
        json.BeginObject(key);
        json.String("name", name);
        // Left out rather than written as null when the entry has no short name. The stored bytes
        // are code page 437 and become UTF-8 before Typable sees them.
        if (!e.shortName.empty())
            json.String("short_name", Typable(Cp437ToUtf8(e.shortName)));
        json.String("type", e.IsFolder() ? "folder" : "file");
        if (!e.IsFolder())
            json.Number("size", e.size);
        json.Number("attributes", e.attributes);
        // An empty text means there is no date to show, which JSON gives as null.
        const std::string when = DateTimeText(e.writeDate, e.writeTime);
        if (when.empty())
            json.Null("modified");
        else
            json.String("modified", when);
    }

  private:
    // "<64 hex digits>  " with --hash ('-' for a folder or a file that cannot be hashed).
    std::string HashText(const WalkItem& item) const {
        // Without --hash the column vanishes altogether and no file content is read for it.
        if (!report_.hash)
            return "";
        const auto digest = HashWalkedFile(item);
        const std::string text = digest ? C_CUSha256::Text(*digest) : "-";
        // Pads to the 64 hex digits of a SHA-256, so the paths stay aligned: "-" is followed by 63
        // spaces and then the two that separate the columns.
        return text + std::string(64 - text.size(), ' ') + "  ";
    }

    Report& report_;
    JsonWriter* json_;
};

// Opens the image and its volume; the report's layout filled, nothing walked yet.
void OpenReport(const std::string& path, ImageFile& file, VolumeSession& session, Report& report) {
    // The order matters: the session needs the opened file, and ShortBy and ToolCommandsFor need
    // the layout that the session fills in. Either failure throws, so no caller goes on with a
    // half-filled report.
    report.path = path;
    if (!file.Open(path))
        throw Failure(file.error());
    report.length = file.length();
    std::string error;
    // The findings list goes in as well, so problems noticed while opening are kept ahead of those
    // of the walk.
    if (!session.Open(file, report.layout, error, &report.findings))
        throw Failure("'" + path + "': " + error);
    report.shortBy = ShortBy(report.layout, report.length);
    report.tools = ToolCommandsFor(file, path, report.layout);
}

// Runs the whole walk, during which the listing prints and collects findings. The totals are
// copied at the end, so they stay at their defaults when the walk fails and throws.
void Walk(Report& report, Listing& listing) {
    VolumeWalk walk(report.layout.geometry);
    std::string error;
    if (!walk.Run(listing, error))
        throw Failure("'" + report.path + "': " + error);
    report.totals = walk.totals();
}

// Writes the document strictly in order, since parts of it have left the writer before the rest is
// known. Totals and findings therefore follow the tree.
void PrintJson(Report& r) {
    const ImageLayout& l = r.layout;
    const FatGeometry& b = l.geometry;
    // Widened to 64 bits because free_bytes multiplies it again: 8 sectors of 512 bytes make 4096,
    // and 2000000 free clusters then give 8192000000, beyond 32 bits.
    const uint64_t clusterBytes = uint64_t(b.sectorsPerCluster) * kSectorBytes;
    JsonWriter json;
    BeginDocument(json, "inspect");
    json.String("image", ShownPath(std::filesystem::u8path(r.path)));
    json.Number("length", r.length);
    json.Number("short_by", r.shortBy);
    json.String("layout", LayoutName(l));
    // Both branches write the same keys, with nulls and an empty array for a volume without a
    // table, so a reader can count on finding them.
    if (l.kind == ImageLayout::Kind::Table) {
        json.Number("table_offset", l.diskOffset);
        json.BeginObject("loader_area");
        json.Number("offset", l.loaderOffset);
        json.Number("size", l.loaderSize);
        json.Number("used", l.loaderUsed);
        json.EndObject();
        json.BeginArray("partitions");
        for (const FatPartitionInfo& e : l.partitions) {
            json.BeginObject();
            json.Number("entry", e.entry + 1);
            json.Bool("active", e.active != 0);
            json.Number("type", e.type);
            json.Number("start", e.start);
            json.Number("sectors", e.sectors);
            json.EndObject();
        }
        json.EndArray();
        // chosen is an index into the partitions list, while entry is that item's own number in
        // the table, counted from 0 and shown from 1.
        json.Number("partition_entry", l.partitions[l.chosen].entry + 1);
    } else {
        json.Null("table_offset");
        json.Null("loader_area");
        json.BeginArray("partitions");
        json.EndArray();
        json.Null("partition_entry");
    }
    json.BeginObject("volume");
    json.Number("offset", l.volumeOffset);
    json.Number("fat", FatTypeBits(b.fatType));
    json.Number("bytes_per_sector", kSectorBytes);
    json.Number("sectors_per_cluster", b.sectorsPerCluster);
    json.Number("cluster_bytes", clusterBytes);
    json.Number("clusters", b.clusterCount);
    json.Number("free_clusters", b.freeClusters);
    json.Number("free_bytes", uint64_t(b.freeClusters) * clusterBytes);
    json.Number("total_sectors", b.totalSectors);
    json.Number("reserved_sectors", b.reservedSectors);
    json.Number("fats", b.fatCount);
    json.Number("fat_sectors", b.fatSize);
    json.Number("root_entries", b.rootEntries);
    // On FAT32 the root folder is a cluster chain; on FAT12 and FAT16 it is a fixed area that has
    // no cluster number.
    if (b.fatType == FatType32)
        json.Number("root_cluster", b.rootCluster);
    else
        json.Null("root_cluster");
    json.Number("first_data_sector", b.firstDataSector);
    json.Number("media", b.media);
    json.String("oem_name", Cp437ToUtf8(b.oemName));
    // Serial and boot label go together: hasSerial decides for both whether the boot sector
    // supplies them.
    if (b.hasSerial) {
        json.String("serial", Hex(b.serial, 8));
        json.String("boot_label", LabelText(b.bootLabel));
    } else {
        json.Null("serial");
        json.Null("boot_label");
    }
    if (HasRootLabel(b))
        json.String("root_label", LabelText(b.rootLabel));
    else
        json.Null("root_label");
    json.EndObject();
    json.BeginObject("tools");
    json.String("mdir", r.tools.mdir);
    // No cut command exists when fsck.fat can read the image directly, at offset 0 and with no
    // bytes lacking.
    if (r.tools.cut.empty())
        json.Null("dd");
    else
        json.String("dd", r.tools.cut);
    json.String("fsck_fat", r.tools.fsck);
    json.EndObject();
    // A made-up entry for the root folder. The directory attribute is what makes EntryJson write
    // it as a folder, without a size.
    VolumeEntry root;
    root.attributes = kAttrDirectory;
    Listing::EntryJson(json, root, "", "tree");
    json.BeginArray("children");
    Listing listing(r, &json);
    Walk(r, listing);
    // Closes the root's children and the "tree" object by hand, because EntryJson left the object
    // open.
    json.EndArray();
    json.EndObject();
    json.BeginObject("totals");
    json.Number("folders", r.totals.folders);
    json.Number("files", r.totals.files);
    json.Number("bytes", r.totals.bytes);
    json.EndObject();
    json.BeginArray("findings");
    for (const Finding& finding : r.findings)
        FindingJson(json, finding);
    json.EndArray();
    // Passes the same status that RunInspect returns, so document and exit status agree.
    EndDocument(json, r.findings.empty() ? kExitSuccess : kExitFailure);
    std::cout << json.Take();
}

void PrintText(Report& r) {
    const ImageLayout& l = r.layout;
    const FatGeometry& b = l.geometry;
    const uint64_t clusterBytes = uint64_t(b.sectorsPerCluster) * kSectorBytes;
    // The walk runs even when nothing is listed: without it the findings of the tree would be
    // missing from the warnings and the exit status.
    if (Quiet()) {
        Listing listing(r, nullptr);
        Walk(r, listing);
        return;
    }
    std::cout << "image       " << r.path << " (" << r.length << " bytes)\n";
    if (l.kind == ImageLayout::Kind::WholeVolume) {
        std::cout << "layout      no partition table: the volume starts at byte 0\n";
    } else {
        // The first match wins: a GPT is named before any loader, then a table moved away from
        // byte 0, then a loader in the gap before the partition.
        if (l.gpt)
            std::cout << "layout      GUID partition table (GPT) behind the protective entry at "
                         "byte "
                      << l.diskOffset << "\n";
        else if (l.diskOffset > 0)
            std::cout << "layout      loader ahead of the image: " << l.loaderSize / 1024
                      << " KiB area, " << l.loaderUsed << " bytes used; partition table at byte "
                      << l.diskOffset << "\n";
        else if (l.loaderUsed > 0)
            std::cout << "layout      loader inside the image: " << l.loaderUsed
                      << " bytes used from byte 512 (area of " << l.loaderSize
                      << " bytes before the partition)\n";
        else
            std::cout << "layout      no loader: partition table at byte 0, the " << l.loaderSize
                      << " bytes before the partition are empty\n";
        const FatPartitionInfo& e = l.partitions[l.chosen];
        // The sector range is inclusive: start 2048 with 4096 sectors is shown as 2048-6143. start
        // is widened first so that the sum cannot wrap at 32 bits. The type byte is left out for a
        // GPT entry.
        std::cout << "partition   " << (l.gpt ? "GPT entry " : "entry ") << e.entry + 1
                  << " of the table (" << l.partitions.size() << " listed)"
                  << (l.gpt ? std::string() : ": type 0x" + Hex(e.type, 2))
                  << (e.active ? ", active" : "") << ", sectors " << e.start << "-"
                  << uint64_t(e.start) + e.sectors - 1 << " ("
                  << HumanSize(uint64_t(e.sectors) * kSectorBytes) << ")\n";
    }
    if (r.shortBy > 0)
        std::cout << "short       image ends " << HumanSize(r.shortBy) << " before the end of its "
                  << (l.kind == ImageLayout::Kind::Table ? "partition" : "volume") << "\n";
    std::cout << "volume      " << FatTypeName(b.fatType) << ", " << clusterBytes
              << " bytes per cluster (" << b.sectorsPerCluster
              << (b.sectorsPerCluster == 1 ? " sector), " : " sectors), ") << b.clusterCount
              << " clusters, boot sector at byte " << l.volumeOffset << "\n";
    std::cout << "geometry    " << b.totalSectors << " sectors; " << b.reservedSectors
              << " reserved, " << b.fatCount << " FATs of " << b.fatSize << " sectors, ";
    if (b.fatType == FatType32)
        std::cout << "root folder at cluster " << b.rootCluster;
    else
        std::cout << b.rootEntries << " root entries";
    std::cout << "; data from sector " << b.firstDataSector << "\n";
    std::cout << "label       boot sector "
              << (b.hasSerial ? "\"" + LabelText(b.bootLabel) + "\"" : std::string("(none)"))
              << ", root folder "
              << (HasRootLabel(b) ? "\"" + LabelText(b.rootLabel) + "\"" : std::string("(none)"))
              << "\n";
    // Split into two halves of four digits: 0x1234ABCD is shown as 1234-ABCD, while the JSON keeps
    // the eight digits together.
    if (b.hasSerial)
        std::cout << "serial      " << Hex(b.serial >> 16, 4) << "-" << Hex(b.serial & 0xFFFF, 4)
                  << "\n";
    std::cout << "free        " << HumanSize(uint64_t(b.freeClusters) * clusterBytes) << " ("
              << b.freeClusters << " of " << b.clusterCount << " clusters)\n";
    std::cout << "mtools      " << r.tools.mdir << "\n";
    // Joined with &&, so that fsck.fat does not run on a copy that dd failed to make.
    std::cout << "fsck.fat    " << (r.tools.cut.empty() ? "" : r.tools.cut + " && ") << r.tools.fsck
              << "\n";
    std::cout << "tree\n";
    Listing listing(r, nullptr);
    Walk(r, listing);
    std::cout << "totals      " << r.totals.folders
              << (r.totals.folders == 1 ? " folder, " : " folders, ") << r.totals.files
              << (r.totals.files == 1 ? " file, " : " files, ") << r.totals.bytes
              << (r.totals.bytes == 1 ? " byte\n" : " bytes\n");
}

} // namespace

// Returns 1 for findings and 0 for none or for help. Failures to open or walk leave as exceptions
// for the caller to handle.
int RunInspect(const std::vector<std::string>& argv) {
    const ImageCommandLine line = ParseImageCommandLine("inspect", argv, kInspectHelp);
    if (line.helpShown)
        return kExitSuccess;
    // The session is declared after the file it is opened on, so it is destroyed first. Walk
    // receives neither of them, just the geometry, so both stay in scope until printing is over.
    ImageFile file;
    VolumeSession session;
    Report report;
    report.hash = line.hash;
    OpenReport(line.image, file, session, report);
    if (line.json)
        PrintJson(report);
    else
        PrintText(report);
    // Warnings go to stderr after the listing, which keeps the JSON on stdout intact.
    ProblemLines warnings(std::cerr, "kt48pack: warning: '" + line.image + "': ");
    for (const Finding& finding : report.findings)
        warnings.Add(finding.kind, finding.text);
    warnings.Finish();
    return report.findings.empty() ? kExitSuccess : kExitFailure;
}

} // namespace kt48pack
