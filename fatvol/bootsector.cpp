// fatvol: boot sector parsing, the FAT status entry and FSInfo.
//
// Calls the chain layer once (EntryOpsForType): decoding the boot sector decides the FAT type,
// and the volume record carries that type's entry codec from then on.
#include "fatvol/bootsector.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/disk.h"
#include "fatvol/layout.h"
#include "fatvol/volume.h"

namespace {

// The reserved entries 0 and 1 occupy the first 8 bytes of a FAT at most (FAT32).
constexpr uint32_t kFatStatusBytes = 8;

// Byte offset of the active FAT copy, whose first entries hold the status. With 32 reserved
// sectors, FATs of 1000 sectors and copy 1 active, it is sector 1032, byte 528384.
uint64_t StatusEntryOffset(const FatVolume* volume) {
    return uint64_t(TableCopySector(volume, volume->activeFat)) * kSectorSize;
}

// The first field, in the order of the boot sector, that describes no volume; 0 when all do.
// Reads the fields already stored in the record (counts, sizes, the partition's length).
FatResult CheckBootFields(const FatBootFields& bs, const FatVolume* v) {
    // Without a partition there is no outer limit, and only the volume's own total bounds the
    // areas.
    const uint64_t partition = v->partition ? v->partition->count : UINT64_MAX;
    const uint64_t total = v->totalSectors;
    // Summed in 64 bits so that large stored counts cannot wrap and pass the limits below.
    const uint64_t fatEnd = uint64_t(v->reservedSectors) + uint64_t(v->fatCount) * v->fatSize;
    if (bs.bytesPerSector != kSectorSize) {
        return FatErrBootBytesPerSector;
    }
    if (v->reservedSectors == 0) {
        return FatErrBootReservedSectors;
    }
    if (v->fatCount == 0) {
        return FatErrBootFatCount;
    }
    if (v->totalSectors == 0) {
        return FatErrBootTotalSectors;
    }
    // Each area must end inside the volume, and the areas before the data inside the partition.
    if (v->reservedSectors >= total || v->reservedSectors > partition) {
        return FatErrBootReservedSectors;
    }
    if (v->fatSize == 0 || fatEnd >= total || fatEnd > partition) {
        return FatErrBootFatSize;
    }
    // Passing this leaves at least one sector after the root directory, so the 32-bit subtraction
    // in ParseBootSector cannot go below zero.
    if (fatEnd + v->rootDirSectors >= total || fatEnd + v->rootDirSectors > partition) {
        return FatErrBootRootEntries;
    }
    return 0;
}

// Checks that need the cluster count and the FAT type: at least one cluster, a FAT that holds
// an entry for every cluster, an active FAT that exists, a FAT12/16 root with entries.
FatResult CheckClusterFields(const FatVolume* v) {
    if (v->clusterCount == 0) {
        return FatErrBootTotalSectors;
    }
    // A FAT larger than needed is accepted; one too small would let the entries of the last
    // clusters fall into the area behind it.
    if (TableBytesNeeded(v->fatType, v->clusterCount) > uint64_t(v->fatSize) * kSectorSize) {
        return FatErrBootFatSize;
    }
    if (v->fatType != FatType32 && v->rootEntryCount == 0) {
        return FatErrBootRootEntries;
    }
    if (v->activeFat >= v->fatCount) {
        return FatErrBadGeometry;
    }
    return 0;
}

} // namespace

uint64_t TableBytesNeeded(uint32_t fatType, uint32_t clusters) {
    // Entries 0 and 1 are reserved, so cluster numbers start at 2 and the table is two entries
    // longer than the cluster count.
    const uint64_t entries = uint64_t(clusters) + 2;
    switch (fatType) {
    case FatType12:
        // Twelve bits are one and a half bytes, rounded up: 2847 clusters make 2849 entries and
        // 4274 bytes, which fit a FAT of 9 sectors.
        return (entries * 3 + 1) / 2;
    case FatType16:
        return entries * 2;
    default:
        return entries * 4;
    }
}

uint32_t TableCopySector(const FatVolume* volume, uint32_t copy) {
    return volume->reservedSectors + copy * volume->fatSize;
}

// The cluster must be 2 or higher, as the unsigned subtraction wraps below that. With data
// starting at sector 100 and 8 sectors per cluster (shift 3), cluster 5 starts at 100 + 3 * 8 =
// 124.
uint64_t ClusterSector(const FatVolume* volume, uint32_t cluster) {
    return uint64_t(volume->firstDataSector) +
           (uint64_t(cluster - 2) << volume->sectorsPerClusterShift);
}

