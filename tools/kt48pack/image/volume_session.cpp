// kt48pack: a FAT volume of an image file, read through the FAT library's reader calls.
#include "tools/kt48pack/image/volume_session.h"

#include <algorithm>
#include <new>

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Cyclic folders in a damaged volume would nest without end.
constexpr int kMaxDepth = 128;
constexpr uint32_t kReadBlock = 65536;
constexpr size_t kMaxPartitions = 12; // the library's partition table

const char16_t kDrive[] = u"A:";

// The lower-case flags of a short entry: ASCII letters and the accented capitals of CP437.
std::string LowerOem(std::string text) {
    static const uint8_t kPairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                                        {0x92, 0x91}, {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
            continue;
        }
        for (const auto& pair : kPairs)
            if (static_cast<uint8_t>(c) == pair[0])
                c = static_cast<char>(pair[1]);
    }
    return text;
}

VolumeEntry FromDirEntry(const FatDirEntry& e) {
    VolumeEntry entry;
    entry.shortName = e.shortName;
    if (e.longName[0] != 0) {
        entry.name = e.longName;
        entry.walkName = e.longName;
    } else {
        // The library finds a short name stored with 0x05 by its first byte 0xE5, as shortName
        // shows it.
        for (const char c : entry.shortName)
            entry.walkName += static_cast<char16_t>(static_cast<uint8_t>(c));
        const size_t dot = entry.shortName.find('.', 1);
        std::string base = entry.shortName.substr(0, dot);
        std::string extension = dot == std::string::npos ? "" : entry.shortName.substr(dot + 1);
        if (e.caseFlags & kDeLowerName)
            base = LowerOem(base);
        if (e.caseFlags & kDeLowerExtension)
            extension = LowerOem(extension);
        entry.name = Utf8ToUtf16(Cp437ToUtf8(extension.empty() ? base : base + "." + extension));
    }
    entry.attributes = e.attributes;
    entry.size = entry.IsFolder() ? 0 : e.size;
    entry.firstCluster = e.firstCluster;
    entry.writeTime = e.writeTime;
    entry.writeDate = e.writeDate;
    entry.orphanSlots = e.orphanSlots;
    return entry;
}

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
        return "no FAT boot sector";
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
    case FatErrNotADirectory:
        return "not a folder";
    default:
        return "FAT library error " + std::to_string(code);
    }
}

std::string BootFieldText(FatResult code, const FatGeometry& g) {
    const std::string total = std::to_string(g.totalSectors);
    const uint64_t fatEnd = uint64_t(g.reservedSectors) + uint64_t(g.fatCount) * g.fatSize;
    std::string what;
    switch (code) {
    case FatErrBootBytesPerSector:
        what = "bytes per sector is " + std::to_string(g.bytesPerSector) + ", not 512";
        break;
    case FatErrBadBootClusterSize:
        what = "sectors per cluster is " + std::to_string(g.sectorsPerCluster) +
               ", not a power of two from 1 to 128";
        break;
    case FatErrBootReservedSectors:
        what = g.reservedSectors == 0
                   ? "reserved sector count is 0"
                   : "reserved sector count " + std::to_string(g.reservedSectors) +
                         " reaches past the volume's " + total + " sectors";
        break;
    case FatErrBootFatCount:
        what = "FAT count is 0";
        break;
    case FatErrBootRootEntries:
        what = g.rootEntries == 0 ? "root entry count is 0 on a FAT12/FAT16 volume"
                                  : "the root folder's " + std::to_string(g.rootEntries) +
                                        " entries reach past the volume's " + total + " sectors";
        break;
    case FatErrBootTotalSectors:
        what = g.totalSectors == 0
                   ? "total sector count is 0"
                   : "total sector count " + total + " leaves no room for a data cluster";
        break;
    case FatErrBootFatSize:
        what = g.fatSize == 0 ? "FAT size is 0"
               : fatEnd >= g.totalSectors
                   ? "FAT size " + std::to_string(g.fatSize) + " sectors (" +
                         HumanSize(uint64_t(g.fatSize) * kSectorBytes) + ") does not fit in the " +
                         "volume's " + total + " sectors"
                   : "FAT size " + std::to_string(g.fatSize) + " sectors is too small for " +
                         std::to_string(g.clusterCount) + " clusters";
        break;
    case FatErrBootRootCluster:
        what = "root folder cluster " + std::to_string(g.rootCluster) +
               " is outside the data clusters 2-" + std::to_string(uint64_t(g.clusterCount) + 1);
        break;
    case FatErrBadGeometry:
        what = "active FAT " + std::to_string(g.activeFat) + " of " + std::to_string(g.fatCount) +
               " FATs does not exist";
        break;
    default:
        return FatErrorText(code);
    }
    return "boot sector: " + what;
}

