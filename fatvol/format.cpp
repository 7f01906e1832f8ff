// fatvol: formatting a partition.
#include "fatvol/format.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/disk.h"
#include "fatvol/layout.h"
#include "fatvol/pool.h"
#include "fatvol/volume.h"

namespace {

// Turns a partition into an empty FAT volume, and can also work out the layout of such a volume
// without touching a disk. FormatPartition settles the cluster size, has BuildBootSector fill a
// sector from the plan of PlanLayout, writes it, and parses it back into a temporary volume
// record. The later steps take their sector numbers from that record, so they must follow the
// parse: FSInfo for FAT32, then the FAT copies, the volume status and the root directory. Each
// step runs only while the result is still 0, and the partition is flushed at the end even after a
// failure.
struct ClusterSizeRow {
    uint32_t maxSectors;        // the first row whose limit is >= the volume size applies
    uint32_t sectorsPerCluster; // 0: size not supported for the type
};

// FAT12: small volumes only; FAT16 and FAT32: the Microsoft FAT specification's DskTableFAT16
// and DskTableFAT32 for 512-byte sectors.
constexpr ClusterSizeRow kFat12Table[] = {
    {1023, 0}, {4000, 1}, {6400, 2}, {8000, 4}, {16000, 8}, {0xFFFFFFFF, 0},
};
constexpr ClusterSizeRow kFat16Table[] = {
    {8400, 0},     {32680, 2},    {262144, 4},   {524288, 8},
    {1048576, 16}, {2097152, 32}, {4194304, 64}, {0xFFFFFFFF, 0},
};
constexpr ClusterSizeRow kFat32Table[] = {
    {66600, 0}, {532480, 1}, {16777216, 8}, {33554432, 16}, {67108864, 32}, {0xFFFFFFFF, 64},
};

// Fixed choices per type.
constexpr uint32_t kFatCopies = 2;
// 512 entries of 32 bytes are 16384 bytes, exactly 32 sectors, so the root directory leaves no
// partly used sector.
constexpr uint32_t kRootEntries1216 = 512;
constexpr uint32_t kReserved1216 = 1;
// Must stay above 7: FSInfo sits in sector 1, the backup boot sector in 6 and the backup FSInfo in
// 7, all before the first FAT.
constexpr uint32_t kReserved32 = 32;
constexpr uint32_t kFsInfoSectorNumber = 1;
constexpr uint32_t kBackupBootSectorNumber = 6;
constexpr uint32_t kFirstRootCluster = 2;
constexpr uint32_t kFreshNextFreeHint = 2;
constexpr uint32_t kUnknownSerial = 0xFFFFFFFF;
constexpr uint8_t kDriveNumberFixed = 0x80;

const uint8_t kJump1216[kBsJumpLength] = {0xEB, 0x3C, 0x90};
const uint8_t kJump32[kBsJumpLength] = {0xEB, 0x58, 0x90};
const char kOemName[] = "MSWIN4.1";
// The FAT12/16 label really is "No NAME    " with a small o; FAT32 gets all capitals.
const char kLabel1216[] = "No NAME    ";
const char kLabel32[] = "NO NAME    ";

// A power of two has a single bit set, so clearing its lowest bit leaves 0: 8 & 7 is 0, while 12 &
// 11 is 8 and is refused. The limit of 128 also keeps the value within the one-byte boot sector
// field.
bool IsClusterSize(uint32_t value) {
    return value != 0 && value <= 128 && (value & (value - 1)) == 0;
}

uint32_t ReservedFor(uint32_t fatType) {
    return fatType == FatType32 ? kReserved32 : kReserved1216;
}
// FAT32 gets 0 because its root directory is an ordinary cluster chain and not a fixed area behind
// the FATs.
uint32_t RootEntriesFor(uint32_t fatType) {
    return fatType == FatType32 ? 0 : kRootEntries1216;
}

// FAT entries are written to the active FAT only and copied to the others at unmount; a fresh
// volume is never mounted, so the root cluster's entry goes to every copy here, or the copies
// would differ (fsck.fat reports that).
FatResult MirrorRootEntry(FatVolume* volume) {
    // Twelve bytes at the start of a FAT; entries 0 and 1 travel along unchanged, as WriteFatCopy
    // gave every mirrored copy the same ones.
    uint8_t entries[3 * 4]; // entries 0, 1 and 2 of a FAT32 FAT
    const uint64_t active = uint64_t(TableCopySector(volume, volume->activeFat)) * kSectorSize;
    // The last argument of PartitionIo selects the direction: 1 reads, 0 writes.
    FatResult r = PartitionIo(volume->partition, active, sizeof entries, entries, kWeightFat, 1);
    for (uint32_t copy = 0; r == 0 && copy < volume->fatCount; ++copy) {
        if (copy == volume->activeFat) {
            continue;
        }
        r = PartitionIo(volume->partition, uint64_t(TableCopySector(volume, copy)) * kSectorSize,
                        sizeof entries, entries, kWeightFat, 0);
    }
    return r;
}

} // namespace

