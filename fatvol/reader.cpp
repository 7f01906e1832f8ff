// fatvol: the geometry of a volume and directories read entry by entry.
#include "fatvol/reader.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/dirent.h"
#include "fatvol/disk.h"
#include "fatvol/drive.h"
#include "fatvol/handle.h"
#include "fatvol/lasterror.h"
#include "fatvol/layout.h"
#include "fatvol/longname.h"
#include "fatvol/object.h"
#include "fatvol/text.h"
#include "fatvol/volume.h"

namespace {

void CopyText(char* target, const uint8_t* source, uint32_t length) {
    std::memcpy(target, source, length);
    target[length] = 0;
}

// The bytes in which the backup boot sector differs from the boot sector in sector.
void CompareBackup(FatPartition* partition, uint32_t backup, const uint8_t* sector,
                   FatGeometry* g) {
    uint8_t copy[kSectorSize];
    if (PartitionIo(partition, uint64_t(backup) * kSectorSize, kSectorSize, copy, kWeightData, 1) !=
        0) {
        return;
    }
    for (uint32_t i = 0; i < kSectorSize; ++i) {
        if (copy[i] != sector[i] && g->backupDiffers++ == 0) {
            g->backupFirst = i;
        }
    }
}

// Serial, OEM name and the boot label from the sector itself; FSInfo where FAT32 has one.
FatResult ReadBootFields(FatPartition* partition, const FatVolume* volume, FatGeometry* g) {
    ArenaMark mark = 0;
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &mark));
    if (sector == nullptr) {
        return FatErrNoEntry;
    }
    FatResult result = PartitionIo(partition, 0, kSectorSize, sector, kWeightData, 1);
    if (result == 0) {
        FatBootFields fields;
        DecodeBootSector(sector, &fields);
        const FatBootExtension& extension = BootExtension(fields, volume->fatType);
        g->bytesPerSector = fields.bytesPerSector;
        g->signature = fields.signature;
        g->rootEntriesField = fields.rootEntries;
        g->dirtyFlag = sector[volume->fatType == FatType32 ? kBs32Flags : kBs16Flags];
        g->extendedSignature = extension.bootSignature;
        g->hasSerial = extension.bootSignature == kExtendedBootSignature;
        g->serial = extension.serial;
        CopyText(g->oemName, fields.oemName, kOemNameLength);
        CopyText(g->bootLabel, extension.label, kLabelLength);
    }
    const uint32_t backup = volume->backupBootSector;
    if (result == 0 && volume->fatType == FatType32 && backup != 0 &&
        backup < volume->reservedSectors) {
        CompareBackup(partition, backup, sector, g);
    }
    const uint32_t info = volume->fsInfoSector;
    if (result == 0 && volume->fatType == FatType32 && info != 0 &&
        info < volume->reservedSectors &&
        PartitionIo(partition, uint64_t(info) * kSectorSize, kSectorSize, sector, kWeightData, 1) ==
            0) {
        g->fsInfoValid = ReadLe32(sector + kFsiLeadSignature) == kFsInfoLeadSignature &&
                         ReadLe32(sector + kFsiStructSignature) == kFsInfoStructSignature &&
                         ReadLe32(sector + kFsiTrailSignature) == kFsInfoTrailSignature;
        g->fsInfoFree = ReadLe32(sector + kFsiFreeCount);
        g->fsInfoNextFree = ReadLe32(sector + kFsiNextFree);
    }
    ArenaRelease(mark);
    return result;
}

// The run of slots from start is sound when its parts count down from the last one to 1 under
// one checksum and the file or directory entry right after it carries that checksum.
bool IsSoundRun(FatDirReader* reader, uint32_t start, uint32_t* parts) {
    uint32_t count = 0;
    uint8_t checksum = 0;
    bool whole = false;
    if (ReadRunShape(reader, start, &count, &checksum, &whole) != 0 || !whole) {
        return false;
    }
    const uint8_t* entry = nullptr;
    if (ReadDirEntry(reader, start + count, &entry) != 0) {
        return false;
    }
    const int32_t kind = ClassifyEntry(entry);
    // Every other reader takes the checksum over the bytes as stored (0x05 included).
    if ((kind != kEntryFile && kind != kEntryDirectory) ||
        ShortNameChecksum(entry + kDeName, entry + kDeExtension) != checksum) {
        return false;
    }
    *parts = count;
    return true;
}

} // namespace