std::u16string VolumePath(const std::u16string& relative) {
    std::u16string path = kDrive;
    if (!relative.empty())
        path += u"\\" + relative;
    return path;
}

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
    return Utf16IsValid(name);
}

VolumeSession::~VolumeSession() {
    Close();
}

void VolumeSession::Close() {
    if (mounted_)
        FatUnmountDrive(kDrive);
    if (diskOpen_)
        FatCloseDisk(0);
    if (initialised_)
        FatExit();
    mounted_ = diskOpen_ = initialised_ = false;
    disk_.reset();
}

std::vector<uint64_t> TableOffsets() {
    std::vector<uint64_t> offsets{0};
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        if (mode.placement == kt48::LoaderPlacement::InFront)
            offsets.push_back(uint64_t(mode.loaderAreaKB) * 1024);
    }
    return offsets;
}

const kt48::PackingMode* ModeInFrontAt(uint64_t offset) {
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        if (mode.placement == kt48::LoaderPlacement::InFront &&
            uint64_t(mode.loaderAreaKB) * 1024 == offset)
            return &mode;
    }
    return nullptr;
}

namespace {

// "byte 0, 8192 or 16384": the places a table was looked for, smallest first.
std::string TableOffsetsText() {
    std::vector<uint64_t> offsets = TableOffsets();
    std::sort(offsets.begin(), offsets.end());
    std::string text = "byte ";
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (i > 0)
            text += i + 1 == offsets.size() ? " or " : ", ";
        text += std::to_string(offsets[i]);
    }
    return text;
}

} // namespace

bool VolumeSession::Open(ImageFile& file, ImageLayout& layout, std::string& error) {
    std::string failure;
    bool sawTable = false;
    for (const uint64_t offset : TableOffsets()) {
        if (TryDisk(file, offset, false, layout, failure, sawTable))
            break;
    }
    // A volume without a table whose boot code happens to look like table entries.
    if (!mounted_ && !TryDisk(file, 0, true, layout, failure, sawTable)) {
        error = !failure.empty() ? failure
                : sawTable
                    ? "the partition table lists no FAT partition"
                    : "no partition table at " + TableOffsetsText() + " and no FAT boot sector";
        return false;
    }
    const FatGeometry& g = layout.geometry;
    rootCluster_ = g.rootCluster;
    // Counting the free clusters reads the whole FAT: a FAT that the file does not hold is a
    // claim, and reading it would cost time in proportion to the claim, not to the file.
    const uint64_t fatStart =
        layout.volumeOffset +
        (uint64_t(g.reservedSectors) + uint64_t(g.activeFat) * g.fatSize) * kSectorBytes;
    if (fatStart + g.fatBytesUsed > file.length()) {
        error = "boot sector: the FAT of " + std::to_string(g.clusterCount) + " clusters (" +
                HumanSize(g.fatBytesUsed) + " from byte " + std::to_string(fatStart) +
                ") ends past the end of the file (" + HumanSize(file.length()) + ")";
        return false;
    }
    const FatResult r = FatGetGeometry(kDrive, &layout.geometry);
    if (r != FatOk) {
        error = "cannot count the free clusters: " + FatErrorText(r);
        return false;
    }
    return true;
}

