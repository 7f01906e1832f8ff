// fatvol: the library's one process-wide object of fixed tables.
//
// Everything the library keeps lives here, sized at build time; nothing is allocated.
// FatInit resets it; FatExit closes the disks and resets the arena.
//
// Every floor's tables meet here, so including this header sees all of them: a file uses only
// its own floor's tables and those below. The chain layer does not include it at all (its run
// reads borrow the cache's buffer), as scripts/check-includes checks.
#pragma once

#include <cstdint>

#include "fatvol/arena.h"
#include "fatvol/cache.h"
#include "fatvol/dirindex.h"
#include "fatvol/disk.h"
#include "fatvol/drive.h"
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

struct FatNameBlock {
    uint8_t* address; // null while free
    uint32_t length;  // bytes, rounded up to the heap's alignment
    int32_t next;     // next descriptor in its list, FatNone at the end
    int32_t previous; // the one before it in the in-use list, FatNone at its head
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

    // work arena
    alignas(512) uint8_t arena[kArenaSize];
    uint8_t* arenaTop;

    // name heap
    alignas(4) uint8_t nameHeap[kNameHeapSize];
    uint8_t* nameHeapTop;
    uint32_t nameHeapAlignment;
    FatNameBlock nameBlocks[kNameHeapBlocks];
    int32_t nameFreeHead;
    int32_t nameUsedHead;
    int32_t nameUsedTail;

    // sector cache
    alignas(512) uint8_t cacheMemory[kCacheBlockCount * kCacheBlockBytes];
    alignas(512) uint8_t bounce[kCacheBlockBytes];
    FatCacheBlock blocks[kCacheBlockCount];
    FatCacheBlock* freeBlocks;
    FatCacheBlock* ringHead; // oldest block, first candidate for replacement
    FatCacheBlock* buckets[kCacheHashBuckets];
    FatCacheBlock* partitionBlocks[kPartitionTableSize];
    uint32_t dirtyBlocks[kPartitionTableSize]; // dirty blocks of each partition
    FatCacheBlock* flushOrder[kCacheBlockCount];
    alignas(512) uint8_t runBuffer[kCacheRunBytes];

    // drive letters A-Z: partition number or FatNone
    int32_t letters[kDriveLetterCount];

    // the index of the directory being filled
    FatDirIndex dirIndex;

    // clock, last error (the driver slots live in driver.cpp)
    FatClockHook clockHook;
    FatResult lastError;
};

extern FatState g_fat;

// Stores code as the last error and returns it.
inline FatResult RecordError(FatResult code) {
    g_fat.lastError = code;
    return code;
}