FatResult DefaultSectorsPerCluster(uint32_t fatType, uint32_t sectors) {
    const ClusterSizeRow* table = nullptr;
    size_t rows = 0;
    switch (fatType) {
    case FatType12:
        table = kFat12Table;
        rows = sizeof kFat12Table / sizeof *kFat12Table;
        break;
    case FatType16:
        table = kFat16Table;
        rows = sizeof kFat16Table / sizeof *kFat16Table;
        break;
    case FatType32:
        table = kFat32Table;
        rows = sizeof kFat32Table / sizeof *kFat32Table;
        break;
    default:
        return FatErrBadFatType;
    }
    // The first row that fits wins, so rows must stay in ascending order and end with 0xFFFFFFFF.
    // For FAT16, 8400 sectors stop at the first row and give 0 (not supported), 8401 give 2 and
    // 100000 give 4.
    for (size_t i = 0; i < rows; ++i) {
        if (sectors <= table[i].maxSectors) {
            return FatResult(table[i].sectorsPerCluster);
        }
    }
    return 0;
}

// The layout a format gives a partition of total sectors, and whether the type accepts the
// cluster count that results. The layout is filled whenever type and cluster size are valid.
FatResult PlanLayout(uint32_t total, uint32_t type, uint32_t spc, FatFormatLayout* layout) {
    if (type < FatType12 || type > FatType32) {
        return FatErrBadFatType;
    }
    if (!IsClusterSize(spc)) {
        return FatErrBadClusterSize;
    }
    const uint32_t reserved = ReservedFor(type);
    const uint32_t rootEntries = RootEntriesFor(type);
    // Rounded up to whole sectors; 0 for FAT32.
    const uint32_t rootSectors = (rootEntries * kDirEntrySize + kSectorSize - 1) / kSectorSize;

    // FAT size as the Microsoft FAT specification computes it for two FATs (used for FAT12 too,
    // where it over-allocates a little). 64-bit so that tiny partitions do not wrap.
    const uint64_t head = uint64_t(reserved) + rootSectors;
    // One FAT sector holds 256 two-byte entries, so it serves 256 clusters of data and itself
    // takes one sector in each of the two copies. FAT16 with 2 sectors per cluster gives 514.
    uint64_t divisor = 256 * uint64_t(spc) + kFatCopies;
    // FAT32 entries are four bytes, so a FAT sector maps only 128 clusters.
    if (type == FatType32) {
        divisor /= 2;
    }
    // Rounded up, and guarded because the unsigned subtraction would wrap when the partition is no
    // larger than its head. For FAT16 with 32680 sectors and 2 per cluster, head is 33 and the FAT
    // takes (32647 + 513) / 514 = 64 sectors.
    const uint64_t fatSize = total > head ? (total - head + divisor - 1) / divisor : 0;
    const uint64_t meta = head + kFatCopies * fatSize;
    // Rounded down, so sectors that do not fill a cluster stay unused. In the same example meta is
    // 33 + 2 * 64 = 161, which leaves 32519 / 2 = 16259 clusters.
    const uint64_t clusters = total > meta ? (total - meta) / spc : 0;
    *layout = {reserved, rootEntries, kFatCopies, uint32_t(fatSize), uint32_t(clusters)};
    if (total <= head) {
        return FatErrTooFewClusters;
    }
    // By the FAT standard the cluster count alone decides the type, so a count outside the range
    // of the requested type would make readers take the volume for another one.
    switch (type) {
    case FatType12:
        if (clusters > kFat12MaxClusters) {
            return FatErrTooManyClusters;
        }
        if (clusters == 0) {
            return FatErrTooFewClusters;
        }
        break;
    case FatType16:
        if (clusters <= kFat12MaxClusters) {
            return FatErrTooFewClusters;
        }
        if (clusters > kFat16MaxClusters) {
            return FatErrTooManyClusters;
        }
        break;
    // Only FAT32 gets here, since the range check at the top refused other values.
    default:
        if (clusters <= kFat16MaxClusters) {
            return FatErrTooFewClusters;
        }
        break;
    }
    return 0;
}

