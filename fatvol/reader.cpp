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
#include "fatvol/handle.h"
#include "fatvol/layout.h"
#include "fatvol/longname.h"
#include "fatvol/object.h"
#include "fatvol/volume.h"

namespace {

void CopyText(char* target, const uint8_t* source, uint32_t length) {
    std::memcpy(target, source, length);
    target[length] = 0;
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
        g->hasSerial = extension.bootSignature == kExtendedBootSignature;
        g->serial = extension.serial;
        CopyText(g->oemName, fields.oemName, kOemNameLength);
        CopyText(g->bootLabel, extension.label, kLabelLength);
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

void FillEntry(const FatVolume* volume, const uint8_t* e, uint32_t index, FatDirEntry* out) {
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
}

} // namespace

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
            FillEntry(volume, e, index, out);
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
        FillEntry(volume, e, index + parts, out);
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
