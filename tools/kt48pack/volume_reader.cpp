// kt48pack: a FAT volume of an image file, read through the FAT library.
#include "tools/kt48pack/volume_reader.h"

#include <cstring>
#include <new>

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Directory entry (32 bytes).
constexpr size_t kEntryBytes = 32;
// These are byte offsets within one entry; the fields of 16 and 32 bits are little-endian and read
// with Load16 and Load32.
constexpr size_t kDeName = 0;         // 8 bytes, blank-padded; 0x05 stands for a leading 0xE5
constexpr size_t kDeExtension = 8;    // 3 bytes
constexpr size_t kDeAttributes = 11;  // 8-bit
constexpr size_t kDeCaseFlags = 12;   // 8-bit: 0x08 name, 0x10 extension shown in lower case
constexpr size_t kDeClusterHigh = 20; // 16-bit
constexpr size_t kDeWriteTime = 22;   // 16-bit
constexpr size_t kDeWriteDate = 24;   // 16-bit
constexpr size_t kDeClusterLow = 26;  // 16-bit
constexpr size_t kDeSize = 28;        // 32-bit
// Long-name slot: sequence byte (0x40 marks the last part, stored first), 13 UTF-16 units at
// bytes 1-10, 14-25 and 28-31, checksum of the short name at byte 13.
constexpr size_t kLfnChecksum = 13;
constexpr size_t kLfnUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr uint8_t kLfnLastPart = 0x40;
constexpr uint8_t kEntryEnd = 0x00;
constexpr uint8_t kEntryDeleted = 0xE5;

// Cyclic folders in a damaged volume would nest without end.
constexpr int kMaxDepth = 128;
// A multiple of the 512-byte alignment that ReadFile gives its buffer.
constexpr uint32_t kReadBlock = 65536;

// Open mounts the volume under this name and VolumePath puts it in front of each path, so both
// must use the same constant.
const char16_t kDrive[] = u"A:";

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 34 12 gives
// 0x1234.
uint16_t Load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Load32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Rotates the sum right by one bit, then adds the next byte modulo 256. It must run over the 11
// bytes as stored, blanks and a leading 0x05 included, since the long-name slots carry the sum of
// exactly those.
uint8_t ShortNameChecksum(const uint8_t* field) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + field[i]);
    return sum;
}

std::string Trimmed(const uint8_t* bytes, size_t count) {
    std::string text(reinterpret_cast<const char*>(bytes), count);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The lower-case flags of a short entry: ASCII letters and the accented capitals of CP437.
std::string LowerOem(std::string text) {
    static const uint8_t kPairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                                        {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            continue;
        }
        // No second value of a pair is the first value of another, so going on after a match
        // cannot change the character again.
        for (const auto& pair : kPairs)
            if (static_cast<uint8_t>(c) == pair[0])
                c = static_cast<char>(pair[1]);
    }
    return text;
}

// Collects a run of long-name slots in front of a short entry.
struct LongNameRun {
    // The other fields mean something only while this is set.
    bool active = false;
    int expected = 0; // part number the next slot must carry
    uint8_t checksum = 0;
    std::u16string units;

    void Reset() { *this = LongNameRun(); }

    // Slots arrive with the last part first, so the part numbers count down. A name of three parts
    // comes as 0x43, 0x02, 0x01, and expected goes 2, 1, 0. A slot out of step or with another
    // checksum drops the run, and the entry then falls back on its short name.
    void Add(const uint8_t* slot) {
        const int part = slot[0] & 0x1F;
        if (slot[0] & kLfnLastPart) {
            Reset();
            if (part == 0)
                return;
            active = true;
            checksum = slot[kLfnChecksum];
            // The last part comes first and tells the full length at once: three parts need 39
            // units. Each slot then writes at its own place.
            units.assign(size_t(part) * 13, u'\0');
        } else if (!active || part != expected || slot[kLfnChecksum] != checksum) {
            Reset();
            return;
        }
        for (int k = 0; k < 13; ++k)
            units[size_t(part - 1) * 13 + k] = Load16(slot + kLfnUnitOffsets[k]);
        expected = part - 1;
    }

    // The name when the run is complete and belongs to this short entry, else empty.
    std::u16string NameFor(const uint8_t* shortEntry) const {
        // expected reaches 0 once part 1 is in. The checksum ties the run to this short entry, so
        // slots left behind by a tool that knows only short names are not given to another file.
        if (!active || expected != 0 || ShortNameChecksum(shortEntry) != checksum)
            return {};
        // A name that fills its slots exactly has no terminator; find then returns npos and substr
        // takes all the units.
        const size_t end = units.find(u'\0');
        return units.substr(0, end);
    }
};

} // namespace

