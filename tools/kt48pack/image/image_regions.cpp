// kt48pack: where a byte of an image file lies, named from the on-disk layout's fields.
#include "tools/kt48pack/image/image_regions.h"

#include "fatvol/layout.h"

namespace kt48pack {

namespace {

// A named byte range, offset counted from the start of its sector.
struct Field {
    uint32_t offset;
    uint32_t length;
    const char* name;
};

// The fields every boot sector has, then those of the FAT12/16 and the FAT32 extension.
const Field kBootFields[] = {
    {kBsJump, kBsJumpLength, "jump"},
    {kBsOemName, kOemNameLength, "OEM name"},
    {kBpbBytesPerSector, 2, "bytes per sector"},
    {kBpbSectorsPerCluster, 1, "sectors per cluster"},
    {kBpbReservedSectors, 2, "reserved sectors"},
    {kBpbFatCount, 1, "FAT count"},
    {kBpbRootEntries, 2, "root entries"},
    {kBpbTotalSectors16, 2, "total sectors"},
    {kBpbMedia, 1, "media"},
    {kBpbFatSize16, 2, "FAT size"},
    {kBpbSectorsPerTrack, 2, "sectors per track"},
    {kBpbHeads, 2, "heads"},
    {kBpbHiddenSectors, 4, "hidden sectors"},
    {kBpbTotalSectors32, 4, "total sectors"},
    {kBsSignature, 2, "signature"},
};
// This extension and the FAT32 one occupy the same bytes of the boot sector with different
// meanings, so BootSectorText picks one by FAT type.
const Field kBoot16Fields[] = {
    {kBs16DriveNumber, 1, "drive number"},
    {kBs16Flags, 1, "flags (dirty bit)"},
    {kBs16BootSignature, 1, "extended boot signature"},
    {kBs16SerialNumber, 4, "serial number"},
    {kBs16Label, kLabelLength, "label"},
    {kBs16FsType, kFsTypeLength, "file system type"},
};
const Field kBoot32Fields[] = {
    {kBpb32FatSize, 4, "FAT size"},
    {kBpb32ExtFlags, 2, "extended flags"},
    {kBpb32FsVersion, 2, "version"},
    {kBpb32RootCluster, 4, "root folder cluster"},
    {kBpb32FsInfo, 2, "FSInfo sector"},
    {kBpb32BackupBoot, 2, "backup boot sector"},
    {kBs32DriveNumber, 1, "drive number"},
    {kBs32Flags, 1, "flags (dirty bit)"},
    {kBs32BootSignature, 1, "extended boot signature"},
    {kBs32SerialNumber, 4, "serial number"},
    {kBs32Label, kLabelLength, "label"},
    {kBs32FsType, kFsTypeLength, "file system type"},
};
// Offsets within the FSInfo sector; RegionText calls the bytes between these fields reserved.
const Field kFsInfoFields[] = {
    {kFsiLeadSignature, 4, "lead signature"},   {kFsiStructSignature, 4, "signature"},
    {kFsiFreeCount, 4, "free count"},           {kFsiNextFree, 4, "next free"},
    {kFsiTrailSignature, 4, "trail signature"},
};

// Name of the field that covers byte at, or nullptr when none does. The end is exclusive: a field
// at 11 of length 2 covers 11 and 12.
template <size_t N> const char* FieldAt(const Field (&fields)[N], uint32_t at) {
    for (const Field& f : fields)
        if (at >= f.offset && at < f.offset + f.length)
            return f.name;
    return nullptr;
}

// Serves the boot sector and its FAT32 backup, told apart by what. The shared fields are tried
// first, then the extension; a byte in neither is reported as boot code.
std::string BootSectorText(const char* what, const FatGeometry& g, uint32_t at) {
    const char* name = FieldAt(kBootFields, at);
    if (name == nullptr)
        name = g.fatType == FatType32 ? FieldAt(kBoot32Fields, at) : FieldAt(kBoot16Fields, at);
    return std::string(what) + " byte " + std::to_string(at) + " (" +
           (name != nullptr ? name : "boot code") + ")";
}

// Tests the highest offset first, so each branch needs only a lower bound. Entries count from 1:
// with the first at 446 and 16 bytes each, byte 462 falls in entry 2.
std::string TableText(uint32_t at) {
    std::string what = "boot code";
    if (at >= kPtSignature)
        what = "signature";
    else if (at >= kPtFirstEntry)
        what = "entry " + std::to_string((at - kPtFirstEntry) / kPtEntrySize + 1);
    return "partition table sector byte " + std::to_string(at) + " (" + what + ")";
}

// Bytes of the FAT per entry, times two (FAT12 packs two entries in three bytes).
uint32_t FatHalfBytes(uint32_t fatType) {
    return fatType == FatType12 ? 3 : fatType == FatType16 ? 4 : 8;
}

} // namespace

// Returns 0 for an offset outside the clusters, which no real cluster can be mistaken for because
// numbering starts at 2. With the data area at sector 100 and 8 sectors per cluster, sector 117
// gives 17 / 8 + 2 = 4.
uint32_t ClusterAt(const ImageLayout& layout, uint64_t offset) {
    const FatGeometry& g = layout.geometry;
    if (offset < layout.volumeOffset || g.sectorsPerCluster == 0)
        return 0;
    const uint64_t sector = (offset - layout.volumeOffset) / kSectorSize;
    if (sector < g.firstDataSector || sector >= g.totalSectors)
        return 0;
    const uint64_t cluster = (sector - g.firstDataSector) / g.sectorsPerCluster + 2;
    // The last cluster number is clusterCount + 1: 10 clusters are numbered 2 to 11. Sectors left
    // over after the last whole cluster yield 0.
    return cluster <= uint64_t(g.clusterCount) + 1 ? uint32_t(cluster) : 0;
}

// Works through the image from front to back, and each test relies on the earlier ones having
// failed. That order keeps the unsigned subtractions from wrapping, so a new region has to go in
// at its place on the disk.
std::string RegionText(const ImageLayout& layout, uint64_t offset) {
    const FatGeometry& g = layout.geometry;
    if (offset < layout.diskOffset)
        return "the loader area in front of the image (byte " + std::to_string(offset) + ")";
    // Only an image with a partition table has this sector; for other kinds the offset falls
    // through to the volume tests.
    if (layout.kind == ImageLayout::Kind::Table && offset < layout.diskOffset + kSectorSize)
        return TableText(uint32_t(offset - layout.diskOffset));
    if (offset < layout.volumeOffset)
        return "the area between the partition table and the partition (byte " +
               std::to_string(offset - layout.diskOffset) + " of the disk)";
    const uint64_t inVolume = offset - layout.volumeOffset;
    const uint64_t sector = inVolume / kSectorSize;
    const uint32_t at = uint32_t(inVolume % kSectorSize);
    if (sector == 0)
        return BootSectorText("boot sector", g, at);
    if (sector < g.reservedSectors) {
        // The two sector numbers are consulted for FAT32 alone, since FAT12/16 have neither an
        // FSInfo sector nor a backup boot sector.
        if (g.fatType == FatType32 && sector == g.fsInfoSector) {
            const char* name = FieldAt(kFsInfoFields, at);
            return "FSInfo sector byte " + std::to_string(at) + " (" +
                   (name != nullptr ? name : "reserved") + ")";
        }
        if (g.fatType == FatType32 && sector == g.backupBootSector)
            return BootSectorText("backup boot sector", g, at);
        return "reserved sector " + std::to_string(sector);
    }
    const uint64_t fatEnd = g.reservedSectors + uint64_t(g.fatCount) * g.fatSize;
    // copyBytes is a divisor below, so a FAT size of 0 must not get in.
    if (sector < fatEnd && g.fatSize > 0) {
        const uint64_t inFats = inVolume - uint64_t(g.reservedSectors) * kSectorSize;
        const uint64_t copyBytes = uint64_t(g.fatSize) * kSectorSize;
        // Copies count from 1, entries from 0. Doubling the byte position matches the half-byte
        // unit: in FAT12 byte 3 gives 6 / 3 = 2. Byte 4 also gives 2, although entries 2 and 3
        // share it; the lower one is named.
        return "FAT copy " + std::to_string(inFats / copyBytes + 1) + ", the entry of cluster " +
               std::to_string(inFats % copyBytes * 2 / FatHalfBytes(g.fatType));
    }
    // Between the last FAT and the first data sector; the entries count from 0 here.
    if (sector < g.firstDataSector)
        return "the root folder area, entry " +
               std::to_string((inVolume - fatEnd * kSectorSize) / kDirEntrySize);
    // A non-zero cluster also proves that sectorsPerCluster is not 0, which the remainder below
    // needs. In the example of sector 117, byte 5 of that sector is byte 1 * 512 + 5 = 517 of
    // cluster 4.
    if (const uint32_t cluster = ClusterAt(layout, offset))
        return "data cluster " + std::to_string(cluster) + " (byte " +
               std::to_string((sector - g.firstDataSector) % g.sectorsPerCluster * kSectorSize +
                              at) +
               " of it)";
    // Also reached by sectors inside the volume that belong to no whole cluster, because ClusterAt
    // gives 0 for them as well.
    return "past the end of the volume (byte " + std::to_string(inVolume) + " of the volume)";
}

} // namespace kt48pack
