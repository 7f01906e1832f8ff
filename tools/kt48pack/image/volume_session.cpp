// kt48pack: a FAT volume of an image file, read through the FAT library's reader calls.
#include "tools/kt48pack/image/volume_session.h"

#include <algorithm>
#include <new>

#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Finds the FAT volume inside an image file, mounts it read-only and describes where it lies. Open
// drives the search: it calls TryDisk for one combination of offset, read options and table
// visibility after another until a volume mounts. Each TryDisk begins with Close, so attempts do
// not pile up, and it hands out its layout on success alone. The first failure text survives later
// attempts and becomes Open's error. The mount stays up after Open returns, for readers that go
// through the same drive letter, until Close or the destructor takes it down.
constexpr size_t kMaxPartitions = 12; // the library's partition table

// The walk in volume_walk.cpp names the same drive in its own constant, so its library calls reach
// the volume mounted here. The two have to stay equal.
const char16_t kDrive[] = u"A:";

// The lower-case flags of a short entry: ASCII letters and the accented capitals of CP437.
std::string LowerOem(std::string text) {
    // Each pair is {capital byte, small byte}. No small byte stands in the first column as well,
    // so the lookup below can run on after a hit without changing the character a second time;
    // keep that true when adding a pair.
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

// Masks to the low byte, so a caller can pass a 16-bit signature as it is: 0xAA55 gives "55", and
// shifted right by 8 it gives "AA", the order in which the two bytes lie on disk.
std::string HexByte(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", unsigned(value & 0xFF));
    return text;
}

} // namespace

VolumeEntry FromDirEntry(const FatDirEntry& e) {
    VolumeEntry entry;
    entry.shortName = e.shortName;
    if (e.longName[0] != 0) {
        entry.name = e.longName;
    } else {
        // The search starts at index 1, so a dot in first place does not count as the separator.
        // "README.TXT" splits at 6 into "README" and "TXT"; without a dot, find gives npos and the
        // base is the whole name.
        const size_t dot = entry.shortName.find('.', 1);
        std::string base = entry.shortName.substr(0, dot);
        std::string extension = dot == std::string::npos ? "" : entry.shortName.substr(dot + 1);
        // Base and extension have a flag of their own: with the first flag alone, "README.TXT" is
        // shown as "readme.TXT". The lowering works on CP437 bytes, so it has to come before the
        // conversion to UTF-16. shortName keeps its stored form.
        if (e.caseFlags & kDeLowerName)
            base = LowerOem(base);
        if (e.caseFlags & kDeLowerExtension)
            extension = LowerOem(extension);
        entry.name = Utf8ToUtf16(Cp437ToUtf8(extension.empty() ? base : base + "." + extension));
    }
    entry.attributes = e.attributes;
    // IsFolder reads entry.attributes, so the line above must come first. A size in a folder's
    // entry is dropped here; code that wants to report it has to look at the FatDirEntry.
    entry.size = entry.IsFolder() ? 0 : e.size;
    entry.firstCluster = e.firstCluster;
    entry.writeTime = e.writeTime;
    entry.writeDate = e.writeDate;
    entry.createTime = e.createTime;
    entry.createDate = e.createDate;
    entry.accessDate = e.accessDate;
    return entry;
}