std::string FatErrorText(FatResult code) {
    switch (code) {
    case FatNone:
    case FatErrNoComponent:
        return "not found";
    case FatErrBrokenChain:
        return "broken cluster chain";
    case FatErrBrokenLongName:
    case FatErrLongNameStart:
        return "broken long-name entries";
    case FatErrNoBootSignature:
        return "boot sector signature missing";
    case FatErrBadBootClusterSize:
        return "bad cluster size in the boot sector";
    case FatErrBadGeometry:
        return "boot sector describes no valid volume";
    case FatErrBeyondPartition:
        return "data lies beyond the end of the partition";
    case FatErrPastDirEnd:
        return "read past the end of a folder";
    case FatErrPastFileEnd:
        return "read past the end of a file";
    case FatErrImageRead:
        return "image read failed";
    case FatErrPoolFull:
    case FatErrNoEntry:
        return "too many open objects";
    case FatErrTooLong:
        return "path too long";
    default:
        // The number is kept so that a code without a text here can still be looked up.
        return "FAT library error " + std::to_string(code);
    }
}

// Takes a path without a leading backslash: "DIR\F" becomes "A:\DIR\F", and the empty path becomes
// "A:", the root folder.
std::u16string VolumePath(const std::u16string& relative) {
    std::u16string path = kDrive;
    if (!relative.empty())
        path += u"\\" + relative;
    return path;
}

// A separator inside a name would split it in two when it is joined into a path, and another
// object would be opened.
bool IsWalkable(const std::u16string& walkName) {
    return !walkName.empty() && walkName.find_first_of(u"/\\") == std::u16string::npos;
}

bool IsSafeComponent(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (const char16_t c : name) {
        // Separators of either host, the drive colon, NUL and control characters.
        if (c == u'/' || c == u'\\' || c == u':' || c < 0x20)
            return false;
    }
    // A lone surrogate would become U+FFFD in UTF-8, and two different names could then end up as
    // one.
    return Utf16IsValid(name);
}

// Undoes Open in reverse order. The flags record how far Open came, so one that failed halfway is
// unwound by just the steps it completed. disk_ is a member and therefore still exists during
// these calls.
VolumeSession::~VolumeSession() {
    if (mounted_)
        FatUnmountDrive(kDrive);
    if (diskOpen_)
        FatCloseDisk(0);
    if (initialised_)
        FatExit();
}

bool VolumeSession::Open(ImageFile& file, const ImageLayout& layout, std::string& error) {
    FatInit(0);
    initialised_ = true;
    // Only FAT32 keeps its root folder in a cluster chain. 0 tells ReadTree that the root has no
    // cluster to register.
    rootCluster_ = layout.boot.fatBits == 32 ? layout.boot.rootCluster : 0;
    disk_ = std::make_unique<ReadOnlyDisk>(file, layout);
    FatResult r = ReadOnlyDisk::Register();
    if (r != FatOk) {
        error = "cannot register the image reader: " + FatErrorText(r);
        return false;
    }
    int16_t partitions[12] = {};
    uint16_t count = 0;
    r = FatOpenDisk(0, nullptr, partitions, 12, &count);
    if (r != FatOk) {
        error = "cannot read the partition table: " + FatErrorText(r);
        return false;
    }
    // Set before the count is tested, so the disk is also closed when no partition is found.
    diskOpen_ = true;
    if (count == 0) {
        error = "the FAT library finds no partition";
        return false;
    }
    // Only the first partition the library reports is mounted.
    r = FatMountDrive(partitions[0], kDrive);
    if (r != FatOk) {
        error = "cannot mount the volume: " + FatErrorText(r);
        return false;
    }
    mounted_ = true;
    return true;
}

bool VolumeSession::Info(FatVolumeInfo& info, std::string& error) {
    const FatResult r = FatGetVolumeInfo(kDrive, &info);
    if (r != FatOk) {
        error = "cannot count the free clusters: " + FatErrorText(r);
        return false;
    }
    return true;
}

bool VolumeSession::RootLabel(std::string& label, bool& present, std::string& error) {
    char buffer[FatMaxLabelLength + 1] = {};
    const FatResult r = FatGetLabel(kDrive, buffer, sizeof buffer);
    // Running off the end of the root folder just means that no label was met. The buffer starts
    // zeroed, so it then reads as an empty label and present becomes false.
    if (r != FatOk && r != FatErrPastDirEnd) {
        error = "cannot read the volume label: " + FatErrorText(r);
        return false;
    }
    label = buffer;
    present = buffer[0] != '\0';
    return true;
}

