// fatvol: folders and files read from their first cluster through a cursor the caller keeps.
//
// Nothing here takes an object or a handle: each call resolves the drive, reads through the
// sector cache and leaves all it knows in the cursor. A folder's long-name runs are assembled
// slot by slot as the scan meets them, so a call never looks back.
#include <cstring>

#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/dirent.h"
#include "fatvol/drive.h"
#include "fatvol/lasterror.h"
#include "fatvol/layout.h"
#include "fatvol/longname.h"
#include "fatvol/reader.h"
#include "fatvol/text.h"
#include "fatvol/volume.h"

namespace {

FatVolume* MountedVolumeRecord(const char16_t* name) {
    const FatResult number = ResolveDrive(name, WideLength(name));
    return number < 0 ? nullptr : VolumeAt(number);
}

// A chain's readable bytes, kept within what the cursor's 32-bit position can count.
uint32_t ChainBytes(const FatVolume* volume, uint32_t clusters) {
    const uint64_t bytes = uint64_t(clusters) << volume->bytesPerClusterShift;
    return bytes > 0xFFFFFFE0u ? 0xFFFFFFE0u : uint32_t(bytes);
}

FatResult OpenAt(const char16_t* name, uint32_t first, FatCursor* cursor, FatChainInfo* chain,
                 FatVolume** volume) {
    if (name == nullptr || cursor == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    *volume = MountedVolumeRecord(name);
    if (*volume == nullptr) {
        return FatNone;
    }
    std::memset(cursor, 0, sizeof *cursor);
    FatChainInfo info = {0, 0, FatEntryEnd, 0};
    const FatResult walked = WalkVolumeChain(*volume, first, &info);
    if (walked < 0) {
        return walked;
    }
    cursor->first = first;
    cursor->cluster = info.clusters > 0 ? first : 0;
    cursor->clusters = info.clusters;
    if (chain != nullptr) {
        *chain = info;
    }
    return 0;
}

// Moves the cursor one cluster on along the chain its opening measured.
FatResult StepCluster(FatVolume* volume, FatCursor* cursor) {
    uint32_t next = 0;
    if (cursor->ordinal + 1 >= cursor->clusters) {
        return FatErrBrokenChain;
    }
    const FatResult kind = ReadEntryOfCopy(volume, volume->activeFat, cursor->cluster, &next);
    if (kind < 0) {
        return kind;
    }
    if (kind != FatEntryLink) {
        return FatErrBrokenChain;
    }
    cursor->cluster = next;
    ++cursor->ordinal;
    return 0;
}

// Byte offset on the partition of the cursor's position, the cursor moved to its cluster.
FatResult PositionOffset(FatVolume* volume, FatCursor* cursor, uint64_t* offset) {
    if (cursor->clusters == 0) { // the FAT12/16 root area
        *offset = uint64_t(volume->firstRootDirSector) * kSectorSize + cursor->position;
        return 0;
    }
    const uint32_t ordinal = cursor->position >> volume->bytesPerClusterShift;
    while (cursor->ordinal < ordinal) {
        const FatResult stepped = StepCluster(volume, cursor);
        if (stepped != 0) {
            return stepped;
        }
    }
    *offset = ClusterSector(volume, cursor->cluster) * kSectorSize +
              (cursor->position & (volume->bytesPerCluster - 1));
    return 0;
}

// The long-name run being assembled while a folder is scanned.
struct RunState {
    uint32_t parts;    // parts the run's first slot announced; 0 while no run is open
    uint32_t expected; // part number the next slot must carry
    uint32_t slots;    // slots taken into the run
    uint32_t start;    // slot index of its first slot
    uint8_t checksum;
    bool overlong; // a unit past the longest name
};

void DropRun(RunState* run, FatDirEntry* entry) {
    entry->orphanSlots += run->slots;
    if (run->slots > 0 && entry->runFault == FatRunSound) {
        entry->runFault = FatRunBroken;
    }
    run->parts = 0;
    run->slots = 0;
}

void TakeUnits(const uint8_t* slot, uint32_t part, RunState* run, FatDirEntry* entry) {
    for (uint32_t u = 0; u < kLfnUnitsPerSlot; ++u) {
        const uint32_t at = (part - 1) * kLfnUnitsPerSlot + u;
        const char16_t unit = char16_t(ReadLe16(slot + kLfnUnitOffsets[u]));
        if (at < kMaxLongNameLength) {
            entry->longName[at] = unit;
        } else if (at == kMaxLongNameLength && unit != kLfnTerminator && unit != kLfnPadding) {
            run->overlong = true;
        }
    }
}

// A long-name slot met by the scan: it starts, continues or breaks the run.
void FeedSlot(const uint8_t* slot, uint32_t index, RunState* run, FatDirEntry* entry) {
    if (ReadLe16(slot + kLfnCluster) != 0) {
        entry->slotFaults |= FatSlotClusterSet;
    }
    if (slot[kLfnType] != 0) {
        entry->slotFaults |= FatSlotTypeSet;
    }
    if (slot[kLfnAttributes] != kAttrLongName) {
        entry->slotFaults |= FatSlotAttributesSet;
    }
    const uint32_t ordinal = slot[kLfnOrdinal];
    if ((ordinal & kLfnLastPartFlag) != 0) {
        DropRun(run, entry);
        const uint32_t parts = ordinal & kLfnOrdinalMask;
        run->slots = 1;
        if (parts == 0 || parts > kMaxRunParts) {
            DropRun(run, entry);
            return;
        }
        run->parts = parts;
        run->expected = parts - 1;
        run->start = index;
        run->checksum = slot[kLfnChecksum];
        run->overlong = false;
        for (uint32_t i = 0; i <= kMaxLongNameLength; ++i) {
            entry->longName[i] = 0;
        }
        TakeUnits(slot, parts, run, entry);
        return;
    }
    if (run->parts == 0 || ordinal != run->expected || run->expected == 0 ||
        slot[kLfnChecksum] != run->checksum) {
        DropRun(run, entry);
        entry->orphanSlots += 1;
        entry->runFault = entry->runFault == FatRunSound ? FatRunBroken : entry->runFault;
        return;
    }
    ++run->slots;
    --run->expected;
    TakeUnits(slot, ordinal, run, entry);
}

// The name of a whole run ends at its first terminator or padding unit.
uint32_t RunNameLength(const RunState& run, const FatDirEntry* entry) {
    const uint32_t units = run.parts * kLfnUnitsPerSlot;
    uint32_t length = 0;
    while (length < units && length < kMaxLongNameLength && entry->longName[length] != 0 &&
           entry->longName[length] != kLfnPadding) {
        ++length;
    }
    return length;
}

// After the name's 0x0000 only padding may follow (some writers pad with 0x0000 as well).
bool IsCutByNul(const RunState& run, const FatDirEntry* entry, uint32_t length) {
    const uint32_t units = run.parts * kLfnUnitsPerSlot;
    if (entry->longName[length] != 0) {
        return false;
    }
    for (uint32_t i = length + 1; i < units && i < kMaxLongNameLength; ++i) {
        if (entry->longName[i] != 0 && entry->longName[i] != kLfnPadding) {
            return true;
        }
    }
    return false;
}

// A short entry ends the run in front of it: the run is its long name when whole and made for
// it, else its slots are orphans.
void CloseRun(const uint8_t* e, int32_t kind, RunState* run, FatDirEntry* entry) {
    if (run->parts == 0) {
        entry->longName[0] = 0;
        return;
    }
    const bool named = kind == kEntryFile || kind == kEntryDirectory;
    const bool whole = run->expected == 0 && !run->overlong;
    const uint32_t length = whole ? RunNameLength(*run, entry) : 0;
    // Every other reader takes the checksum over the bytes as stored (0x05 included).
    const bool own = ShortNameChecksum(e + kDeName, e + kDeExtension) == run->checksum;
    if (named && whole && own && length > 0) {
        if (length < kMaxLongNameLength && entry->longName[length] == kLfnPadding) {
            entry->slotFaults |= FatSlotNoTerminator;
        }
        if (IsCutByNul(*run, entry, length)) {
            entry->slotFaults |= FatSlotCutByNul;
        }
        entry->longName[length] = 0;
        entry->runStart = run->start;
        run->parts = 0;
        run->slots = 0;
        return;
    }
    const uint32_t fault = named && whole && length > 0 ? FatRunChecksum : FatRunBroken;
    if (fault == FatRunChecksum) {
        entry->runStart = run->start;
    }
    DropRun(run, entry);
    entry->runFault = fault;
    entry->longName[0] = 0;
}

// Counts the slots from the cursor's position to its limit whose first byte is not 0.
FatResult CountAfterEnd(FatVolume* volume, FatCursor* cursor) {
    for (cursor->position += kDirEntrySize; cursor->position + kDirEntrySize <= cursor->limit;
         cursor->position += kDirEntrySize) {
        uint64_t offset = 0;
        uint8_t first = 0;
        FatResult result = PositionOffset(volume, cursor, &offset);
        if (result == 0) {
            result = PartitionIo(volume->partition, offset, 1, &first, kWeightData, 1);
        }
        if (result != 0) {
            return result;
        }
        cursor->afterEnd += first != kEntryEndMark ? 1 : 0;
    }
    return 0;
}

} // namespace

FatResult FatOpenFolderAt(const char16_t* name, uint32_t first, FatCursor* cursor,
                          FatChainInfo* chain) {
    if (name == nullptr || cursor == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    const FatVolume* found = MountedVolumeRecord(name);
    if (found != nullptr && first == 0 && found->fatType == FatType32) {
        first = found->rootCluster;
    }
    FatVolume* volume = nullptr;
    const FatResult opened = OpenAt(name, first, cursor, chain, &volume);
    if (opened != 0) {
        return opened;
    }
    cursor->folder = 1;
    cursor->limit =
        first == 0 ? volume->rootEntryCount * kDirEntrySize : ChainBytes(volume, cursor->clusters);
    return 0;
}

FatResult FatReadFolderAt(const char16_t* name, FatCursor* cursor, FatDirEntry* entry) {
    if (name == nullptr || cursor == nullptr || entry == nullptr) {
        return RecordError(FatErrNullPointer);
    }
    FatVolume* volume = MountedVolumeRecord(name);
    if (volume == nullptr) {
        return FatNone;
    }
    if (cursor->folder == 0) {
        return RecordError(FatErrNotADirectory);
    }
    entry->longName[0] = 0;
    entry->orphanSlots = 0;
    entry->runFault = FatRunSound;
    entry->slotFaults = 0;
    RunState run = {};
    while (cursor->position + kDirEntrySize <= cursor->limit) {
        uint64_t offset = 0;
        uint8_t e[kDirEntrySize];
        FatResult result = PositionOffset(volume, cursor, &offset);
        if (result == 0) {
            result = PartitionIo(volume->partition, offset, kDirEntrySize, e, kWeightData, 1);
        }
        if (result != 0) {
            return result;
        }
        const uint32_t index = cursor->position / kDirEntrySize;
        const int32_t kind = ClassifyEntry(e);
        if (kind == kEntryEnd) {
            DropRun(&run, entry);
            cursor->orphanSlots = entry->orphanSlots;
            const uint32_t end = cursor->position;
            const FatResult counted = CountAfterEnd(volume, cursor);
            cursor->position = end;
            cursor->limit = end;
            return counted != 0 ? counted : FatNone;
        }
        cursor->position += kDirEntrySize;
        switch (kind) {
        case kEntryDeleted:
            DropRun(&run, entry);
            continue;
        case kEntryRunStart:
        case kEntryRunSlot:
            FeedSlot(e, index, &run, entry);
            continue;
        default: {
            const uint32_t fault = entry->runFault;
            const uint32_t slotFaults = entry->slotFaults;
            FillDirEntry(volume, e, index, entry);
            entry->runFault = fault;
            entry->slotFaults = slotFaults;
            entry->cluster = cursor->cluster;
            CloseRun(e, kind, &run, entry);
            return 0;
        }
        }
    }
    DropRun(&run, entry);
    cursor->orphanSlots = entry->orphanSlots;
    return FatNone;
}

FatResult FatOpenFileAt(const char16_t* name, uint32_t first, uint32_t size, FatCursor* cursor,
                        FatChainInfo* chain) {
    FatVolume* volume = nullptr;
    const FatResult opened = OpenAt(name, first, cursor, chain, &volume);
    if (opened != 0) {
        return opened;
    }
    const uint32_t held = ChainBytes(volume, cursor->clusters);
    cursor->limit = size < held ? size : held;
    return 0;
}

FatResult FatReadFileAt(const char16_t* name, FatCursor* cursor, void* buffer, uint32_t size,
                        uint32_t* done) {
    if (done != nullptr) {
        *done = 0;
    }
    if (name == nullptr || cursor == nullptr || (buffer == nullptr && size > 0)) {
        return RecordError(FatErrNullPointer);
    }
    FatVolume* volume = MountedVolumeRecord(name);
    if (volume == nullptr) {
        return FatNone;
    }
    if (cursor->folder != 0) {
        return RecordError(FatErrNotAFile);
    }
    const uint32_t left = cursor->limit - cursor->position;
    const uint32_t want = size < left ? size : left;
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint32_t moved = 0;
    const uint32_t clusterBytes = volume->bytesPerCluster;
    while (moved < want) {
        uint64_t offset = 0;
        FatResult result = PositionOffset(volume, cursor, &offset);
        if (result != 0) {
            return result;
        }
        // The run of clusters from here that follow each other on the disk.
        const uint32_t within = cursor->position & (clusterBytes - 1);
        uint64_t piece = clusterBytes - within;
        FatCursor ahead = *cursor;
        while (piece < want - moved && ahead.ordinal + 1 < ahead.clusters) {
            const uint32_t here = ahead.cluster;
            if (StepCluster(volume, &ahead) != 0 || ahead.cluster != here + 1) {
                break;
            }
            piece += clusterBytes;
        }
        const uint32_t count = piece < want - moved ? uint32_t(piece) : want - moved;
        result = PartitionIo(volume->partition, offset, count, bytes + moved, kWeightData, 1);
        if (result != 0) {
            return result;
        }
        cursor->position += count;
        moved += count;
        if (done != nullptr) {
            *done = moved;
        }
    }
    return 0;
}