// Run this before ParseBootSector, which takes the size limit from the partition set here and
// leaves the two counters alone. Their -1 means unknown, and UpdateFsInfo stores it as 0xFFFFFFFF.
void InitVolumeRecord(FatVolume* volume, FatPartition* partition) {
    std::memset(volume, 0, sizeof *volume);
    volume->partition = partition;
    volume->partitionNumber = PartitionNumber(partition);
    volume->entryOps = nullptr;
    volume->mirroring = 1;
    volume->freeClusters = -1;
    volume->lastAllocated = -1;
}

FatResult ReadBootSector(FatPartition* partition, FatVolume* volume, uint32_t options) {
    ArenaMark mark = 0;
    // Sector alignment lets PartitionIo read straight into this block instead of going through its
    // bounce buffer.
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (!sector) {
        return FatErrNoEntry;
    }
    FatResult result = PartitionIo(partition, 0, kSectorSize, sector, kWeightData, 1);
    if (result == 0) {
        result = ParseBootSector(sector, volume, options);
    }
    ArenaRelease(mark);
    return result;
}

// Copies fields without judging them; the buffer must hold a full 512-byte sector. On a FAT12/16
// volume the FAT32 fields are read from bytes that mean something else there, so they are not to
// be used until the type is known.
void DecodeBootSector(const uint8_t* bs, FatBootFields* f) {
    f->signature = ReadLe16(bs + kBsSignature);
    f->bytesPerSector = ReadLe16(bs + kBpbBytesPerSector);
    f->sectorsPerCluster = bs[kBpbSectorsPerCluster];
    f->reservedSectors = ReadLe16(bs + kBpbReservedSectors);
    f->fatCount = bs[kBpbFatCount];
    f->rootEntries = ReadLe16(bs + kBpbRootEntries);
    const uint32_t total16 = ReadLe16(bs + kBpbTotalSectors16);
    f->totalSectors = total16 ? total16 : ReadLe32(bs + kBpbTotalSectors32);
    f->media = bs[kBpbMedia];
    const uint32_t fat16 = ReadLe16(bs + kBpbFatSize16);
    f->fatSize = fat16 ? fat16 : ReadLe32(bs + kBpb32FatSize);
    f->extFlags = ReadLe16(bs + kBpb32ExtFlags);
    f->rootCluster = ReadLe32(bs + kBpb32RootCluster);
    f->fsInfoSector = ReadLe16(bs + kBpb32FsInfo);
    f->backupBootSector = ReadLe16(bs + kBpb32BackupBoot);
    std::memcpy(f->oemName, bs + kBsOemName, kOemNameLength);
    f->extension16.bootSignature = bs[kBs16BootSignature];
    f->extension16.serial = ReadLe32(bs + kBs16SerialNumber);
    std::memcpy(f->extension16.label, bs + kBs16Label, kLabelLength);
    f->extension32.bootSignature = bs[kBs32BootSignature];
    f->extension32.serial = ReadLe32(bs + kBs32SerialNumber);
    std::memcpy(f->extension32.label, bs + kBs32Label, kLabelLength);
}

const FatBootExtension& BootExtension(const FatBootFields& fields, uint32_t fatType) {
    return fatType == FatType32 ? fields.extension32 : fields.extension16;
}

