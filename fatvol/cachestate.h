// fatvol: the sector cache's memory, blocks and lists (cache.cpp works on them; closing a disk
// looks at its partitions' lists).
#pragma once

#include <cstdint>

#include "fatvol/cache.h"
#include "fatvol/pool.h"

struct FatCacheState {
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
};

extern FatCacheState g_fatCache;
