// fatvol: mounting and unmounting volumes.
#include "fatvol/mount.h"

#include "fatvol/bootsector.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/disk.h"
#include "fatvol/label.h"
#include "fatvol/object.h"
#include "fatvol/pool.h"
#include "fatvol/volume.h"

namespace {

// Copies the active FAT over every other copy, in runs of whole sectors. A failed transfer ends
// that copy only.
void MirrorFat(FatVolume* volume) {
    const uint64_t source = TableCopySector(volume, volume->activeFat);
    for (uint32_t copy = 0; copy < volume->fatCount; ++copy) {
        if (copy != volume->activeFat) {
            CopySectors(volume->partition, source, TableCopySector(volume, copy), volume->fatSize,
                        kWeightFatCopy);
        }
    }
}

} // namespace

FatResult VolumeOfPartition(const FatPartition* partition) {
    for (int32_t number = 0; number < kVolumeTableSize; ++number) {
        if (CheckEntry(kPoolVolumes, number) == 0 && VolumeAt(number)->partition == partition) {
            return number;
        }
    }
    return FatNone;
}

FatResult CheckRootCluster(const FatVolume* volume) {
    if (volume->fatType == FatType32 && !IsValidCluster(volume, volume->rootCluster)) {
        return FatErrBootRootCluster;
    }
    return 0;
}

FatResult Mount(FatPartition* partition, int32_t readOnly, uint32_t options) {
    const FatResult existing = VolumeOfPartition(partition);
    if (existing >= 0) {
        return existing;
    }
    const FatResult number = AllocEntry(kPoolVolumes, 0);
    if (number < 0) {
        return FatErrNoEntry;
    }
    FatVolume* volume = VolumeAt(number);
    InitVolumeRecord(volume, partition);
    FatResult result = ReadBootSector(partition, volume, readOnly != 0 ? options : 0);
    if (result == 0) {
        result = CheckRootCluster(volume);
    }
    if (result == 0) {
        result = LoadVolumeStatus(volume);
    }
    if (result != 0) {
        FreeEntry(kPoolVolumes, number);
        return result;
    }
    // A read-only volume is only looked at: its medium keeps the clean bit it has.
    partition->readOnly = readOnly != 0 ? 1 : 0;
    if (partition->readOnly != 0) {
        return number;
    }
    // While mounted the medium reads as not cleanly shut down: the cleared bit is flushed at
    // once, not left in the cache until the first handle closes.
    if (volume->cleanAtMount != 0) {
        volume->cleanToWrite = 0;
        if (WriteFatStatus(volume) == 0) {
            FlushPartition(partition, 0);
        }
    }
    return number;
}

FatResult Unmount(int32_t number) {
    if (CheckEntry(kPoolVolumes, number) != 0) {
        return 0;
    }
    FatVolume* volume = VolumeAt(number);
    for (int32_t object = 0; object < kObjectTableSize; ++object) {
        if (CheckEntry(kPoolObjects, object) == 0 && ObjectAt(object)->volume == volume) {
            CloseObjectTree(object);
        }
    }
    if (volume->partition->readOnly != 0) {
        // Nothing was written, so nothing is mirrored, marked clean or counted onto the medium.
        FlushPartition(volume->partition, 1);
        volume->partition->readOnly = 0;
        FreeEntry(kPoolVolumes, number);
        return 0;
    }
    volume->cleanToWrite = volume->cleanAtMount;
    WriteFatStatus(volume);
    if (volume->mirroring != 0 && volume->fatModified != 0 && volume->noHardError != 0) {
        MirrorFat(volume);
    }
    WriteLabelToBootSector(volume);
    // The FSInfo sector gets the real free count, not "unknown": fsck.fat reports an unknown
    // count as a finding, and every volume unmounted here should check clean.
    if (volume->fatType == FatType32 && volume->freeClusters == -1) {
        CountFreeClusters(volume);
    }
    UpdateFsInfo(volume);
    FlushPartition(volume->partition, 1);
    FreeEntry(kPoolVolumes, number);
    return 0;
}
