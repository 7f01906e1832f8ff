// fatvol: TEMPORARY stand-ins for mount/object functions that the lower layers call.
// Delete this file when mount.cpp and object.cpp provide the real ones.
#include "fatvol/cache.h"
#include "fatvol/mount.h"
#include "fatvol/object.h"
#include "fatvol/pool.h"
#include "fatvol/state.h"

FatResult VolumeOfPartition(const FatPartition* partition) {
    for (int32_t i = 0; i < VolumeTableSize; ++i) {
        if (g_fat.volumeInUse[i] && g_fat.volumes[i].partition == partition)
            return i;
    }
    return FatNone;
}

FatResult Mount(FatPartition*) {
    return FatErrNoEntry;
}

FatResult Unmount(int32_t volume) {
    if (CheckEntry(PoolVolumes, volume) != 0)
        return 0;
    FlushPartition(g_fat.volumes[volume].partition, 1);
    FreeEntry(PoolVolumes, volume);
    return 0;
}

FatResult IsFixedRoot(const FatObject* object) {
    return !object->parent && object->volume && object->volume->fatType != FatType32 ? FatYes
                                                                                     : FatNo;
}

FatResult FlushObject(FatObject*) {
    return 0;
}
