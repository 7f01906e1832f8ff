// kt48pack diff: the comparison of two images, field by field and entry by entry.
#include "tools/kt48pack/image/image_diff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <optional>

#include "cu/sha256.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/image/content_hash.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_regions.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Compares two images and hands the differences to a sink, walking the trees three times instead
// of holding both. The first walk, of A, leaves small records sorted by a key made from the path;
// then the layout and volume fields are compared. The second walk, of B, looks its entries up in
// those records and marks the ones it meets, so it must come before the third, of A again, which
// reports what stayed unmarked. One emitter counts throughout, and the raw bytes are compared when
// that count is still 0 at the end.
std::string Quoted(const std::string& path) {
    return "'" + (path.empty() ? std::string("/") : path) + "'";
}

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Differences as they are found, counted.
struct Emitter {
    DiffSink& sink;
    uint64_t count = 0;
    // A call here raises the count, and a count above 0 keeps CompareBytes from running. Notes
    // therefore go to the result instead of through here.
    void operator()(const std::string& kind, std::vector<std::string> paths,
                    const std::string& text, int64_t cluster = -1) {
        ++count;
        sink.Difference(Finding{kind, std::move(paths), cluster, text});
    }
    // A field of the volume or layout: one line when A and B give other texts.
    void Field(const std::string& kind, const std::string& name, const std::string& a,
               const std::string& b) {
        // The printed texts are compared, not the values behind them, so what a text leaves out
        // cannot show up as a difference.
        if (a != b)
            (*this)(kind, {}, name + ": A " + a + ", B " + b);
    }
};

// Opens the side's image and its volume; Failure when either cannot be read.
void OpenSide(DiffSide& side, VolumeSession& session) {
    if (!side.file.Open(side.path))
        throw Failure(side.file.error());
    std::string error;
    if (!session.Open(side.file, side.layout, error, &side.findings))
        throw Failure("'" + side.path + "': " + error);
    // Has to follow Open, which fills in the geometry that says which FAT is active. CompareVolume
    // prints the entry later, when the session is gone.
    FatReadFatEntry(u"A:", side.layout.geometry.activeFat, 1, &side.fatEntry1);
}

// The first byte at which [a, a + count) of one file and [b, b + count) of another differ, and
// how many do; bytes past a file's end are zeros.
struct RangeDifference {
    uint64_t first = 0; // relative to the range's start
    uint64_t bytes = 0; // 0: the ranges hold the same
};

// Reads both ranges in pieces of up to 64 KiB and looks at single bytes just in pieces where
// memcmp finds a difference. A count of 100000 makes pieces of 65536 and 34464 bytes; a first
// difference at byte 10 of the second gives first = 65546. A read that fails ends the whole diff
// with a Failure.
RangeDifference CompareRanges(ImageFile& fa, uint64_t a, ImageFile& fb, uint64_t b,
                              uint64_t count) {
    constexpr size_t kBlock = 64 * 1024;
    std::vector<uint8_t> ba(kBlock), bb(kBlock);
    RangeDifference d;
    for (uint64_t done = 0; done < count;) {
        const size_t piece = size_t(std::min<uint64_t>(kBlock, count - done));
        if (!fa.ReadAt(a + done, ba.data(), piece))
            throw Failure(fa.error());
        if (!fb.ReadAt(b + done, bb.data(), piece))
            throw Failure(fb.error());
        if (std::memcmp(ba.data(), bb.data(), piece) != 0) {
            for (size_t i = 0; i < piece; ++i) {
                if (ba[i] == bb[i])
                    continue;
                // The old count is tested, so first is set by the first differing byte and later
                // ones merely add to the count.
                if (d.bytes++ == 0)
                    d.first = done + i;
            }
        }
        done += piece;
    }
    return d;
}

std::string PartitionText(const FatPartitionInfo& p) {
    // The last sector is inclusive: start 2048 with 100 sectors prints 2048-2147. The sum is made
    // in 64 bits so that a partition near the 32-bit limit does not wrap.
    return "type 0x" + Hex(p.type, 2) + (p.active ? ", active" : "") + ", sectors " +
           std::to_string(p.start) + "-" + std::to_string(uint64_t(p.start) + p.sectors - 1);
}