// Reads the folder entry by entry, in the order on the volume, gathering long-name slots in run
// until the short entry they precede. On a read error out keeps the entries found so far, so
// callers must go by the result.
bool VolumeSession::List(const std::u16string& folder, std::vector<VolumeEntry>& out,
                         std::string& error) {
    out.clear();
    const std::u16string path = VolumePath(folder);
    const FatResult handle = FatOpenFile(path.c_str());
    if (handle < 0) {
        error = "cannot open folder '" + Utf16ToUtf8(folder) + "': " + FatErrorText(handle);
        return false;
    }
    LongNameRun run;
    bool ok = true;
    for (;;) {
        uint8_t e[kEntryBytes];
        uint32_t done = 0;
        const FatResult r = FatReadFile(handle, e, kEntryBytes, &done);
        // A folder ends at its last cluster (or the fixed root area) when no end mark comes.
        if (r == FatErrPastDirEnd || (r == FatOk && done == 0))
            break;
        if (r != FatOk || done != kEntryBytes) {
            error = "cannot read folder '" + Utf16ToUtf8(folder) + "': " + FatErrorText(r);
            ok = false;
            break;
        }
        if (e[kDeName] == kEntryEnd)
            break;
        // Slots in front of a deleted entry must not pass to the next live one.
        if (e[kDeName] == kEntryDeleted) {
            run.Reset();
            continue;
        }
        const uint8_t attributes = e[kDeAttributes];
        // Must come before the label test below, because the attributes of a long-name slot
        // include the label bit.
        if ((attributes & 0x3F) == 0x0F) {
            run.Add(e);
            continue;
        }
        const std::u16string longName = run.NameFor(e);
        // The run is spent here even when the entry is skipped below, so its name cannot pass to
        // the next entry.
        run.Reset();
        if (attributes & kAttrVolumeLabel)
            continue; // the label, or an entry that is both label and folder
        std::string base = Trimmed(e + kDeName, 8);
        // A real leading 0xE5 would mark the entry as deleted, so it is stored as 0x05 and
        // restored here for display.
        if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05)
            base[0] = static_cast<char>(0xE5);
        std::string extension = Trimmed(e + kDeExtension, 3);
        if (base == "." || base == "..")
            continue;
        VolumeEntry entry;
        entry.shortName = extension.empty() ? base : base + "." + extension;
        if (!longName.empty()) {
            entry.name = longName;
            entry.walkName = longName;
        } else {
            // walkName goes back to the library in paths, so it keeps the stored bytes: a leading
            // 0x05 stays, the case flags are ignored and no code page is applied. name is the form
            // for people.
            const std::string stored =
                Trimmed(e + kDeName, 8) + (extension.empty() ? "" : "." + extension);
            // Where char is signed, the inner cast keeps byte 0x80 at 0x0080 instead of 0xFF80.
            for (const char c : stored)
                entry.walkName += static_cast<char16_t>(static_cast<uint8_t>(c));
            // The two flags work apart: README.TXT with 0x08 alone shows as readme.TXT, with 0x18
            // as readme.txt.
            if (e[kDeCaseFlags] & 0x08)
                base = LowerOem(base);
            if (e[kDeCaseFlags] & 0x10)
                extension = LowerOem(extension);
            entry.name =
                Utf8ToUtf16(Cp437ToUtf8(extension.empty() ? base : base + "." + extension));
        }
        entry.attributes = attributes;
        entry.size = entry.IsFolder() ? 0 : Load32(e + kDeSize);
        // The number is stored in two halves: high 0x0001 and low 0x0002 give cluster 0x10002.
        entry.firstCluster =
            (uint32_t(Load16(e + kDeClusterHigh)) << 16) | Load16(e + kDeClusterLow);
        entry.writeTime = Load16(e + kDeWriteTime);
        entry.writeDate = Load16(e + kDeWriteDate);
        out.push_back(entry);
    }
    FatCloseFile(handle);
    return ok;
}