FatResult ParseBootSector(const uint8_t* sector, FatVolume* v, uint32_t options) {
    FatBootFields bs;
    DecodeBootSector(sector, &bs);
    if (bs.signature != kBootSignature && (options & FatReadNoSignature) == 0) {
        return FatErrNoBootSignature;
    }
    // The FAT type is not known yet, so a zero 16-bit FAT size stands for FAT32 here. It is read
    // from the raw sector because bs.fatSize already holds the 32-bit value in that case. Clearing
    // the count keeps a root area from being subtracted from the data sectors.
    if ((options & FatReadFat32RootEntries) != 0 && ReadLe16(sector + kBpbFatSize16) == 0) {
        bs.rootEntries = 0;
    }

    FatResult result = 0;

    v->sectorsPerCluster = bs.sectorsPerCluster;
    v->bytesPerCluster = v->sectorsPerCluster * kSectorSize;
    bool powerOfTwo = false;
    // Accepts 1, 2, 4 and so on up to 128; zero matches nothing. For 8 sectors the shifts are 3
    // and 12, for clusters of 4096 bytes.
    for (uint32_t shift = 0; shift < 8; ++shift) {
        if (v->sectorsPerCluster == (1u << shift)) {
            v->sectorsPerClusterShift = shift;
            v->bytesPerClusterShift = shift + 9;
            powerOfTwo = true;
        }
    }
    if (!powerOfTwo) {
        // Parsing goes on so that the rest of the record is filled, but this error takes
        // precedence over those found later.
        result = FatErrBadBootClusterSize;
    }

    v->rootEntryCount = bs.rootEntries;
    // Rounds up to whole sectors: 224 entries of 32 bytes take 14 sectors.
    v->rootDirSectors = (v->rootEntryCount * kDirEntrySize + kSectorSize - 1) / kSectorSize;
    v->fatCount = bs.fatCount;
    v->media = bs.media;
    v->labelChanged = 0;
    v->totalSectors = bs.totalSectors;
    v->reservedSectors = bs.reservedSectors;
    v->fatModified = 0;
    v->fatSize = bs.fatSize;

    // Fields that would make the geometry below wrap or lead outside the partition. Real volumes
    // never carry them; a damaged or foreign boot sector is refused instead of trusted, with the
    // field that is wrong.
    const FatResult field = CheckBootFields(bs, v);
    const uint32_t metaSectors = v->reservedSectors + v->fatCount * v->fatSize + v->rootDirSectors;
    // With 2880 sectors in total, 1 reserved, two FATs of 9 and 14 root sectors, 33 are taken and
    // 2847 remain. After a field error the sum may have wrapped, so the data area is set to 0
    // instead.
    v->dataSectors = field == 0 ? v->totalSectors - metaSectors : 0;
    v->clusterCount = v->dataSectors >> v->sectorsPerClusterShift;
    // The type follows from the cluster count alone, not from any text or field in the sector. A
    // field error leaves the count at 0 and so picks FAT12, but the call then returns that error.
    if (v->clusterCount < kFat12MaxClusters + 1) {
        v->fatType = FatType12;
    } else if (v->clusterCount < kFat16MaxClusters + 1) {
        v->fatType = FatType16;
    } else {
        v->fatType = FatType32;
    }
    v->entryOps = EntryOpsForType(v->fatType);

    if (v->fatType == FatType32) {
        v->activeFat = bs.extFlags & kExtFlagsActiveFatMask;
        v->mirroring = (bs.extFlags & kExtFlagsNoMirroring) ? 0 : 1;
        v->rootCluster = bs.rootCluster;
        v->fsInfoSector = bs.fsInfoSector;
        v->backupBootSector = bs.backupBootSector;
    } else {
        // The root cluster, FSInfo and backup numbers are not set for FAT12/16 and stay as
        // InitVolumeRecord left them.
        v->activeFat = 0;
        v->mirroring = 1;
    }
    std::memcpy(v->label, BootExtension(bs, v->fatType).label, kLabelLength);
    v->firstRootDirSector = v->reservedSectors + v->fatSize * v->fatCount;
    // In the 2880-sector example the root directory starts at sector 19 and cluster 2 at sector
    // 33.
    v->firstDataSector = v->firstRootDirSector + v->rootDirSectors;

    // The cluster checks need a geometry computed from valid fields, so they run only when both
    // earlier checks passed.
    if (result == 0) {
        result = field != 0 ? field : CheckClusterFields(v);
    }
    return result;
}

// Both counters go back to unknown only after a successful read; on failure they keep their
// values.
FatResult LoadVolumeStatus(FatVolume* volume) {
    const FatResult result = ReadFatStatus(volume);
    if (result == 0) {
        volume->freeClusters = -1;
        volume->lastAllocated = -1;
    }
    return result;
}

FatResult ReadFatStatus(FatVolume* volume) {
    if (volume->fatType < FatType12 || volume->fatType > FatType32) {
        return FatErrBadFatType;
    }
    uint8_t entries[kFatStatusBytes];
    // Being shorter than a sector, this goes through the sector cache, so it sees a status written
    // earlier but not yet flushed.
    const FatResult r = PartitionIo(volume->partition, StatusEntryOffset(volume), kFatStatusBytes,
                                    entries, kWeightFat, 1);
    if (r != 0) {
        return r;
    }
    switch (volume->fatType) {
    case FatType12:
        // FAT12 has no status bits, so the volume counts as clean and free of errors; the read
        // above still reports a FAT that cannot be read.
        volume->cleanAtMount = 1;
        volume->noHardError = 1;
        break;
    case FatType16: {
        // Entry 1 is at bytes 2 and 3 here, and at bytes 4 to 7 on FAT32. A value of 0x7FFF means
        // not clean, but without a hard error.
        const uint32_t entry1 = ReadLe16(entries + 2);
        volume->cleanAtMount = (entry1 & kFat16CleanBit) ? 1 : 0;
        volume->noHardError = (entry1 & kFat16NoHardErrorBit) ? 1 : 0;
        break;
    }
    default: {
        const uint32_t entry1 = ReadLe32(entries + 4);
        volume->cleanAtMount = (entry1 & kFat32CleanBit) ? 1 : 0;
        volume->noHardError = (entry1 & kFat32NoHardErrorBit) ? 1 : 0;
        break;
    }
    }
    return 0;
}

