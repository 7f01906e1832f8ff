// fatvol: the process-wide tables, the arena, the cache and the last error, and the number <->
// record mapping.
#include "fatvol/state.h"

#include "fatvol/arenastate.h"
#include "fatvol/cachestate.h"
#include "fatvol/lasterror.h"

// Defines the library's global state and converts between a record and its number by pointer
// arithmetic on the g_fat tables. These numbers are the same indexes that the pools hand out and
// check.
FatState g_fat;
FatArenaState g_fatArena;
FatCacheState g_fatCache;
FatResult g_fatLastError;

// The pointer must point into g_fat.disks itself; a copy of a record has no number.
int32_t DiskNumber(const FatDisk* disk) {
    return int32_t(disk - g_fat.disks);
}
int32_t PartitionNumber(const FatPartition* partition) {
    return int32_t(partition - g_fat.partitions);
}
int32_t VolumeNumber(const FatVolume* volume) {
    return int32_t(volume - g_fat.volumes);
}
int32_t ObjectNumber(const FatObject* object) {
    return int32_t(object - g_fat.objects);
}
int32_t HandleNumber(const FatHandle* handle) {
    return int32_t(handle - g_fat.handles);
}

// Precondition: number is a valid index, so a negative result code has to be ruled out before the
// call.
FatDisk* DiskAt(int32_t number) {
    return &g_fat.disks[number];
}
FatPartition* PartitionAt(int32_t number) {
    return &g_fat.partitions[number];
}
FatVolume* VolumeAt(int32_t number) {
    return &g_fat.volumes[number];
}
FatObject* ObjectAt(int32_t number) {
    return &g_fat.objects[number];
}
FatHandle* HandleAt(int32_t number) {
    return &g_fat.handles[number];
}