std::string LayoutText(const ImageLayout& l) {
    if (l.kind == ImageLayout::Kind::WholeVolume)
        return LayoutName(l) + " (no partition table)";
    return LayoutName(l) + " (partition table at byte " + std::to_string(l.diskOffset) + ")";
}

void CompareLayout(DiffSide& a, DiffSide& b, Emitter& emit) {
    const ImageLayout& la = a.layout;
    const ImageLayout& lb = b.layout;
    emit.Field("layout", "layout", LayoutText(la), LayoutText(lb));
    // The fields below belong to a partition table. If one image has a table and the other has
    // none, the layout line above has already said so.
    if (la.kind != ImageLayout::Kind::Table || lb.kind != ImageLayout::Kind::Table)
        return;
    emit.Field("loader", "loader area", Count(la.loaderSize, "byte", "bytes"),
               Count(lb.loaderSize, "byte", "bytes"));
    emit.Field("loader", "loader bytes used", std::to_string(la.loaderUsed),
               std::to_string(lb.loaderUsed));
    // With another size or use the lines above already report the loader, and the ranges would not
    // match up. The two areas may start at different offsets, so each side is read from its own.
    if (la.loaderSize == lb.loaderSize && la.loaderUsed == lb.loaderUsed) {
        const RangeDifference d =
            CompareRanges(a.file, la.loaderOffset, b.file, lb.loaderOffset, la.loaderUsed);
        if (d.bytes > 0)
            emit("loader", {},
                 "loader area: the bytes differ from byte " + std::to_string(d.first) +
                     " of the area (" + Count(d.bytes, "byte", "bytes") + " of " +
                     std::to_string(la.loaderUsed) + ")");
    }
    emit.Field("partition-table", "partition entries", std::to_string(la.partitions.size()),
               std::to_string(lb.partitions.size()));
    // Entries are paired by position as far as both lists go. With 2 against 3 entries, two pairs
    // are compared and the third shows just in the line with the numbers of entries.
    for (size_t i = 0; i < std::min(la.partitions.size(), lb.partitions.size()); ++i)
        emit.Field("partition-table", "partition entry " + std::to_string(i + 1),
                   PartitionText(la.partitions[i]), PartitionText(lb.partitions[i]));
    // chosen is an index into partitions, while entry is the partition's own number in the table,
    // counted from 0 and printed from 1.
    emit.Field("partition-table", "the FAT partition read",
               "entry " + std::to_string(la.partitions[la.chosen].entry + 1),
               "entry " + std::to_string(lb.partitions[lb.chosen].entry + 1));
}

std::string SerialText(const FatGeometry& g) {
    // Two halves of four digits: 0x1A2B3C4D prints as 1A2B-3C4D.
    return g.hasSerial ? Hex(g.serial >> 16, 4) + "-" + Hex(g.serial & 0xFFFF, 4) : "(none)";
}

std::string BootLabelText(const FatGeometry& g) {
    // The boot sector stores serial and label in the same extended record, so hasSerial answers
    // for both.
    return g.hasSerial ? "\"" + LabelText(g.bootLabel) + "\"" : "(none)";
}

std::string RootLabelText(const FatGeometry& g) {
    return g.rootLabel[0] != '\0' ? "\"" + LabelText(g.rootLabel) + "\"" : "(none)";
}

