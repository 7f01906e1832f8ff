// fatvol: the write-back sector cache and byte-addressed partition I/O.
//
// A block holds the 8 sectors (4096 bytes) that start at a multiple of 8 relative to its
// partition (fewer at a partition's end). Blocks in use sit in one of the hash buckets, in their
// partition's list and in the replacement ring (a clock with second chances by weight).
#pragma once

#include <cstdint>

#include "fatvol/fat.h"
#include "fatvol/layout.h"

struct FatPartition;

enum : uint32_t {
    kCacheBlockSectors = 8,
    kCacheBlockBytes = kCacheBlockSectors * kSectorSize,
    // 128 blocks, 512 KiB: the whole FAT of a FAT16 volume (at most 128 KiB) stays cached next
    // to the directories and files being written, and so do the FAT blocks a large file takes on
    // FAT32 until they are written back in runs. Beyond that the cache gains nothing: each
    // closed file writes its blocks back anyway, and a folder being filled keeps an index of
    // its own.
    kCacheBlockCount = 128,
    // A prime near the block count: the blocks of one partition, consecutive on the disk, fall
    // into consecutive buckets.
    kCacheHashBuckets = 127,
    // Neighbouring dirty blocks are written back together, up to 16 blocks (64 KiB) a call;
    // whole-sector copies (the FAT's mirror copies) move in runs of the same size.
    kCacheRunBlocks = 16,
    kCacheRunSectors = kCacheRunBlocks * kCacheBlockSectors,
    kCacheRunBytes = kCacheRunBlocks * kCacheBlockBytes,
};

// Cache weights: second chances a block gets before it may be replaced.
enum : int32_t {
    kWeightFatCopy = 0, // FAT copying at unmount
    kWeightData = 1,    // file data, directory entries, boot sector, FSInfo, label
    kWeightFat = 2,     // FAT entries and the FAT status entry
};

struct FatCacheBlock {
    int32_t free;
    FatCacheBlock* nextFree;
    FatCacheBlock* nextOfPartition;
    FatCacheBlock* prevOfPartition;
    FatPartition* partition;
    uint64_t firstSector; // relative; a multiple of 8; all ones while free
    uint32_t count;       // valid sectors, 1-8
    uint8_t* buffer;
    uint32_t dirty; // bit s: sector s holds data not yet written to the disk
    FatCacheBlock* hashNext;
    FatCacheBlock* hashPrev;
    FatCacheBlock* ringPrev;
    FatCacheBlock* ringNext;
    int32_t weight;
};

// All blocks free, in table order (block 0 on top). FatInit.
void CacheReset();
// Reads (read = 1) or writes (read = 0) length bytes at a byte offset relative to the partition.
// Small or sub-sector ranges go through the cache; ranges with whole sectors go straight to the
// driver and the cache is brought into line. Returns 0 or the first error.
FatResult PartitionIo(FatPartition* partition, uint64_t offset, uint32_t length, void* buffer,
                      int32_t weight, int32_t read);
// Writes back the partition's dirty blocks (in disk order, neighbours in one driver call), calls
// the driver's Flush, and with invalidate = 1 returns all its blocks to the free list. Returns
// the first error.
FatResult FlushPartition(FatPartition* partition, int32_t invalidate);
// Copies count sectors of the partition from relative sector from to relative sector to, in
// runs of kCacheRunSectors: the reads see cached data (dirty or not), the writes bring cached
// copies in line. Stops at the first error and returns it.
FatResult CopySectors(FatPartition* partition, uint64_t from, uint64_t to, uint32_t count,
                      int32_t weight);
// Writes count sectors of zeros from relative sector first on, in runs of kCacheRunSectors;
// cached copies are brought in line. Stops at the first error and returns it.
FatResult ZeroSectors(FatPartition* partition, uint64_t first, uint32_t count, int32_t weight);
// The cache's run buffer (kCacheRunBytes, sector-aligned), lent to a caller that reads whole
// runs of a table through PartitionIo: what a transfer leaves there lasts until the next cache
// call.
uint8_t* CacheRunBuffer();
