// fatvol: disks, partitions and the partition-table scan.
//
// Calls up to mounting (mount.h) on purpose: closing a disk unmounts the volumes on its
// partitions, which writes them back (and closes their object trees) before the disk goes.
#include "fatvol/disk.h"

#include "fatvol/arena.h"
#include "fatvol/cache.h"
#include "fatvol/cachestate.h"
#include "fatvol/drive.h"
#include "fatvol/driver.h"
#include "fatvol/layout.h"
#include "fatvol/mount.h"
#include "fatvol/pool.h"
#include "fatvol/state.h"

namespace {

// Extended tables nest one level per logical partition on real disks; a table that points back
// at itself would recurse forever, so nesting stops here.
constexpr int32_t kMaxTableDepth = 8;

void FreePartition(int32_t number) {
    // Blocks still cached for the partition (data written without a mounted volume) reach the
    // disk now; a later partition with the same number must not find them.
    if (g_fatCache.partitionBlocks[number]) {
        FlushPartition(PartitionAt(number), 1);
    }
    // Only the volume's table entry is given back here. Writing a mounted volume back is Unmount's
    // work, which CloseDisk runs on the partition beforehand.
    const FatResult volume = VolumeOfPartition(PartitionAt(number));
    if (volume >= 0) {
        FreeEntry(kPoolVolumes, volume);
    }
    FreeEntry(kPoolPartitions, number);
}

// Reads the table at baseSector in two passes, first recording its entries as partitions, then
// replacing extended ones with what their own tables hold. Returns the number of partitions
// recorded, nested ones included. A failed allocation or read gives 0 and leaves the caller's
// other partitions in place.
int32_t ScanTable(int32_t slot, int32_t diskNumber, uint32_t baseSector, int32_t depth) {
    const FatDriverOps& driver = g_fatDrivers[slot];
    ArenaMark listMark = 0;
    ArenaMark sectorMark = 0;
    int32_t* list =
        static_cast<int32_t*>(ArenaAlloc(kPtEntryCount * sizeof(int32_t), 4, &listMark));
    uint8_t* sector = static_cast<uint8_t*>(ArenaAlloc(kSectorSize, kSectorSize, &sectorMark));
    if (!list || !sector) {
        ArenaRelease(listMark);
        return 0;
    }
    // Entries that the first pass skips stay FatNone, which is how the second pass knows to pass
    // over them.
    for (uint32_t i = 0; i < kPtEntryCount; ++i) {
        list[i] = FatNone;
    }

    int32_t found = 0;
    bool tableFull = false;
    if (driver.ReadSectors(baseSector, 1, sector) != 0) {
        // The sector was taken from the arena after the list, so releasing the list's mark gives
        // back both.
        ArenaRelease(listMark);
        return 0;
    }
    if (ReadLe16(sector + kPtSignature) == kBootSignature) {
        for (uint32_t i = 0; i < kPtEntryCount; ++i) {
            const uint8_t* entry = sector + kPtFirstEntry + i * kPtEntrySize;
            const uint8_t boot = entry[kPteBootIndicator];
            // A boot sector can carry the same signature with other bytes where the entries would
            // be, so an odd boot indicator rules an entry out, as does type 0.
            if ((boot != kPteInactive && boot != kPteActive) || entry[kPteType] == 0) {
                continue;
            }
            const FatResult number = AllocEntry(kPoolPartitions, 0);
            if (number < 0) {
                tableFull = true;
                break;
            }
            FatPartition& partition = g_fat.partitions[number];
            // The entry counts from the sector of its own table: a table at sector 1000 with a
            // first sector of 63 gives a start of 1063.
            partition.start = baseSector + ReadLe32(entry + kPteFirstSector);
            partition.count = ReadLe32(entry + kPteSectorCount);
            partition.disk = DiskAt(diskNumber);
            partition.diskNumber = uint32_t(diskNumber);
            partition.type = entry[kPteType];
            partition.readOnly = 0;
            partition.boot = boot;
            partition.entry = uint8_t(i);
            partition.wholeDisk = 0;
            list[i] = number;
            ++found;
        }
    }
    // Released before the recursion below, so that nested levels hold only their small lists and
    // not a sector buffer each.
    ArenaRelease(sectorMark);

    if (!tableFull) {
        // With no signature or no usable entry, one partition covers the disk from sector 0. It is
        // not put in list, so the loop below does not look at its type.
        if (found == 0) {
            FatDiskInfo info = {};
            if (driver.GetDiskInfo(&info) != 0) {
                ArenaRelease(listMark);
                return 0;
            }
            const FatResult number = AllocEntry(kPoolPartitions, 0);
            if (number >= 0) {
                FatPartition& partition = g_fat.partitions[number];
                partition.start = 0;
                partition.count = info.totalSectors;
                partition.disk = DiskAt(diskNumber);
                partition.diskNumber = uint32_t(diskNumber);
                partition.type = kWholeDiskPartitionType;
                partition.readOnly = 0;
                partition.boot = 0;
                partition.entry = 0;
                partition.wholeDisk = 1;
                found = 1;
            }
        }
        for (uint32_t i = 0; i < kPtEntryCount; ++i) {
            if (list[i] < 0) {
                continue;
            }
            const uint8_t type = g_fat.partitions[list[i]].type;
            if (type != kPartitionTypeExtended && type != kPartitionTypeExtendedLba) {
                continue;
            }
            const uint32_t start = g_fat.partitions[list[i]].start;
            // The start is copied out first because the record goes here, which also frees its
            // place for a partition of the nested table.
            FreePartition(list[i]);
            list[i] = FatNone;
            // The container stops counting and its contents count instead: one primary and one
            // extended entry with two partitions inside go from 2 to 1, then to 3.
            found -= 1;
            // The first table has depth 0, so tables at depths 0 to 7 are read; an extended entry
            // found at depth 7 is dropped unopened.
            if (depth + 1 < kMaxTableDepth) {
                found += ScanTable(slot, diskNumber, start, depth + 1);
            }
        }
    }
    ArenaRelease(listMark);
    return found;
}

} // namespace