// Reads nothing from the images: it works on the geometry and FAT entry 1 that OpenSide left in
// both sides, so both must have been opened before.
void CompareVolume(const DiffSide& a, const DiffSide& b, Emitter& emit) {
    const FatGeometry& ga = a.layout.geometry;
    const FatGeometry& gb = b.layout.geometry;
    emit.Field("fat-type", "FAT type", FatTypeName(ga.fatType), FatTypeName(gb.fatType));
    // The values are widened to 64 bits so that one loop can print fields of different widths. A
    // new row here is enough to have another number compared.
    const struct {
        const char* name;
        uint64_t a, b;
    } numbers[] = {
        {"bytes per cluster", ga.bytesPerCluster, gb.bytesPerCluster},
        {"clusters", ga.clusterCount, gb.clusterCount},
        {"total sectors", ga.totalSectors, gb.totalSectors},
        {"reserved sectors", ga.reservedSectors, gb.reservedSectors},
        {"FAT copies", ga.fatCount, gb.fatCount},
        {"sectors per FAT", ga.fatSize, gb.fatSize},
        {"root entries", ga.rootEntries, gb.rootEntries},
        {"root folder cluster", ga.rootCluster, gb.rootCluster},
        {"first data sector", ga.firstDataSector, gb.firstDataSector},
        {"media byte", ga.media, gb.media},
    };
    for (const auto& n : numbers)
        emit.Field("geometry", n.name, std::to_string(n.a), std::to_string(n.b));
    emit.Field("oem-name", "OEM name", "\"" + Cp437ToUtf8(ga.oemName) + "\"",
               "\"" + Cp437ToUtf8(gb.oemName) + "\"");
    emit.Field("serial", "serial", SerialText(ga), SerialText(gb));
    emit.Field("label", "boot sector label", BootLabelText(ga), BootLabelText(gb));
    emit.Field("label", "root folder label", RootLabelText(ga), RootLabelText(gb));
    emit.Field("clean", "boot sector flags", "0x" + Hex(ga.dirtyFlag, 2),
               "0x" + Hex(gb.dirtyFlag, 2));
    // Four digits are a minimum, so a longer FAT32 entry is printed in full.
    emit.Field("clean", "FAT entry 1 (clean bits)", "0x" + Hex(a.fatEntry1, 4),
               "0x" + Hex(b.fatEntry1, 4));
    // The FSInfo sector exists on FAT32 alone; if just one side is FAT32, the line on the FAT type
    // covers it.
    if (ga.fatType == FatType32 && gb.fatType == FatType32) {
        emit.Field("fsinfo", "FSInfo free count", "0x" + Hex(ga.fsInfoFree, 8),
                   "0x" + Hex(gb.fsInfoFree, 8));
        emit.Field("fsinfo", "FSInfo next free", "0x" + Hex(ga.fsInfoNextFree, 8),
                   "0x" + Hex(gb.fsInfoNextFree, 8));
    }
    emit.Field("free", "free clusters", std::to_string(ga.freeClusters),
               std::to_string(gb.freeClusters));
}

// What the first walk keeps of an entry: no path, only a key made from it, so that a record
// costs the same whatever the depth and the names.
using PathKey = std::array<uint8_t, 16>;

// Takes the first 16 bytes of the path's SHA-256. The three walks find each other's entries
// through this key, so a path must be spelled with the same bytes in both images to match; another
// letter case makes another key.
PathKey KeyOf(const std::string& path) {
    C_CUSha256 sha;
    sha.Add(path.data(), path.size());
    const C_CUSha256::Digest digest = sha.Finish();
    PathKey key;
    std::copy(digest.begin(), digest.begin() + key.size(), key.begin());
    return key;
}

struct EntryRecord {
    PathKey key{};
    C_CUSha256::Digest sha{};
    // Room for 8 characters, a dot, 3 more and the closing zero.
    char shortName[13] = {};
    uint8_t attributes = 0;
    bool hashed = false; // sha holds the content's digest
    bool damaged = false;
    bool seen = false; // the second walk met it
    uint32_t size = 0, firstCluster = 0, slotCluster = 0, slot = 0;
    uint16_t writeTime = 0, writeDate = 0, createTime = 0, createDate = 0, accessDate = 0;
    bool IsFolder() const { return (attributes & kAttrDirectory) != 0; }
};

// Both the first and the second walk build their records here, so the two sides are measured
// alike. For a file this hashes the content, which makes it the costly part of a walk.
EntryRecord RecordOf(const WalkItem& item) {
    EntryRecord r;
    const VolumeEntry& e = item.entry;
    r.key = KeyOf(item.path);
    // copy writes no closing zero; it comes from the zeros the array starts with, and the limit of
    // 12 characters keeps the last one in place.
    e.shortName.copy(r.shortName, sizeof r.shortName - 1);
    r.attributes = e.attributes;
    r.damaged = !item.damage.empty();
    if (!e.IsFolder()) {
        // Without a digest, sha stays zero and hashed false, so that Compare can tell a missing
        // digest from a real one.
        const auto digest = HashWalkedFile(item);
        r.hashed = digest.has_value();
        if (digest)
            r.sha = *digest;
    }
    r.size = e.size;
    r.firstCluster = e.firstCluster;
    r.slotCluster = item.slotCluster;
    r.slot = item.slot;
    r.writeTime = e.writeTime;
    r.writeDate = e.writeDate;
    r.createTime = e.createTime;
    r.createDate = e.createDate;
    r.accessDate = e.accessDate;
    return r;
}