// Several codes share a text where the difference does not matter to a user. A code without a text
// of its own is shown by number, so it can still be told apart.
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
    // Counted in 64 bits, because the FAT size comes from an unchecked field: a product that
    // wrapped at 32 bits would seem to fit in the volume.
    const uint64_t fatEnd = uint64_t(g.reservedSectors) + uint64_t(g.fatCount) * g.fatSize;
    // The 16-bit field holds the size unless it is 0; FAT32 keeps it at byte 36.
    const std::string fatSizeField =
        g.fatSize > 0xFFFF || g.fatType == FatType32 ? "byte 36 (FAT size)" : "byte 22 (FAT size)";
    std::string what;
    switch (code) {
    case FatErrNoBootSignature:
        what = "no 55 AA signature at byte 510 (it holds " + HexByte(g.signature & 0xFF) + " " +
               HexByte(g.signature >> 8) + ")";
        break;
    case FatErrBootBytesPerSector:
        what = "byte 11 (bytes per sector) is " + std::to_string(g.bytesPerSector) + ", not 512";
        break;
    case FatErrBadBootClusterSize:
        what = "byte 13 (sectors per cluster) is " + std::to_string(g.sectorsPerCluster) +
               ", not a power of two from 1 to 128";
        break;
    case FatErrBootReservedSectors:
        what = g.reservedSectors == 0
                   ? "byte 14 (reserved sectors) is 0"
                   : "byte 14 (reserved sectors) is " + std::to_string(g.reservedSectors) +
                         ", past the volume's " + total + " sectors";
        break;
    case FatErrBootFatCount:
        what = "byte 16 (FAT count) is 0";
        break;
    case FatErrBootRootEntries:
        what = g.rootEntries == 0
                   ? "byte 17 (root entries) is 0 on a FAT12/FAT16 volume"
                   : "byte 17 (root entries) is " + std::to_string(g.rootEntries) +
                         ": the root folder reaches past the volume's " + total + " sectors";
        break;
    case FatErrBootTotalSectors:
        what = g.totalSectors == 0 ? "bytes 19 and 32 (total sectors) are 0"
                                   : "total sectors (byte 19 or 32) is " + total +
                                         ", which leaves no room for a data cluster";
        break;
    // With 1 reserved sector, 3 FATs of 9 sectors and a volume of 20 sectors, fatEnd is 28, so the
    // message blames the count 3. With 2 such FATs, fatEnd is 19 and the size is judged instead.
    case FatErrBootFatSize:
        // A FAT count past 2 is the likelier fault when the copies do not fit.
        if (g.fatSize != 0 && g.fatCount > 2 && fatEnd >= g.totalSectors) {
            what = "byte 16 (FAT count) is " + std::to_string(g.fatCount) +
                   ", not 1 or 2: " + std::to_string(g.fatCount) + " FATs of " +
                   std::to_string(g.fatSize) + " sectors do not fit in the volume's " + total +
                   " sectors";
            break;
        }
        // Three cases in order: a size of 0, a size whose FATs reach the volume's end or beyond,
        // and otherwise a FAT that fits but has too few entries for the cluster count.
        what = g.fatSize == 0 ? fatSizeField + " is 0"
               : fatEnd >= g.totalSectors
                   ? fatSizeField + " is " + std::to_string(g.fatSize) + " sectors (" +
                         HumanSize(uint64_t(g.fatSize) * kSectorBytes) + "), which does not " +
                         "fit in the volume's " + total + " sectors"
                   : fatSizeField + " is " + std::to_string(g.fatSize) +
                         " sectors, too small for " + std::to_string(g.clusterCount) + " clusters";
        break;
    case FatErrBootRootCluster:
        // Data clusters are numbered from 2, so the last one is clusterCount + 1: a volume of 100
        // clusters has 2-101. The sum is made in 64 bits so that adding 1 cannot wrap.
        what = "byte 44 (root folder cluster) is " + std::to_string(g.rootCluster) +
               ", outside the data clusters 2-" + std::to_string(uint64_t(g.clusterCount) + 1);
        break;
    case FatErrBadGeometry:
        what = "byte 40 (extended flags) names active FAT " + std::to_string(g.activeFat) + " of " +
               std::to_string(g.fatCount);
        break;
    default:
        // A code that is not about a boot sector field returns here, without the "boot sector "
        // prefix added below.
        return FatErrorText(code);
    }
    return "boot sector " + what;
}

VolumeSession::~VolumeSession() {
    Close();
}

// Undoes the steps of TryDisk in reverse, each one guarded by its own flag, so it may be called
// after an attempt that stopped half way, or twice in a row. disk_ goes last: the library calls
// above still have the disk open.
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