void FillDirEntry(const FatVolume* volume, const uint8_t* e, uint32_t index, FatDirEntry* out) {
    FatEntryFields fields;
    DecodeEntry(volume, e, &fields);
    std::memcpy(out->shortField, fields.name, kShortNameLength);
    std::memcpy(out->shortField + kShortNameLength, fields.extension, kShortExtensionLength);
    char16_t text[kShortNameTextRoom];
    FieldToText(e, text, kShortNameTextRoom);
    for (uint32_t i = 0; i < kShortNameTextRoom; ++i) {
        out->shortName[i] = char(text[i]);
    }
    out->attributes = fields.attributes;
    out->caseFlags = fields.reserved;
    out->createTime = fields.createTime;
    out->createDate = fields.createDate;
    out->accessDate = fields.accessDate;
    out->writeTime = fields.writeTime;
    out->writeDate = fields.writeDate;
    out->firstCluster = fields.firstCluster;
    out->size = fields.size;
    out->index = index;
    out->cluster = 0;
    out->runStart = index;
    out->runFault = FatRunSound;
    out->slotFaults = 0;
}

FatResult FillGeometry(FatPartition* partition, const FatVolume* v, FatGeometry* g) {
    std::memset(g, 0, sizeof *g);
    g->fatType = v->fatType;
    g->sectorsPerCluster = v->sectorsPerCluster;
    g->bytesPerCluster = v->bytesPerCluster;
    g->reservedSectors = v->reservedSectors;
    g->fatCount = v->fatCount;
    g->fatSize = v->fatSize;
    g->fatBytesUsed = TableBytesNeeded(v->fatType, v->clusterCount);
    g->activeFat = v->activeFat;
    g->rootEntries = v->rootEntryCount;
    g->rootCluster = v->fatType == FatType32 ? v->rootCluster : 0;
    g->totalSectors = v->totalSectors;
    g->firstRootDirSector = v->firstRootDirSector;
    g->firstDataSector = v->firstDataSector;
    g->clusterCount = v->clusterCount;
    g->freeClusters = v->freeClusters < 0 ? kFsInfoUnknown : uint32_t(v->freeClusters);
    g->media = v->media;
    g->fsInfoSector = v->fatType == FatType32 ? v->fsInfoSector : 0;
    g->backupBootSector = v->fatType == FatType32 ? v->backupBootSector : 0;
    g->fsInfoFree = kFsInfoUnknown;
    g->fsInfoNextFree = kFsInfoUnknown;
    g->partitionStart = partition->start;
    g->partitionSectors = partition->count;
    return ReadBootFields(partition, v, g);
}