// The first walk: a record per entry, sorted by key once the walk is done; the findings.
class TreeIndex : public WalkVisitor {
  public:
    explicit TreeIndex(std::vector<Finding>& findings) : findings_(findings) {}
    void Entry(const WalkItem& item) override { records_.push_back(RecordOf(item)); }
    void Leave(const WalkItem&) override {}
    void Found(const Finding& finding) override { findings_.push_back(finding); }
    // Has to run after the walk and before the first Find, which searches by halves and relies on
    // the order.
    void Sort() {
        std::sort(records_.begin(), records_.end(),
                  [](const EntryRecord& x, const EntryRecord& y) { return x.key < y.key; });
    }
    // Null when A has no such path. The record is handed out for writing because the second walk
    // sets seen in it; the pointer stays good as long as no entry is added and nothing is sorted
    // again.
    EntryRecord* Find(const PathKey& key) {
        const auto at =
            std::lower_bound(records_.begin(), records_.end(), key,
                             [](const EntryRecord& r, const PathKey& k) { return r.key < k; });
        // lower_bound stops at the first key not below the one sought, which may be a different
        // key or the end.
        return at != records_.end() && at->key == key ? &*at : nullptr;
    }

  private:
    std::vector<Finding>& findings_;
    std::deque<EntryRecord> records_; // a deque grows without copying what it holds
};

std::string Stamp(uint16_t date, uint16_t time) {
    const std::string text = DateTimeText(date, time);
    return text.empty() ? "(none)" : text;
}

// "(modified A 2023-11-14 22:13:20, B 2024-01-01 00:00:00; created and accessed too)".
std::string StampsText(const EntryRecord& a, const EntryRecord& b) {
    // Expects a pair for which StampsDiffer is true: the last branch takes it for granted that the
    // access date is what differs. One stamp is spelled out, modified before created before
    // accessed, and the others are merely named.
    const bool written = a.writeDate != b.writeDate || a.writeTime != b.writeTime;
    const bool created = a.createDate != b.createDate || a.createTime != b.createTime;
    const bool accessed = a.accessDate != b.accessDate;
    std::string text;
    std::vector<const char*> others;
    if (written) {
        text = "modified A " + Stamp(a.writeDate, a.writeTime) + ", B " +
               Stamp(b.writeDate, b.writeTime);
        if (created)
            others.push_back("created");
        if (accessed)
            others.push_back("accessed");
    } else if (created) {
        text = "created A " + Stamp(a.createDate, a.createTime) + ", B " +
               Stamp(b.createDate, b.createTime);
        if (accessed)
            others.push_back("accessed");
    } else {
        // FAT keeps no time of access, so the text is cut to the 10 characters of the date;
        // "(none)" is shorter and stays whole.
        text = "accessed A " + Stamp(a.accessDate, 0).substr(0, 10) + ", B " +
               Stamp(b.accessDate, 0).substr(0, 10);
    }
    // Two names can come together just in the modified branch, and then they are created and
    // accessed. With one, the text ends for example in "; accessed too".
    if (others.size() == 2)
        text += "; created and accessed too";
    else if (others.size() == 1)
        text += std::string("; ") + others[0] + " too";
    return "(" + text + ")";
}

bool StampsDiffer(const EntryRecord& a, const EntryRecord& b) {
    // These must stay the same fields that StampsText looks at.
    return a.writeDate != b.writeDate || a.writeTime != b.writeTime ||
           a.createDate != b.createDate || a.createTime != b.createTime ||
           a.accessDate != b.accessDate;
}