// The order matters: Open tries the offsets as listed, and the first one that mounts wins. The
// loader area is given in KB, so a mode with 16 adds byte 16384.
std::vector<uint64_t> TableOffsets() {
    std::vector<uint64_t> offsets{0};
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        if (mode.placement == kt48::LoaderPlacement::InFront)
            offsets.push_back(uint64_t(mode.loaderAreaKB) * 1024);
    }
    return offsets;
}

// The result points into the mode table itself, so the caller does not own it. If two modes have
// the same loader area, the first in the table is returned.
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
    // Sorts a copy for display; the search order of TableOffsets is not touched.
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

namespace {

// Turns the two failures with a known field into the value found there. For the entry array, a
// sector of 0 or 1 (the protective table and the header itself) or one beyond 32 bits is blamed
// first; if the sector is in range, the entry size is named.
std::string GptText(FatResult code, const FatGptInfo& info) {
    if (code == FatErrGptHeader)
        return !info.signatureValid
                   ? "its GPT header (sector 1) lacks the 'EFI PART' signature at byte 0"
                   : "its GPT header's size (byte 12 of sector 1) is " +
                         std::to_string(info.headerSize) + ", not 92 to 512";
    if (code == FatErrGptEntries)
        return info.entriesLba <= 1 || info.entriesLba > 0xFFFFFFFFu
                   ? "its GPT header's entry array sector (byte 72 of sector 1) is " +
                         std::to_string(info.entriesLba)
                   : "its GPT header's entry size (byte 84 of sector 1) is " +
                         std::to_string(info.entrySize) + ", not 128 times a power of two";
    return "its GPT cannot be read: " + FatErrorText(code);
}

} // namespace