const FatDriverOps& PartitionDriver(const FatPartition* partition) {
    return g_fatDrivers[partition->disk->slot];
}

int32_t ScanPartitionTable(int32_t slot, int32_t diskNumber, uint32_t baseSector) {
    return ScanTable(slot, diskNumber, baseSector, 0);
}

// Resumes at the disk's cursor and leaves it one past the match. With partitions 2 and 5, calls
// return 2, 5, then FatNone, and keep returning FatNone until the cursor is reset.
FatResult NextPartition(FatDisk* disk) {
    const uint32_t number = uint32_t(DiskNumber(disk));
    for (int32_t i = disk->cursor < 0 ? 0 : disk->cursor; i < kPartitionTableSize; ++i) {
        if (g_fat.partitionInUse[i] && g_fat.partitions[i].diskNumber == number) {
            disk->cursor = i + 1;
            return i;
        }
    }
    disk->cursor = kPartitionTableSize;
    return FatNone;
}

FatResult FindDisk(int32_t slot) {
    for (int32_t i = 0; i < kDiskTableSize; ++i) {
        if (g_fat.diskInUse[i] && g_fat.disks[i].slot == slot) {
            return i;
        }
    }
    return FatNone;
}

// The result is the disk's index in the table, not its driver slot. The scan's count is ignored,
// so a disk that yields no partitions still opens.
FatResult OpenDiskRecord(int32_t slot) {
    const FatResult number = AllocEntry(kPoolDisks, 0);
    if (number < 0) {
        return number;
    }
    g_fat.disks[number].slot = slot;
    g_fat.disks[number].cursor = 0;
    ScanPartitionTable(slot, number, 0);
    return number;
}

FatResult CloseDisk(int32_t slot) {
    const FatResult number = FindDisk(slot);
    // A slot without a disk record counts as closed already, and its driver is not called.
    if (number < 0) {
        return 0;
    }
    FatDisk* disk = DiskAt(number);
    disk->cursor = 0;
    for (FatResult p = NextPartition(disk); p >= 0; p = NextPartition(disk)) {
        const FatResult volume = VolumeOfPartition(PartitionAt(p));
        if (volume >= 0) {
            Unmount(volume);
        }
        ReleaseLetters(p);
    }
    // Walks the table directly, since the loop above has left the cursor at its end. Volumes are
    // all unmounted by now, while their partitions still existed to write through.
    for (int32_t p = 0; p < kPartitionTableSize; ++p) {
        if (g_fat.partitionInUse[p] && g_fat.partitions[p].diskNumber == uint32_t(number)) {
            FreePartition(p);
        }
    }
    // PartitionDriver reaches the driver through the disk record, so the record outlasts its
    // partitions. The driver is flushed and closed last, after the cached blocks have been handed
    // to it.
    FreeEntry(kPoolDisks, number);
    g_fatDrivers[slot].Flush();
    g_fatDrivers[slot].Close();
    return 0;
}