FatResult ReadNextEntry(FatHandle* handle, FatDirEntry* out) {
    FatDirReader reader;
    InitDirReader(&reader, handle);
    const FatVolume* volume = handle->object->volume;
    uint32_t orphans = 0;
    // Bounded by the directory's allocated area: reading past it fails with FatErrPastDirEnd.
    for (uint32_t index = handle->position / kDirEntrySize;; ++index) {
        const uint8_t* e = nullptr;
        const FatResult read = ReadDirEntry(&reader, index, &e);
        if (read == FatErrPastDirEnd) {
            return FatNone;
        }
        if (read != 0) {
            return read;
        }
        uint32_t parts = 0;
        switch (ClassifyEntry(e)) {
        case kEntryEnd:
            handle->position = index * kDirEntrySize;
            return FatNone;
        case kEntryDeleted:
            continue;
        case kEntryRunSlot:
            ++orphans;
            continue;
        case kEntryRunStart:
            if (!IsSoundRun(&reader, index, &parts)) {
                ++orphans;
                continue;
            }
            break;
        default:
            out->longName[0] = 0;
            FillDirEntry(volume, e, index, out);
            out->orphanSlots = orphans;
            handle->position = (index + 1) * kDirEntrySize;
            return 0;
        }
        // A sound run: its text, then the entry it belongs to.
        uint8_t checksum = 0;
        uint32_t slots = 0;
        const FatResult named = ReadNameRun(&reader, out->longName, kMaxLongNameLength + 1,
                                            &checksum, int32_t(index), &slots);
        if (named != 0) {
            out->longName[0] = 0;
        }
        if (ReadDirEntry(&reader, index + parts, &e) != 0) {
            return FatErrPastDirEnd;
        }
        FillDirEntry(volume, e, index + parts, out);
        out->orphanSlots = orphans;
        handle->position = (index + parts + 1) * kDirEntrySize;
        return 0;
    }
}

int32_t ClassifyFatValue(const FatVolume* volume, uint32_t value) {
    const FatEntryOps* ops = volume->entryOps;
    if (ops->isFree(value)) {
        return FatEntryFree;
    }
    if (ops->isEndOfChain(value)) {
        return FatEntryEnd;
    }
    if (ops->isBadCluster(value)) {
        return FatEntryBad;
    }
    return ops->isValidCluster(volume, value) ? FatEntryLink : FatEntryReserved;
}

FatResult ReadEntryOfCopy(FatVolume* volume, uint32_t copy, uint32_t cluster, uint32_t* value) {
    if (copy >= volume->fatCount || uint64_t(cluster) >= uint64_t(volume->clusterCount) + 2) {
        return FatErrBadNumber;
    }
    // The entry operations read the active copy: another copy is read by naming it active for
    // the one read.
    const uint32_t active = volume->activeFat;
    volume->activeFat = copy;
    const FatResult result = volume->entryOps->readEntry(volume, cluster, value);
    volume->activeFat = active;
    if (result != 0) {
        return result;
    }
    if (volume->fatType == FatType32) {
        *value &= 0x0FFFFFFF;
    }
    return ClassifyFatValue(volume, *value);
}

namespace {

// The cluster after c on a chain already known to link it (a loop being measured).
uint32_t NextInLoop(FatVolume* volume, uint32_t c) {
    uint32_t next = 0;
    ReadEntryOfCopy(volume, volume->activeFat, c, &next);
    return next;
}

// A chain from first that runs into a loop through mark: its clusters are those before the
// loop (mu) and the loop's own (lambda); it "ends" at the link back to the loop's first one.
void MeasureLoop(FatVolume* volume, uint32_t first, uint32_t mark, FatChainInfo* info) {
    uint32_t lambda = 1;
    for (uint32_t c = NextInLoop(volume, mark); c != mark && lambda <= volume->clusterCount;
         c = NextInLoop(volume, c)) {
        ++lambda;
    }
    uint32_t ahead = first;
    for (uint32_t i = 0; i < lambda; ++i) {
        ahead = NextInLoop(volume, ahead);
    }
    uint32_t behind = first;
    uint32_t mu = 0;
    while (behind != ahead && mu <= volume->clusterCount) {
        behind = NextInLoop(volume, behind);
        ahead = NextInLoop(volume, ahead);
        ++mu;
    }
    uint32_t last = behind; // the loop's first cluster; its predecessor in the loop is the last
    for (uint32_t i = 1; i < lambda; ++i) {
        last = NextInLoop(volume, last);
    }
    *info = FatChainInfo{mu + lambda, last, FatChainLoop, behind};
}

} // namespace