bool VolumeSession::TryDisk(ImageFile& file, uint64_t offset, bool hideTable, ImageLayout& layout,
                            std::string& failure, bool& sawTable) {
    Close();
    FatInit(0);
    initialised_ = true;
    disk_ = std::make_unique<ImageDisk>(file, offset, hideTable);
    int16_t numbers[kMaxPartitions] = {};
    uint16_t count = 0;
    if (ImageDisk::Register() != FatOk ||
        FatOpenDisk(0, nullptr, numbers, kMaxPartitions, &count) != FatOk)
        return false;
    diskOpen_ = true;
    ImageLayout found;
    found.diskOffset = offset;
    for (uint16_t i = 0; i < count && i < kMaxPartitions; ++i) {
        FatPartitionInfo info{};
        FatGetPartitionInfo(numbers[i], &info);
        found.partitions.push_back(info);
        sawTable = sawTable || !info.wholeDisk;
    }
    for (size_t i = 0; i < found.partitions.size() && !mounted_; ++i) {
        // A volume without a table starts at byte 0 of the file, never behind a loader area.
        if (found.partitions[i].wholeDisk && offset != 0)
            continue;
        const FatResult r = FatMountDriveReadOnly(numbers[i], kDrive);
        if (r == FatOk) {
            mounted_ = true;
            found.chosen = static_cast<int>(i);
        } else if (failure.empty() && r != FatErrNoBootSignature && !hideTable) {
            // (The second look at sector 0 may take a partition table for a boot sector: what
            // it refuses says nothing.)
            FatGeometry g{};
            FatReadBootSector(numbers[i], &g);
            failure = BootFieldText(r, g);
        }
    }
    if (!mounted_)
        return false;
    const FatPartitionInfo& chosen = found.partitions[found.chosen];
    FatReadBootSector(numbers[found.chosen], &found.geometry);
    found.volumeOffset = offset + uint64_t(chosen.start) * kSectorBytes;
    if (chosen.wholeDisk) {
        found.kind = ImageLayout::Kind::WholeVolume;
        found.partitions.clear();
        found.chosen = -1;
    } else if (offset > 0) {
        found.loaderOffset = 0;
        found.loaderSize = offset;
    } else {
        found.loaderOffset = kSectorBytes;
        found.loaderSize = chosen.start > 1 ? (uint64_t(chosen.start) - 1) * kSectorBytes : 0;
    }
    // Scanning a gap for loader bytes stops here; real gaps are at most a few MiB.
    constexpr uint64_t kMaxLoaderScan = 16u << 20;
    found.loaderUsed =
        file.UsedLength(found.loaderOffset, std::min(found.loaderSize, kMaxLoaderScan));
    layout = found;
    return true;
}

bool VolumeSession::List(const std::u16string& folder, std::vector<VolumeEntry>& out,
                         std::string& error, TreeNode* dots) {
    out.clear();
    const std::u16string path = VolumePath(folder);
    const FatResult handle = FatOpenDir(path.c_str());
    if (handle < 0) {
        error = "cannot open folder '" + Utf16ToUtf8(folder) + "': " + FatErrorText(handle);
        return false;
    }
    FatDirEntry e;
    FatResult r = FatOk;
    while ((r = FatReadDir(handle, &e)) == FatOk) {
        const std::string shortName = e.shortName;
        if (dots != nullptr && (e.attributes & kAttrVolumeLabel) == 0 && shortName == ".")
            dots->dot = e.firstCluster;
        if (dots != nullptr && (e.attributes & kAttrVolumeLabel) == 0 && shortName == "..")
            dots->dotDot = e.firstCluster;
        // The label, an entry that is both label and folder, and the dot entries.
        if ((e.attributes & kAttrVolumeLabel) || shortName == "." || shortName == "..")
            continue;
        out.push_back(FromDirEntry(e));
    }
    FatCloseDir(handle);
    if (r != FatNone) {
        error = "cannot read folder '" + Utf16ToUtf8(folder) + "': " + FatErrorText(r);
        return false;
    }
    return true;
}

