// fatvol: the tables of disks, partitions, volumes, objects and handles, and their pools' books.
//
// Everything the library keeps is sized at build time; nothing is allocated. FatInit resets it;
// FatExit closes the disks and resets the arena. Each floor's state has a header of its own, so
// that a file includes only the state it uses: these tables (state.h), the arena and name heap
// (arenastate.h), the sector cache (cachestate.h), the last error (lasterror.h); the drive
// letters, the directory index, the clock hook and the driver slots live in their own sources.
//
// Every floor's records meet in these tables, so including this header sees all of them: a file
// uses only its own floor's tables and those below. The chain layer does not include it at all
// (its run reads borrow the cache's buffer), as scripts/check-includes checks.
#pragma once

#include <cstdint>

#include "fatvol/disk.h"
#include "fatvol/fat.h"
#include "fatvol/handle.h"
#include "fatvol/object.h"
#include "fatvol/pool.h"
#include "fatvol/volume.h"

struct FatPoolBook {
    int32_t* inUse; // one flag per table entry
    int32_t size;
    int32_t limit;     // first entry of the reserved part
    int32_t freeCount; // free entries of the ordinary part
};

struct FatState {
    // tables and their pools
    FatDisk disks[kDiskTableSize];
    FatPartition partitions[kPartitionTableSize];
    FatVolume volumes[kVolumeTableSize];
    FatObject objects[kObjectTableSize];
    FatHandle handles[kHandleTableSize];
    int32_t diskInUse[kDiskTableSize];
    int32_t partitionInUse[kPartitionTableSize];
    int32_t volumeInUse[kVolumeTableSize];
    int32_t objectInUse[kObjectTableSize];
    int32_t handleInUse[kHandleTableSize];
    FatPoolBook pools[kPoolCount];
};

extern FatState g_fat;