// Fills bs, which must hold a full sector, but writes nothing to disk. bs stays untouched when the
// driver query or the plan fails. The cluster size must already be chosen, because PlanLayout
// refuses 0.
FatResult BuildBootSector(FatPartition* partition, const FatFormatParams* params, uint8_t* bs) {
    FatDiskInfo info = {};
    const FatResult got = PartitionDriver(partition).GetDiskInfo(&info);
    if (got < 0) {
        return got;
    }
    const uint32_t type = params->fatType;
    const uint32_t spc = params->sectorsPerCluster;
    const uint32_t total = partition->count;
    FatFormatLayout layout = {};
    const FatResult planned = PlanLayout(total, type, spc, &layout);
    if (planned != 0) {
        return planned;
    }
    const uint32_t reserved = layout.reservedSectors;
    const uint32_t rootEntries = layout.rootEntries;
    const uint32_t fatSize = layout.fatSectors;

    // Fields not set below rely on this, such as the total-sectors field that goes unused and, for
    // FAT32, the 16-bit FAT size that must read 0.
    std::memset(bs, 0, kSectorSize);
    std::memcpy(bs + kBsJump, type == FatType32 ? kJump32 : kJump1216, kBsJumpLength);
    std::memcpy(bs + kBsOemName, kOemName, kOemNameLength);
    WriteLe16(bs + kBpbBytesPerSector, kSectorSize);
    bs[kBpbSectorsPerCluster] = uint8_t(spc);
    WriteLe16(bs + kBpbReservedSectors, reserved);
    bs[kBpbFatCount] = uint8_t(kFatCopies);
    WriteLe16(bs + kBpbRootEntries, rootEntries);
    // 65535 sectors still fit the 16-bit field; 65536 go to the 32-bit one. FAT32 uses the 32-bit
    // field whatever the size.
    if (type != FatType32 && total < 0x10000) {
        WriteLe16(bs + kBpbTotalSectors16, total);
    } else {
        WriteLe32(bs + kBpbTotalSectors32, total);
    }
    bs[kBpbMedia] = uint8_t(info.media);
    WriteLe16(bs + kBpbSectorsPerTrack, info.sectorsPerTrack);
    WriteLe16(bs + kBpbHeads, info.heads);
    WriteLe32(bs + kBpbHiddenSectors, 0);
    // The FAT32 fields and the FAT12/16 extended fields overlap in the sector, so exactly one of
    // the two sets may be written.
    if (type == FatType32) {
        WriteLe32(bs + kBpb32FatSize, fatSize);
        WriteLe16(bs + kBpb32ExtFlags, 0);
        WriteLe16(bs + kBpb32FsVersion, 0);
        WriteLe32(bs + kBpb32RootCluster, kFirstRootCluster);
        WriteLe16(bs + kBpb32FsInfo, kFsInfoSectorNumber);
        WriteLe16(bs + kBpb32BackupBoot, kBackupBootSectorNumber);
        bs[kBs32DriveNumber] = kDriveNumberFixed;
        bs[kBs32BootSignature] = kExtendedBootSignature;
        WriteLe32(bs + kBs32SerialNumber, kUnknownSerial);
        std::memcpy(bs + kBs32Label, kLabel32, kLabelLength);
        std::memcpy(bs + kBs32FsType, "FAT32   ", kFsTypeLength);
    } else {
        WriteLe16(bs + kBpbFatSize16, fatSize);
        bs[kBs16DriveNumber] = kDriveNumberFixed;
        bs[kBs16BootSignature] = kExtendedBootSignature;
        WriteLe32(bs + kBs16SerialNumber, kUnknownSerial);
        std::memcpy(bs + kBs16Label, kLabel1216, kLabelLength);
        std::memcpy(bs + kBs16FsType, type == FatType12 ? "FAT12   " : "FAT16   ", kFsTypeLength);
    }
    WriteLe16(bs + kBsSignature, kBootSignature);
    return 0;
}