bool VolumeSession::ReadFile(const std::u16string& path, const std::string& shown,
                             uint32_t expectedSize,
                             const std::function<bool(const uint8_t*, size_t)>& sink,
                             std::string& error) {
    const std::u16string full = VolumePath(path);
    const FatResult handle = FatOpenFile(full.c_str());
    if (handle < 0) {
        error = "cannot open '" + shown + "': " + FatErrorText(handle);
        return false;
    }
    // A buffer aligned to a sector lets the library read whole clusters straight into it.
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(512)); }
    };
    std::unique_ptr<uint8_t[], AlignedDelete> block(
        static_cast<uint8_t*>(::operator new[](kReadBlock, std::align_val_t(512))));
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        uint32_t done = 0;
        const FatResult r = FatReadFile(handle, block.get(), kReadBlock, &done);
        if (r != FatOk) {
            error = "cannot read '" + shown + "': " + FatErrorText(r);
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
    if (ok && total != expectedSize) {
        error = "'" + shown + "' reads " + std::to_string(total) + " bytes, its entry says " +
                std::to_string(expectedSize);
        ok = false;
    }
    return ok;
}

bool VolumeSession::ReadTree(TreeNode& root, std::string& error,
                             std::vector<std::string>* warnings) {
    root = TreeNode();
    root.entry.attributes = kAttrDirectory;
    std::map<uint32_t, std::u16string> folders; // first cluster -> the folder that has it
    if (rootCluster_ != 0)
        folders[rootCluster_] = u"";
    warnings_ = warnings;
    const bool read = ReadTreeBelow(root, u"", 0, folders, error);
    warnings_ = nullptr;
    return read;
}

bool VolumeSession::FolderDamage(const std::string& text, std::string& error) {
    if (warnings_ == nullptr) {
        error = text;
        return false;
    }
    warnings_->push_back(text);
    return true;
}

bool VolumeSession::ReadTreeBelow(TreeNode& node, const std::u16string& path, int depth,
                                  std::map<uint32_t, std::u16string>& folders, std::string& error) {
    if (depth >= kMaxDepth)
        return FolderDamage("folders nest deeper than " + std::to_string(kMaxDepth) +
                                " levels at '" + Utf16ToUtf8(path) + "' (damaged volume?)",
                            error);
    std::vector<VolumeEntry> entries;
    std::string listError;
    if (!List(path, entries, listError, &node)) {
        if (depth > 0)
            return FolderDamage(listError, error);
        error = listError; // without its root there is no tree
        return false;
    }
    node.read = true;
    for (const VolumeEntry& entry : entries) {
        TreeNode child;
        child.entry = entry;
        // A folder whose name cannot be walked (a separator inside it) is listed, not entered.
        if (entry.IsFolder() && IsWalkable(entry.walkName)) {
            const std::u16string childPath =
                path.empty() ? entry.walkName : path + u"\\" + entry.walkName;
            // Two folders on one cluster chain: a damaged volume whose folders would loop
            // (or be listed twice).
            const auto [it, inserted] = entry.firstCluster != 0
                                            ? folders.emplace(entry.firstCluster, childPath)
                                            : std::make_pair(folders.end(), true);
            if (!inserted) {
                if (!FolderDamage("folder '" + Utf16ToUtf8(childPath) +
                                      "' shares its clusters with '" +
                                      (it->second.empty() ? std::string("the root folder")
                                                          : Utf16ToUtf8(it->second)) +
                                      "' (damaged volume)",
                                  error))
                    return false;
            } else if (!ReadTreeBelow(child, childPath, depth + 1, folders, error)) {
                return false;
            }
        }
        node.children.push_back(std::move(child));
    }
    return true;
}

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