// The pass with the first options covers all offsets, and the hidden-table look at byte 0, before
// the second pass drops the signature rule. A volume with 55 AA behind a 16 KiB loader area
// therefore wins over one without it at byte 0.
bool VolumeSession::Open(ImageFile& file, ImageLayout& layout, std::string& error,
                         std::vector<Finding>* notes) {
    std::string failure;
    bool sawTable = false;
    // Strictly first, as the plug-in's own mount reads; then as other readers read.
    // A FAT32 volume is always read as other readers read it, whatever byte 17 holds.
    for (const uint32_t options : {uint32_t(FatReadFat32RootEntries),
                                   uint32_t(FatReadFat32RootEntries | FatReadNoSignature)}) {
        // The break leaves just this loop. The test of mounted_ after it then skips the
        // hidden-table attempt, whose Close would take the new mount down again.
        for (const uint64_t offset : TableOffsets()) {
            if (TryDisk(file, offset, false, options, layout, failure, sawTable))
                break;
        }
        // A volume without a table whose boot code happens to look like table entries.
        if (mounted_ || TryDisk(file, 0, true, options, layout, failure, sawTable))
            break;
    }
    if (!mounted_) {
        // The most specific reason wins: a field that refused a mount, then a table without a
        // usable partition, then nothing found at the places searched.
        error = !failure.empty() ? failure
                : sawTable       ? "the partition table lists no FAT partition"
                                 : "no partition table at " + TableOffsetsText() +
                                 " and no FAT boot sector at byte 0";
        return false;
    }
    // A reference into the caller's layout, so the free-cluster count read further down ends up
    // there too.
    FatGeometry& g = layout.geometry;
    // Counting the free clusters reads the whole FAT: a FAT that the file does not hold is a
    // claim, and reading it would cost time in proportion to the claim, not to the file.
    const uint64_t fatStart =
        layout.volumeOffset +
        (uint64_t(g.reservedSectors) + uint64_t(g.activeFat) * g.fatSize) * kSectorBytes;
    // The active FAT is the one measured: with 1 reserved sector, FATs of 9 sectors and active FAT
    // 1, it starts 10 sectors into the volume. Returning false here leaves the volume mounted
    // until the session is closed.
    if (fatStart + g.fatBytesUsed > file.length()) {
        error = "boot sector: the FAT of " + std::to_string(g.clusterCount) + " clusters (" +
                HumanSize(g.fatBytesUsed) + " from byte " + std::to_string(fatStart) +
                ") ends past the end of the file (" + HumanSize(file.length()) + ")";
        return false;
    }
    // Kept aside because the call below fills g again, and the note about a missing signature
    // needs the value from the boot sector read in TryDisk.
    const uint32_t signature = g.signature;
    const FatResult r = FatGetGeometry(kDrive, &g);
    if (r != FatOk) {
        error = "cannot count the free clusters: " + FatErrorText(r);
        return false;
    }
    if (notes == nullptr)
        return true;
    // A volume without a table (mkfs.fat -C, a partition copied out) holds every sector its boot
    // sector counts, as fsck.fat reads it; behind a table the file may end early (--compact
    // keeps the plug-in's exact file) and reads on as zeros.
    const uint64_t volumeEnd = layout.volumeOffset + uint64_t(g.totalSectors) * kSectorBytes;
    // The count of missing sectors is rounded up, so a sector cut in half counts as missing. With
    // 512-byte sectors, a file of 1000 bytes and a volume end of 2048 lack 1048 bytes, given as 3
    // sectors.
    if (layout.kind == ImageLayout::Kind::WholeVolume && volumeEnd > file.length())
        notes->push_back(Finding{
            "volume-past-file",
            {},
            -1,
            "the boot sector gives the volume " + std::to_string(g.totalSectors) +
                " sectors, to byte " + std::to_string(volumeEnd) + ", past the end of the file (" +
                std::to_string(file.length()) + " bytes): its last " +
                std::to_string((volumeEnd - file.length() + kSectorBytes - 1) / kSectorBytes) +
                " sectors are missing"});
    if (signature != kBootSignature)
        notes->push_back(
            Finding{"no-signature",
                    {},
                    -1,
                    "no 55 AA signature at byte " + std::to_string(layout.volumeOffset + 510) +
                        " (the boot sector's bytes 510-511 hold " + HexByte(signature) + " " +
                        HexByte(signature >> 8) + "); its fields are sound and it is read"});
    // The kind must be tested before the index is used: TryDisk sets chosen to -1 and empties the
    // partition list for a volume without a table. Entries from a GPT are left out, as the type
    // byte belongs to the older table.
    if (layout.kind == ImageLayout::Kind::Table && !layout.gpt) {
        const FatPartitionInfo& chosen = layout.partitions[layout.chosen];
        if (FatIsFatPartitionType(chosen.type) != FatYes)
            notes->push_back(Finding{"partition-type",
                                     {},
                                     -1,
                                     "partition entry " + std::to_string(chosen.entry + 1) +
                                         " has type 0x" + HexByte(chosen.type) +
                                         ", not a FAT type, but holds a FAT volume; it is read"});
    }
    return true;
}