// Needs the FSInfo and backup sector numbers that parsing the boot sector put into the volume. The
// free count is marked unknown and not computed.
FatResult WriteFreshFsInfo(FatVolume* volume) {
    ArenaMark mark = 0;
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (!sector) {
        return FatErrNoEntry;
    }
    std::memset(sector, 0, kSectorSize);
    WriteLe32(sector + kFsiLeadSignature, kFsInfoLeadSignature);
    WriteLe32(sector + kFsiStructSignature, kFsInfoStructSignature);
    WriteLe32(sector + kFsiFreeCount, kFsInfoUnknown);
    WriteLe32(sector + kFsiNextFree, kFreshNextFreeHint);
    WriteLe32(sector + kFsiTrailSignature, kFsInfoTrailSignature);
    const uint64_t info = volume->fsInfoSector;
    FatResult result =
        PartitionIo(volume->partition, info * kSectorSize, kSectorSize, sector, kWeightData, 0);
    // Tried even when the first write failed; the first error is the one returned. With FSInfo at
    // 1 and the backup boot sector at 6, this copy lands in sector 7.
    const FatResult backup =
        PartitionIo(volume->partition, (volume->backupBootSector + info) * kSectorSize, kSectorSize,
                    sector, kWeightData, 0);
    if (result == 0) {
        result = backup;
    }
    ArenaRelease(mark);
    return result;
}

// Writes one empty FAT: the first sector carries the two reserved entries, and zeros everywhere
// else mark the clusters free.
FatResult WriteFatCopy(FatVolume* volume, uint32_t copy) {
    ArenaMark mark = 0;
    uint8_t* buffer = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (!buffer) {
        return FatErrNoEntry;
    }
    std::memset(buffer, 0, kSectorSize);
    FatResult result = 0;
    const uint32_t media = volume->media & 0xFF;
    switch (volume->fatType) {
    case FatType12:
        // Two 12-bit entries share three bytes: with media 0xF8 the bytes F8 FF FF read as entry 0
        // = 0xFF8 and entry 1 = 0xFFF.
        buffer[0] = uint8_t(media);
        buffer[1] = 0xFF;
        buffer[2] = 0xFF;
        break;
    case FatType16:
        WriteLe16(buffer, 0xFF00 | media);
        WriteLe16(buffer + 2, 0xFFFF);
        break;
    case FatType32:
        WriteLe32(buffer, 0xFFFFFF00 | media);
        WriteLe32(buffer + 4, 0xFFFFFFFF);
        break;
    default:
        result = FatErrBadFatType;
        break;
    }
    const uint64_t first = TableCopySector(volume, copy);
    FatResult r =
        PartitionIo(volume->partition, first * kSectorSize, kSectorSize, buffer, kWeightData, 0);
    if (r == 0) {
        // The first sector is already written, so the zeroing starts one later and covers one
        // sector less.
        r = ZeroSectors(volume->partition, first + 1, volume->fatSize - 1, kWeightData);
    }
    if (result == 0) {
        result = r;
    }
    ArenaRelease(mark);
    return result;
}