// Hands the file to sink in blocks of at most 64 KiB, valid only during the call. When sink
// returns false, reading stops and error is left untouched, so a sink that wants a message must
// supply it.
bool VolumeSession::ReadFile(const std::u16string& path, uint32_t expectedSize,
                             const std::function<bool(const uint8_t*, size_t)>& sink,
                             std::string& error) {
    const std::u16string full = VolumePath(path);
    const FatResult handle = FatOpenFile(full.c_str());
    if (handle < 0) {
        error = "cannot open '" + Utf16ToUtf8(path) + "': " + FatErrorText(handle);
        return false;
    }
    // A buffer aligned to a sector lets the library read whole clusters straight into it.
    struct AlignedDelete {
        // Memory from the aligned new[] must go back through the matching aligned delete[], which
        // the default deleter would not call.
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(512)); }
    };
    std::unique_ptr<uint8_t[], AlignedDelete> block(
        static_cast<uint8_t*>(::operator new[](kReadBlock, std::align_val_t(512))));
    // 64 bits, so that a chain running past 4 GiB cannot wrap round to the 32-bit size of the
    // entry.
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        uint32_t done = 0;
        const FatResult r = FatReadFile(handle, block.get(), kReadBlock, &done);
        if (r != FatOk) {
            error = "cannot read '" + Utf16ToUtf8(path) + "': " + FatErrorText(r);
            ok = false;
            break;
        }
        if (done == 0)
            break;
        total += done;
        if (!sink(block.get(), done)) {
            ok = false;
            break;
        }
    }
    FatCloseFile(handle);
    // Compared only after a full read, so that an earlier error message is not replaced. This
    // catches a chain shorter than its entry claims.
    if (ok && total != expectedSize) {
        error = "'" + Utf16ToUtf8(path) + "' reads " + std::to_string(total) +
                " bytes, its entry says " + std::to_string(expectedSize);
        ok = false;
    }
    return ok;
}

// The root has no entry of its own, so a folder entry is made up for it. On FAT32 its cluster is
// registered first, so a folder that points back at the root is found out.
bool VolumeSession::ReadTree(TreeNode& root, std::string& error) {
    root = TreeNode();
    root.entry.attributes = kAttrDirectory;
    std::map<uint32_t, std::u16string> folders; // first cluster -> the folder that has it
    if (rootCluster_ != 0)
        folders[rootCluster_] = u"";
    return ReadTreeBelow(root, u"", 0, folders, error);
}

// Fills node depth first. folders is shared by the whole walk, while depth counts the levels of
// this branch. A failure anywhere ends the walk and leaves the tree partly filled.
bool VolumeSession::ReadTreeBelow(TreeNode& node, const std::u16string& path, int depth,
                                  std::map<uint32_t, std::u16string>& folders, std::string& error) {
    // The root is depth 0, so levels 0 to 127 are read. Folders with first cluster 0 bypass the
    // cluster check below, and this limit alone bounds them.
    if (depth >= kMaxDepth) {
        error = "folders nest deeper than " + std::to_string(kMaxDepth) + " levels at '" +
                Utf16ToUtf8(path) + "' (damaged volume?)";
        return false;
    }
    std::vector<VolumeEntry> entries;
    if (!List(path, entries, error))
        return false;
    for (const VolumeEntry& entry : entries) {
        TreeNode child;
        child.entry = entry;
        // A folder whose name cannot be walked (a separator inside it) is listed, not entered.
        if (entry.IsFolder() && IsWalkable(entry.walkName)) {
            const std::u16string childPath =
                path.empty() ? entry.walkName : path + u"\\" + entry.walkName;
            // Two folders on one cluster chain: a damaged volume whose folders would loop
            // (or be listed twice).
            if (entry.firstCluster != 0) {
                // emplace leaves an existing record alone and returns it, so the message can name
                // the folder that had the cluster first. The check must precede the descent: if
                // A\B starts at A's own cluster, the walk stops here.
                const auto [it, inserted] = folders.emplace(entry.firstCluster, childPath);
                if (!inserted) {
                    error = "folder '" + Utf16ToUtf8(childPath) + "' shares its clusters with '" +
                            (it->second.empty() ? std::string("the root folder")
                                                : Utf16ToUtf8(it->second)) +
                            "' (damaged volume)";
                    return false;
                }
            }
            if (!ReadTreeBelow(child, childPath, depth + 1, folders, error))
                return false;
        }
        // Added only once its subtree is complete, since the move empties child. A folder that was
        // not entered is added without children.
        node.children.push_back(std::move(child));
    }
    return true;
}

// Adds to totals without clearing them, and does not count node itself. A root holding one folder
// with files of 100 and 50 bytes adds 1 folder, 2 files and 150 bytes.
void AddTotals(const TreeNode& node, TreeTotals& totals) {
    for (const TreeNode& child : node.children) {
        if (child.entry.IsFolder()) {
            ++totals.folders;
            AddTotals(child, totals);
        } else {
            ++totals.files;
            totals.bytes += child.entry.size;
        }
    }
}

} // namespace kt48pack