// "0x21 read-only, archive": the byte and the names of its bits.
std::string AttributesText(uint8_t attributes) {
    static const struct {
        uint8_t bit;
        const char* name;
    } kBits[] = {{kAttrReadOnly, "read-only"}, {kAttrHidden, "hidden"},
                 {kAttrSystem, "system"},      {kAttrVolumeLabel, "label"},
                 {kAttrDirectory, "folder"},   {kAttrArchive, "archive"}};
    std::string names;
    for (const auto& b : kBits)
        if (attributes & b.bit)
            names += (names.empty() ? " " : ", ") + std::string(b.name);
    // The names bring their own leading blank. 0x21 gives "0x21 read-only, archive", and 0 gives
    // "0x00 none".
    return "0x" + Hex(attributes, 2) + (names.empty() ? " none" : names);
}

// Entries that are only in one of the images, as a walk yields them: a file as a line, a
// folder as one line with what it holds, once it is left.
class LonelyEntries {
  public:
    // The walk's visitor asks InFolder first: if true the entry goes to Count, otherwise, when it
    // has no partner, to Add. Count uses the open folder without a test, so it must not be called
    // outside one.
    LonelyEntries(Emitter& emit, const char* side) : emit_(emit), side_(side) {}
    bool InFolder() const { return folder_.has_value(); }
    // An entry of the lonely folder being walked.
    void Count(const WalkItem& item) {
        if (item.entry.IsFolder())
            ++folder_->folders;
        else {
            ++folder_->files;
            folder_->bytes += item.entry.size;
        }
    }
    void Add(const WalkItem& item) {
        if (item.entry.IsFolder()) {
            // Nothing is emitted yet, as the totals are known when the folder is left. Until then
            // InFolder is true and the entries below are added up instead of listed.
            folder_ = Folder{item.path, item.depth};
            return;
        }
        // The free Count is named with its namespace because the member function of the same name
        // hides it here.
        emit_(Kind(), {item.path},
              Quoted(item.path) + ": file only in " + side_ + " (" +
                  kt48pack::Count(item.entry.size, "byte", "bytes") + ")");
    }
    void Leave(const WalkItem& folder) {
        // The walk also reports leaving folders inside the lonely one, and matched folders. The
        // depth singles out the right one: with a lonely folder at depth 2, leaving a subfolder at
        // depth 3 changes nothing.
        if (!folder_ || folder.depth != folder_->depth)
            return;
        const Folder& f = *folder_;
        emit_(Kind(), {f.path},
              Quoted(f.path + "/") + ": folder only in " + side_ + " (" +
                  kt48pack::Count(f.folders, "folder", "folders") + ", " +
                  kt48pack::Count(f.files, "file", "files") + ", " +
                  kt48pack::Count(f.bytes, "byte", "bytes") + ")");
        // Ends the lonely state, so the next entry is looked up again.
        folder_.reset();
    }

  private:
    struct Folder {
        std::string path;
        int depth = 0;
        uint64_t folders = 0, files = 0, bytes = 0;
    };
    std::string Kind() const { return std::string("only-in-") + (side_[0] == 'A' ? "a" : "b"); }

    Emitter& emit_;
    const char* side_;
    std::optional<Folder> folder_;
};

// Where a matched entry lies in both, when that differs: the first such and how many.
struct Placement {
    std::string path;
    uint32_t a = 0, b = 0;
    uint64_t count = 0;
    void Note(const std::string& at, uint32_t inA, uint32_t inB) {
        // Later entries raise the count but leave the first one's path and numbers as they are.
        if (count++ == 0) {
            path = at;
            a = inA;
            b = inB;
        }
    }
};

// The second walk: each entry against the first walk's record.
class TreeComparer : public WalkVisitor {
  public:
    TreeComparer(TreeIndex& index, Emitter& emit, DiffResult& result,
                 std::vector<Finding>& findings)
        : index_(index), emit_(emit), result_(result), findings_(findings), onlyInB_(emit, "B") {}

    void Entry(const WalkItem& item) override {
        // What lies below a folder that A lacks is missing from A too, so it needs no lookup.
        // Testing this before RecordOf also saves hashing those files.
        if (onlyInB_.InFolder()) {
            onlyInB_.Count(item);
            return;
        }
        const EntryRecord b = RecordOf(item);
        EntryRecord* a = index_.Find(b.key);
        if (a == nullptr) {
            onlyInB_.Add(item);
            return;
        }
        // Set even when the comparison finds differences: it says that the path exists in B, which
        // is what the third walk asks.
        a->seen = true;
        Compare(*a, b, item.path);
    }
    void Leave(const WalkItem& folder) override { onlyInB_.Leave(folder); }
    void Found(const Finding& finding) override { findings_.push_back(finding); }

