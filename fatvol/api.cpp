// fatvol: public functions for the library, drivers, disks and formatting.
#include "fatvol/arena.h"
#include "fatvol/cache.h"
#include "fatvol/disk.h"
#include "fatvol/drive.h"
#include "fatvol/driver.h"
#include "fatvol/fat.h"
#include "fatvol/format.h"
#include "fatvol/lasterror.h"
#include "fatvol/layout.h"
#include "fatvol/mount.h"
#include "fatvol/pool.h"
#include "fatvol/state.h"
#include "fatvol/timestamp.h"

namespace {

// Sets up and tears down the library's shared state and gives access to disks and their
// partitions. FatInit empties the tables in g_fat, FatRegisterDriver fills a driver slot, and
// FatOpenDisk opens that slot's driver and lists partition numbers. FatGetPartitionInfo and
// FatFormat take those numbers, while FatCloseDisk takes the slot again.
constexpr FatResult kLibraryVersion = 0x00030008;
constexpr uint32_t kNameHeapAlignment = 4;

bool IsSlot(int32_t slot) {
    return slot >= 0 && slot < FatDiskSlots;
}

} // namespace

FatResult FatInit(int32_t) {
    g_fatLastError = 0;
    ArenaReset();
    PoolReset();
    LettersReset();
    NameHeapReset(kNameHeapAlignment);
    CacheReset();
    SetClockHook(nullptr);
    DriverReset();
    return 0;
}

FatResult FatExit() {
    for (int32_t i = 0; i < kDiskTableSize; ++i) {
        if (g_fat.diskInUse[i]) {
            // The result is dropped, so a disk that fails to close does not keep the remaining
            // ones open. CloseDisk works by slot, not by record number.
            CloseDisk(g_fat.disks[i].slot);
        }
    }
    ArenaReset();
    return 0;
}

FatResult FatSetClockHook(FatClockHook hook) {
    SetClockHook(hook);
    return 0;
}

FatResult FatRegisterDriver(int32_t slot, FatDriverFill fill) {
    if (!IsSlot(slot)) {
        return RecordError(FatErrBadNumber);
    }
    if (!fill) {
        return RecordError(FatErrNullPointer);
    }
    // Starting from zeros makes a callback that fill leaves out show up as null below. Filling a
    // local table also keeps the slot as it was when fill fails.
    FatDriverOps ops = {};
    const FatResult filled = fill(&ops);
    if (filled != 0) {
        return filled;
    }
    if (!ops.Open || !ops.Close || !ops.GetDiskInfo || !ops.ReadSectors || !ops.WriteSectors ||
        !ops.Flush) {
        SetFailingDriver(&g_fatDrivers[slot]);
        return RecordError(FatErrDriverIncomplete);
    }
    g_fatDrivers[slot] = ops;
    return 0;
}

FatResult FatOpenDisk(int16_t slot, const void* parameter, int16_t* partitions, uint16_t limit,
                      uint16_t* count) {
    if (!IsSlot(slot)) {
        return RecordError(FatErrNoDriver);
    }
    // Cleared before the driver is opened, so a failed open leaves the caller with a count of 0.
    if (count) {
        *count = 0;
    }
    const FatResult opened = g_fatDrivers[slot].Open(parameter);
    if (opened != 0) {
        return opened;
    }
    const FatResult disk = OpenDiskRecord(slot);
    if (disk < 0) {
        // No record keeps the driver open: close it again so the slot stays consistent.
        g_fatDrivers[slot].Close();
        return disk;
    }
    uint16_t listed = 0;
    uint16_t total = 0;
    for (int32_t p = 0; p < kPartitionTableSize; ++p) {
        if (!g_fat.partitionInUse[p] || g_fat.partitions[p].diskNumber != uint32_t(disk)) {
            continue;
        }
        // The total goes on counting after the list is full: with five partitions and a limit of
        // 2, two numbers are stored and count becomes 5. A null list just counts.
        if (partitions && listed < limit) {
            partitions[listed++] = int16_t(p);
        }
        ++total;
    }
    if (count) {
        *count = total;
    }
    return 0;
}

FatResult FatGetPartitionInfo(int32_t partition, FatPartitionInfo* info) {
    if (CheckEntry(kPoolPartitions, partition) != 0) {
        return RecordError(FatErrBadNumber);
    }
    if (!info) {
        return RecordError(FatErrNullPointer);
    }
    const FatPartition* p = PartitionAt(partition);
    *info = FatPartitionInfo{p->start, p->count,    p->type, p->boot == kPteActive ? 1u : 0u,
                             p->entry, p->wholeDisk};
    return 0;
}

FatResult FatCloseDisk(int32_t slot) {
    if (!IsSlot(slot)) {
        return RecordError(FatErrNoDriver);
    }
    return CloseDisk(slot);
}

FatResult FatFormat(int32_t partition, FatFormatParams* params) {
    if (CheckEntry(kPoolPartitions, partition) != 0) {
        return RecordError(FatErrBadNumber);
    }
    // A mounted volume's record holds geometry decoded from the old boot sector, which a format
    // would make stale.
    if (VolumeOfPartition(PartitionAt(partition)) >= 0) {
        return RecordError(FatErrMounted);
    }
    if (!params) {
        return RecordError(FatErrNullPointer);
    }
    return FormatPartition(PartitionAt(partition), params);
}

FatResult FatGetLastError() {
    return g_fatLastError;
}

FatResult FatGetVersion() {
    return kLibraryVersion;
}