FatResult WalkVolumeChain(FatVolume* volume, uint32_t first, FatChainInfo* info) {
    *info = FatChainInfo{0, 0, FatEntryEnd, 0};
    if (first == 0) {
        return 0;
    }
    if (!IsValidCluster(volume, first)) {
        *info = FatChainInfo{0, 0, FatEntryReserved, first};
        return 0;
    }
    // Brent's cycle search: a mark that moves to the current cluster at every power of two
    // meets the walk again once it runs in a loop, in at most a few times the loop's length.
    uint32_t current = first;
    uint32_t mark = first;
    uint32_t power = 1;
    uint32_t steps = 0;
    for (uint32_t count = 1;; ++count) {
        uint32_t next = 0;
        const FatResult kind = ReadEntryOfCopy(volume, volume->activeFat, current, &next);
        if (kind < 0) {
            return kind;
        }
        if (kind != FatEntryLink) {
            *info = FatChainInfo{count, current, kind, next};
            return 0;
        }
        if (next == mark || count > volume->clusterCount) {
            MeasureLoop(volume, first, mark, info);
            return 0;
        }
        current = next;
        if (++steps == power) {
            mark = current;
            power *= 2;
            steps = 0;
        }
    }
}

namespace {

// Entry n of FAT copy with every bit as stored (FAT32's upper 4 bits too).
FatResult ReadRawEntry(FatVolume* volume, uint32_t copy, uint32_t n, uint32_t* value) {
    const uint64_t base = uint64_t(TableCopySector(volume, copy)) * kSectorSize;
    uint8_t bytes[4] = {};
    switch (volume->fatType) {
    case FatType12: {
        const FatResult r =
            PartitionIo(volume->partition, base + n + n / 2, 2, bytes, kWeightFat, 1);
        const uint32_t word = ReadLe16(bytes);
        *value = (n & 1) != 0 ? word >> 4 : word & 0xFFF;
        return r;
    }
    case FatType16: {
        const FatResult r =
            PartitionIo(volume->partition, base + uint64_t(n) * 2, 2, bytes, kWeightFat, 1);
        *value = ReadLe16(bytes);
        return r;
    }
    default: {
        const FatResult r =
            PartitionIo(volume->partition, base + uint64_t(n) * 4, 4, bytes, kWeightFat, 1);
        *value = ReadLe32(bytes);
        return r;
    }
    }
}

} // namespace

FatResult FatReadFatEntries(const char16_t* name, uint32_t copy, uint32_t first, uint32_t count,
                            uint32_t* values, uint8_t* kinds) {
    if (name == nullptr || (values == nullptr && count > 0)) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult number = ResolveDrive(name, WideLength(name));
    if (number < 0) {
        return FatNone;
    }
    FatVolume* volume = VolumeAt(number);
    if (copy >= volume->fatCount || uint64_t(first) + count > uint64_t(volume->clusterCount) + 2) {
        return RecordError(FatErrBadNumber);
    }
    // Two sectors at a time, so that a FAT12 entry across a sector boundary is whole.
    ArenaMark mark = 0;
    uint8_t* window = static_cast<uint8_t*>(ArenaAlloc(2 * kSectorSize, kSectorSize, &mark));
    if (window == nullptr) {
        return FatErrNoEntry;
    }
    const uint64_t base = uint64_t(TableCopySector(volume, copy)) * kSectorSize;
    const uint64_t tableEnd = uint64_t(volume->fatSize) * kSectorSize;
    uint64_t loaded = UINT64_MAX; // byte of the FAT the window starts at
    FatResult result = 0;
    for (uint32_t i = 0; i < count && result == 0; ++i) {
        const uint64_t n = uint64_t(first) + i;
        const uint64_t at = volume->fatType == FatType12   ? n + n / 2
                            : volume->fatType == FatType16 ? n * 2
                                                           : n * 4;
        const uint32_t width = volume->fatType == FatType32 ? 4 : 2;
        if (loaded == UINT64_MAX || at < loaded || at + width > loaded + 2 * kSectorSize) {
            loaded = at / kSectorSize * kSectorSize;
            const uint64_t length =
                tableEnd - loaded < 2 * kSectorSize ? tableEnd - loaded : 2 * kSectorSize;
            result = PartitionIo(volume->partition, base + loaded, uint32_t(length), window,
                                 kWeightFat, 1);
        }
        const uint8_t* p = window + (at - loaded);
        switch (volume->fatType) {
        case FatType12:
            values[i] = (n & 1) != 0 ? ReadLe16(p) >> 4 : ReadLe16(p) & 0xFFF;
            break;
        case FatType16:
            values[i] = ReadLe16(p);
            break;
        default:
            values[i] = ReadLe32(p) & 0x0FFFFFFF;
            break;
        }
        if (kinds != nullptr) {
            kinds[i] = uint8_t(ClassifyFatValue(volume, values[i]));
        }
    }
    ArenaRelease(mark);
    return result;
}