    // Gathered during the walk but not emitted, as a changed place is no difference in the files.
    // CompareBytes reads them afterwards.
    Placement clusters, slots;

  private:
    void Compare(const EntryRecord& a, const EntryRecord& b, const std::string& path) {
        const std::string shown = Quoted(b.IsFolder() ? path + "/" : path);
        // A file and a folder have no further fields worth comparing. Entries inside the folder
        // find no partner and are reported one by one by the walk of the side that has them.
        if (a.IsFolder() != b.IsFolder()) {
            emit_("type", {path},
                  Quoted(path) + ": a " + (a.IsFolder() ? "folder" : "file") + " in A, a " +
                      (b.IsFolder() ? "folder" : "file") + " in B");
            return;
        }
        if (a.attributes != b.attributes)
            emit_("attributes", {path},
                  shown + ": attributes differ (A " + AttributesText(a.attributes) + ", B " +
                      AttributesText(b.attributes) + ")");
        if (std::string(a.shortName) != b.shortName)
            emit_("short-name", {path},
                  shown + ": short name differs (A '" + Cp437ToUtf8(a.shortName) + "', B '" +
                      Cp437ToUtf8(b.shortName) + "')");
        if (!b.IsFolder() && a.size != b.size)
            emit_("size", {path},
                  shown + ": size differs (A " + Count(a.size, "byte", "bytes") + ", B " +
                      std::to_string(b.size) + ")");
        // Damage on either side gives a note, which does not count as a difference. Otherwise
        // content is compared by digest, and for files of equal size alone, since the size line
        // already covers the rest. A digest present on just one side counts as different content.
        if (a.damaged || b.damaged)
            result_.notes.push_back(Finding{"not-compared",
                                            {path},
                                            -1,
                                            shown + ": damaged in " +
                                                (a.damaged ? (b.damaged ? "both" : "A") : "B") +
                                                ", its content is not compared"});
        else if (!b.IsFolder() && a.size == b.size && (a.hashed != b.hashed || a.sha != b.sha))
            emit_("content", {path},
                  shown + ": content differs (" + Count(a.size, "byte", "bytes") + ")");
        if (StampsDiffer(a, b))
            emit_("stamps", {path}, shown + ": stamps differ " + StampsText(a, b));
        if (a.firstCluster != b.firstCluster)
            clusters.Note(path, a.firstCluster, b.firstCluster);
        // The slot number and the cluster of the folder that holds it are both tested, as a slot
        // number alone does not fix the place.
        if (a.slot != b.slot || a.slotCluster != b.slotCluster)
            slots.Note(path, a.slot, b.slot);
    }

    TreeIndex& index_;
    Emitter& emit_;
    DiffResult& result_;
    std::vector<Finding>& findings_;
    LonelyEntries onlyInB_;
};

// A third walk, of A again: the entries the second walk did not meet.
class OnlyInA : public WalkVisitor {
  public:
    OnlyInA(TreeIndex& index, Emitter& emit) : index_(index), onlyInA_(emit, "A") {}
    void Entry(const WalkItem& item) override {
        if (onlyInA_.InFolder()) {
            onlyInA_.Count(item);
            return;
        }
        // Just the key is made, not a full record, so this walk does not hash A's files a second
        // time.
        const EntryRecord* a = index_.Find(KeyOf(item.path));
        if (a != nullptr && !a->seen)
            onlyInA_.Add(item);
    }
    void Leave(const WalkItem& folder) override { onlyInA_.Leave(folder); }
    void Found(const Finding&) override {} // the first walk kept them

  private:
    TreeIndex& index_;
    LonelyEntries onlyInA_;
};