// Without mirroring only the active copy is in use, so the others are left as they are. With it,
// the first failing copy ends the loop.
FatResult InitFats(FatVolume* volume) {
    if (!volume->mirroring) {
        return WriteFatCopy(volume, volume->activeFat);
    }
    for (uint32_t copy = 0; copy < volume->fatCount; ++copy) {
        const FatResult r = WriteFatCopy(volume, copy);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// For FAT32 this needs initialised FATs, because the root's cluster is allocated from them like
// any other.
FatResult InitRootDirectory(FatVolume* volume) {
    if (volume->fatType != FatType32) {
        return ZeroSectors(volume->partition, volume->firstRootDirSector, volume->rootDirSectors,
                           kWeightData);
    }
    FatChain root;
    FatResult r = AllocateChain(volume, 1, &root);
    if (r != 0) {
        return r;
    }
    // The boot sector on disk already names cluster 2 as the root, so a chain starting elsewhere
    // would contradict it.
    if (root.first != kFirstRootCluster) {
        return FatErrRootNotAtTwo;
    }
    volume->rootCluster = kFirstRootCluster;
    r = MirrorRootEntry(volume);
    if (r != 0) {
        return r;
    }
    // A zero first byte ends a FAT directory; old data left in the cluster would be read as
    // entries.
    return ClearChain(volume, root.first);
}

FatResult FormatPartition(FatPartition* partition, FatFormatParams* params) {
    ArenaMark mark = 0;
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (!sector) {
        return FatErrNoEntry;
    }
    // The record only serves the format's own steps and is given back before the function returns.
    const FatResult number = AllocEntry(kPoolVolumes, 0);
    if (number < 0) {
        ArenaRelease(mark);
        return FatErrNoEntry;
    }
    FatVolume* volume = VolumeAt(number);
    InitVolumeRecord(volume, partition);

    FatResult result = 0;
    if (params->sectorsPerCluster != 0) {
        if (!IsClusterSize(params->sectorsPerCluster)) {
            result = FatErrBadClusterSize;
        }
    } else {
        const FatResult chosen = DefaultSectorsPerCluster(params->fatType, partition->count);
        if (chosen < 0) {
            result = chosen;
        } else if (chosen == 0) {
            result = FatErrNoClusterSize;
        } else {
            // Stored in the caller's params: BuildBootSector reads it from there, and the caller
            // sees which size was used.
            params->sectorsPerCluster = uint32_t(chosen);
        }
    }
    if (result == 0) {
        result = BuildBootSector(partition, params, sector);
    }
    if (result == 0) {
        result = PartitionIo(partition, 0, kSectorSize, sector, kWeightData, 0);
        if (result == 0) {
            // Filling the volume from the very bytes just written keeps the following steps in
            // line with what a later mount will read.
            result = ParseBootSector(sector, volume);
        }
        if (result == 0 && volume->fatType == FatType32) {
            result = PartitionIo(partition, uint64_t(kBackupBootSectorNumber) * kSectorSize,
                                 kSectorSize, sector, kWeightData, 0);
        }
    }
    // The sector is not needed past this point, and the steps below take their own arena buffers.
    ArenaRelease(mark);
    if (result == 0 && volume->fatType == FatType32) {
        result = WriteFreshFsInfo(volume);
    }
    if (result == 0) {
        result = InitFats(volume);
    }
    if (result == 0) {
        result = LoadVolumeStatus(volume);
    }
    if (result == 0) {
        result = InitRootDirectory(volume);
    }

    FreeEntry(kPoolVolumes, number);
    // Runs after failures too; its error is reported only when no earlier step failed.
    const FatResult flushed = FlushPartition(partition, 1);
    if (result == 0) {
        result = flushed;
    }
    return result;
}

// Cleared first, so a refused type or cluster size leaves zeros, while a refused cluster count
// still leaves the computed layout to inspect. Unlike FormatPartition it picks no default: a
// cluster size of 0 gives FatErrBadClusterSize.
FatResult FatPlanFormat(uint32_t partitionSectors, const FatFormatParams* params,
                        FatFormatLayout* layout) {
    if (!params || !layout) {
        return FatErrNullPointer;
    }
    *layout = {};
    return PlanLayout(partitionSectors, params->fatType, params->sectorsPerCluster, layout);
}