FatResult FatCompareFatCopy(const char16_t* name, uint32_t copy, FatCopyDifference* difference) {
    if (name == nullptr || difference == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatResult number = ResolveDrive(name, WideLength(name));
    if (number < 0) {
        return FatNone;
    }
    FatVolume* volume = VolumeAt(number);
    if (copy >= volume->fatCount) {
        return RecordError(FatErrBadNumber);
    }
    *difference = FatCopyDifference{0, 0, 0, 0};
    const uint64_t bytes = TableBytesNeeded(volume->fatType, volume->clusterCount);
    const uint64_t active = uint64_t(TableCopySector(volume, volume->activeFat)) * kSectorSize;
    const uint64_t other = uint64_t(TableCopySector(volume, copy)) * kSectorSize;
    const uint64_t entries = uint64_t(volume->clusterCount) + 2;
    // Sector by sector; only a sector that differs is looked at entry by entry.
    ArenaMark mark = 0;
    uint8_t* a = static_cast<uint8_t*>(ArenaAlloc(2 * kSectorSize, kSectorSize, &mark));
    if (a == nullptr) {
        return FatErrNoEntry;
    }
    uint8_t* b = a + kSectorSize;
    FatResult result = 0;
    // Twice an entry's width in bytes, so that FAT12's one and a half bytes count whole.
    const uint64_t width2 = volume->fatType == FatType12 ? 3 : volume->fatType == FatType16 ? 4 : 8;
    uint64_t counted = 0; // the last entry counted
    for (uint64_t at = 0; at < bytes && result == 0; at += kSectorSize) {
        const uint32_t length =
            uint32_t(bytes - at < kSectorSize ? bytes - at : uint64_t(kSectorSize));
        result = PartitionIo(volume->partition, active + at, length, a, kWeightFatCopy, 1);
        if (result == 0) {
            result = PartitionIo(volume->partition, other + at, length, b, kWeightFatCopy, 1);
        }
        if (result != 0 || std::memcmp(a, b, length) == 0) {
            continue;
        }
        // The entries whose bytes lie in this sector (a FAT12 entry may straddle two).
        for (uint64_t n = at * 2 / width2 > 0 ? at * 2 / width2 - 1 : 0;
             n < entries && n * width2 / 2 < at + length && result == 0; ++n) {
            uint32_t x = 0;
            uint32_t y = 0;
            result = ReadRawEntry(volume, volume->activeFat, uint32_t(n), &x);
            if (result == 0) {
                result = ReadRawEntry(volume, copy, uint32_t(n), &y);
            }
            if (result == 0 && x != y && (difference->entries == 0 || n > counted)) {
                if (difference->entries++ == 0) {
                    *difference = FatCopyDifference{1, uint32_t(n), x, y};
                }
                counted = n;
            }
        }
    }
    ArenaRelease(mark);
    return result;
}

FatResult FatIsFatPartitionType(uint32_t type) {
    switch (type) {
    case 0x01: // FAT12
    case 0x04: // FAT16 below 32 MiB
    case 0x06: // FAT16
    case 0x0B: // FAT32
    case 0x0C: // FAT32, LBA
    case 0x0E: // FAT16, LBA
    case 0x11: // the same, hidden
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0xEF: // EFI system partition
        return FatYes;
    default:
        return FatNo;
    }
}