// Makes one attempt and leaves the session either mounted, with layout filled, or unmounted with
// layout as it was. After a false return the library may still be initialised and the disk open;
// the Close of the next attempt or of the destructor clears that. failure is written when still
// empty, and sawTable can go from false to true but not back.
bool VolumeSession::TryDisk(ImageFile& file, uint64_t offset, bool hideTable, uint32_t options,
                            ImageLayout& layout, std::string& failure, bool& sawTable) {
    // Disk 0 and the one drive letter are used again by each attempt, so what an earlier one left
    // open has to go first.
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
    FatGptInfo gpt{};
    // On success, numbers and count hold the GPT's partitions in place of those from the table.
    // FatNone means no GPT; another error is noted as the failure, and the search goes on with the
    // list as it stands.
    const FatResult gptRead = FatReadGpt(0, &gpt, numbers, kMaxPartitions, &count);
    found.gpt = gptRead == FatOk;
    if (gptRead != FatOk && gptRead != FatNone && failure.empty() && !hideTable)
        failure = "the partition table at byte " + std::to_string(offset) +
                  " has a protective GPT entry, but " + GptText(gptRead, gpt);
    // Fills partitions in step with numbers, so one index serves both in the mount loop below. The
    // second limit keeps the index inside numbers, whatever count says.
    for (uint16_t i = 0; i < count && i < kMaxPartitions; ++i) {
        FatPartitionInfo info{};
        FatGetPartitionInfo(numbers[i], &info);
        found.partitions.push_back(info);
        sawTable = sawTable || !info.wholeDisk;
    }
    // Has to stand between the listing above and the mounts below: the table is hidden just for
    // the listing.
    disk_->ShowTable();
    for (size_t i = 0; i < found.partitions.size() && !mounted_; ++i) {
        const FatPartitionInfo& p = found.partitions[i];
        // A volume without a table starts at byte 0 of the file, never behind a loader area.
        if (p.wholeDisk && offset != 0)
            continue;
        const FatResult r = FatMountDriveReadOnlyWith(numbers[i], kDrive, options);
        // A refusal in the first, strict pass is not recorded, because the same volume may still
        // mount in the second. The text thus describes what stopped even the lenient reading.
        if (r == FatOk) {
            mounted_ = true;
            found.chosen = static_cast<int>(i);
        } else if (failure.empty() && !hideTable && (options & FatReadNoSignature) != 0 &&
                   !p.wholeDisk) {
            // (The second look at sector 0 may take a partition table for a boot sector: what
            // it refuses says nothing.)
            FatGeometry g{};
            // Reads the refused sector once more, since BootFieldText quotes the field values that
            // stand there.
            FatReadBootSectorWith(numbers[i], options, &g);
            const std::string place = found.gpt ? "GPT entry " + std::to_string(p.entry + 1)
                                                : "partition entry " + std::to_string(p.entry + 1) +
                                                      " (type 0x" + HexByte(p.type) + ")";
            failure =
                "the partition table at byte " + std::to_string(offset) + " lists " + place +
                " from sector " + std::to_string(p.start) + ", but its " + BootFieldText(r, g) +
                (g.signature != kBootSignature ? " (and it has no 55 AA signature at byte 510)"
                                               : "");
        } else if (failure.empty() && hideTable && (options & FatReadNoSignature) != 0 &&
                   offset == 0) {
            FatGeometry g{};
            FatReadBootSectorWith(numbers[i], options, &g);
            failure = "no partition table at " + TableOffsetsText() +
                      ", and sector 0 is no FAT boot sector: " + BootFieldText(r, g);
        }
    }
    if (!mounted_)
        return false;
    const FatPartitionInfo& chosen = found.partitions[found.chosen];
    // Uses the options the mount succeeded with, so the fields are judged by the same rules.
    FatReadBootSectorWith(numbers[found.chosen], options, &found.geometry);
    found.volumeOffset = offset + uint64_t(chosen.start) * kSectorBytes;
    // chosen refers into partitions, so it must not be read once the list is cleared.
    if (chosen.wholeDisk) {
        found.kind = ImageLayout::Kind::WholeVolume;
        found.partitions.clear();
        found.chosen = -1;
    } else if (offset > 0) {
        found.loaderOffset = 0;
        found.loaderSize = offset;
    } else {
        found.loaderOffset = kSectorBytes;
        // A partition from sector 63 leaves sectors 1 to 62, so 62 sectors of gap. The test for a
        // start above 1 also keeps the subtraction from wrapping at 0.
        found.loaderSize = chosen.start > 1 ? (uint64_t(chosen.start) - 1) * kSectorBytes : 0;
    }
    // Scanning a gap for loader bytes stops here; real gaps are at most a few MiB.
    constexpr uint64_t kMaxLoaderScan = 16u << 20;
    // The limit applies to the scan alone; loaderSize still tells the full length of the gap.
    found.loaderUsed =
        file.UsedLength(found.loaderOffset, std::min(found.loaderSize, kMaxLoaderScan));
    // The caller's layout is first touched here, so a failed attempt leaves no half-filled values
    // in it.
    layout = found;
    return true;
}

} // namespace kt48pack