FatResult WriteFatStatus(FatVolume* volume) {
    // Set before anything can fail, so the record says modified even when the call returns an
    // error.
    volume->fatModified = 1;
    if (volume->fatType < FatType12 || volume->fatType > FatType32) {
        return FatErrBadFatType;
    }
    uint8_t entries[kFatStatusBytes];
    const uint64_t offset = StatusEntryOffset(volume);
    // The entries are read first because the write puts back all 8 bytes: entry 0 and the other
    // bits of entry 1 must survive.
    FatResult r = PartitionIo(volume->partition, offset, kFatStatusBytes, entries, kWeightFat, 1);
    if (r != 0) {
        return r;
    }
    if (volume->fatType == FatType12) {
        return 0;
    }
    if (volume->fatType == FatType16) {
        uint32_t entry1 = ReadLe16(entries + 2);
        // Takes cleanToWrite, not the cleanAtMount that ReadFatStatus fills. With it 0 and
        // noHardError 1, 0xFFFF becomes 0x7FFF.
        entry1 = volume->cleanToWrite ? (entry1 | kFat16CleanBit) : (entry1 & ~kFat16CleanBit);
        entry1 = volume->noHardError ? (entry1 | kFat16NoHardErrorBit)
                                     : (entry1 & ~kFat16NoHardErrorBit);
        WriteLe16(entries + 2, entry1);
    } else {
        uint32_t entry1 = ReadLe32(entries + 4);
        entry1 = volume->cleanToWrite ? (entry1 | kFat32CleanBit) : (entry1 & ~kFat32CleanBit);
        entry1 = volume->noHardError ? (entry1 | kFat32NoHardErrorBit)
                                     : (entry1 & ~kFat32NoHardErrorBit);
        WriteLe32(entries + 4, entry1);
    }
    // This changes the cached block of the active FAT copy and marks it dirty; the disk gets it at
    // eviction or when FlushPartition runs.
    return PartitionIo(volume->partition, offset, kFatStatusBytes, entries, kWeightFat, 0);
}

FatResult UpdateFsInfo(FatVolume* volume) {
    if (volume->fatType != FatType32) {
        return 0;
    }
    // An FSInfo number of 0 or outside the reserved area would land this write on the boot
    // sector or on the FAT: such a volume keeps whatever it has.
    const uint32_t info = volume->fsInfoSector;
    if (info == 0 || info >= volume->reservedSectors) {
        return 0;
    }
    ArenaMark mark = 0;
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (!sector) {
        return FatErrNoEntry;
    }
    // The whole sector is read so that everything except the two counters goes back unchanged.
    FatResult result = PartitionIo(volume->partition, uint64_t(info) * kSectorSize, kSectorSize,
                                   sector, kWeightData, 1);
    if (result == 0) {
        WriteLe32(sector + kFsiFreeCount, uint32_t(volume->freeClusters));
        WriteLe32(sector + kFsiNextFree, uint32_t(volume->lastAllocated));
        result = PartitionIo(volume->partition, uint64_t(info) * kSectorSize, kSectorSize, sector,
                             kWeightData, 0);
        // The backup FSInfo sits as far behind the backup boot sector as the main one behind
        // sector 0: boot backup 6 and FSInfo 1 give sector 7. It receives the main sector's full
        // contents, and only if it lies in the reserved area.
        const uint64_t backup = uint64_t(volume->backupBootSector) + info;
        if (volume->backupBootSector != 0 && backup < volume->reservedSectors) {
            const FatResult r = PartitionIo(volume->partition, backup * kSectorSize, kSectorSize,
                                            sector, kWeightData, 0);
            // The backup is attempted even when the main write failed, and the first error is the
            // one returned.
            if (result == 0) {
                result = r;
            }
        }
    }
    ArenaRelease(mark);
    return result;
}