// The trees hold the same; where the bytes differ, if they do.
void CompareBytes(DiffSide& a, DiffSide& b, const TreeComparer& tree, Emitter& emit,
                  DiffResult& result) {
    // Runs with an emitter count of 0 and emits one line at most. Moved entries come first because
    // they explain why the bytes differ, which a bare byte offset would not; then moved slots,
    // then the bytes themselves.
    if (tree.clusters.count > 0) {
        const Placement& p = tree.clusters;
        emit("placement", {p.path},
             "same files, placed in other clusters: " +
                 Count(p.count, "entry starts", "entries start") + " elsewhere, the first " +
                 Quoted(p.path) + " (cluster " + std::to_string(p.a) + " in A, " +
                 std::to_string(p.b) + " in B)",
             p.b);
        return;
    }
    if (tree.slots.count > 0) {
        const Placement& p = tree.slots;
        emit("placement", {p.path},
             "same files, their entries in other folder slots: " +
                 Count(p.count, "entry", "entries") + ", the first " + Quoted(p.path) + " (slot " +
                 std::to_string(p.a) + " in A, " + std::to_string(p.b) + " in B)");
        return;
    }
    // The longer length is used, and the shorter file reads as zeros past its end. With 1000 bytes
    // against 1024 whose last 24 are zeros no byte differs, and the note below is all that tells.
    const uint64_t length = std::max(a.file.length(), b.file.length());
    const RangeDifference d = CompareRanges(a.file, 0, b.file, 0, length);
    if (d.bytes > 0) {
        // A's layout can describe the place for both, since the layout and volume fields were
        // found equal. A cluster of 0 means the byte lies in no cluster and becomes -1.
        emit("bytes", {},
             "same files and fields, but " + Count(d.bytes, "byte differs", "bytes differ") +
                 ", the first at byte " + std::to_string(d.first) + ": " +
                 RegionText(a.layout, d.first),
             ClusterAt(a.layout, d.first) != 0 ? int64_t(ClusterAt(a.layout, d.first)) : -1);
        return;
    }
    if (a.file.length() != b.file.length())
        result.notes.push_back(Finding{
            "length",
            {},
            -1,
            "the files' lengths differ (A " + Count(a.file.length(), "byte", "bytes") + ", B " +
                std::to_string(b.file.length()) + "), but the longer one's rest is zeros, " +
                "which the shorter one reads as"});
}

// The volume of side walked (again) to visitor, in a session of its own.
void Walk(DiffSide& side, WalkVisitor& visitor) {
    // The layout is a local one and no findings list is passed to Open, so what OpenSide stored in
    // the side stays as it was and its findings are not added twice. The file must already be
    // open.
    VolumeSession session;
    ImageLayout layout;
    std::string error;
    if (!session.Open(side.file, layout, error))
        throw Failure("'" + side.path + "': " + error);
    VolumeWalk walk(layout.geometry);
    if (!walk.Run(visitor, error))
        throw Failure("'" + side.path + "': " + error);
    side.totals = walk.totals();
}

} // namespace

DiffResult DiffImages(DiffSide& a, DiffSide& b, DiffSink& sink) {
    DiffResult result;
    Emitter emit{sink};
    // Lives outside the block below because the second and third walks still search it.
    TreeIndex index(a.findings);
    {
        // The session ends with this block, while the file and layout stay in the side for the
        // comparisons that follow.
        VolumeSession session;
        OpenSide(a, session);
        VolumeWalk walk(a.layout.geometry);
        std::string error;
        if (!walk.Run(index, error))
            throw Failure("'" + a.path + "': " + error);
        a.totals = walk.totals();
        index.Sort();
    }
    {
        VolumeSession session;
        // Opens B for its fields; its tree is walked further down, in a session of its own.
        OpenSide(b, session);
        CompareLayout(a, b, emit);
        CompareVolume(a, b, emit);
    }
    TreeComparer tree(index, emit, result, b.findings);
    // Has to come before the walk of A below: until B has been walked no record is marked as seen,
    // and A's whole tree would be reported as missing from B.
    Walk(b, tree);
    OnlyInA onlyInA(index, emit);
    Walk(a, onlyInA);
    if (emit.count == 0)
        CompareBytes(a, b, tree, emit, result);
    // Taken last, so that a line from CompareBytes is included; notes are not.
    result.differences = emit.count;
    return result;
}

} // namespace kt48pack
