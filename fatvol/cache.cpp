// fatvol: sector cache and partition I/O.
#include "fatvol/cache.h"

#include <algorithm>
#include <cstring>

#include "fatvol/cachestate.h"
#include "fatvol/disk.h"

namespace {

constexpr uint64_t kNoSector = ~uint64_t(0);

uint32_t BucketOf(const FatPartition* partition, uint64_t blockSector) {
    const uint64_t p = uint64_t(PartitionNumber(partition)) + 1;
    return uint32_t((p * (blockSector / kCacheBlockSectors + 1)) % kCacheHashBuckets);
}

void MarkClean(FatCacheBlock* b);

void ResetBlock(FatCacheBlock* b) {
    if (b->partition) {
        MarkClean(b);
    }
    b->partition = nullptr;
    b->firstSector = kNoSector;
    b->count = 0;
    b->dirty = 0;
    b->weight = 0;
    b->nextOfPartition = b->prevOfPartition = nullptr;
    b->hashNext = b->hashPrev = nullptr;
    b->ringNext = b->ringPrev = nullptr;
}

void PushFree(FatCacheBlock* b) {
    b->free = 1;
    b->nextFree = g_fatCache.freeBlocks;
    g_fatCache.freeBlocks = b;
}

// --- hash buckets ---
void HashInsert(FatCacheBlock* b) {
    FatCacheBlock*& head = g_fatCache.buckets[BucketOf(b->partition, b->firstSector)];
    b->hashPrev = nullptr;
    b->hashNext = head;
    if (head) {
        head->hashPrev = b;
    }
    head = b;
}

void HashRemove(FatCacheBlock* b) {
    if (b->hashPrev) {
        b->hashPrev->hashNext = b->hashNext;
    } else {
        g_fatCache.buckets[BucketOf(b->partition, b->firstSector)] = b->hashNext;
    }
    if (b->hashNext) {
        b->hashNext->hashPrev = b->hashPrev;
    }
    b->hashNext = b->hashPrev = nullptr;
}

FatCacheBlock* Lookup(const FatPartition* partition, uint64_t blockSector) {
    for (FatCacheBlock* b = g_fatCache.buckets[BucketOf(partition, blockSector)]; b;
         b = b->hashNext) {
        if (b->partition == partition && b->firstSector == blockSector) {
            return b;
        }
    }
    return nullptr;
}

// --- the partition's block list ---
void ListInsert(FatCacheBlock* b) {
    FatCacheBlock*& head = g_fatCache.partitionBlocks[PartitionNumber(b->partition)];
    b->prevOfPartition = nullptr;
    b->nextOfPartition = head;
    if (head) {
        head->prevOfPartition = b;
    }
    head = b;
}

void ListRemove(FatCacheBlock* b) {
    if (b->prevOfPartition) {
        b->prevOfPartition->nextOfPartition = b->nextOfPartition;
    } else {
        g_fatCache.partitionBlocks[PartitionNumber(b->partition)] = b->nextOfPartition;
    }
    if (b->nextOfPartition) {
        b->nextOfPartition->prevOfPartition = b->prevOfPartition;
    }
    b->nextOfPartition = b->prevOfPartition = nullptr;
}

// --- replacement ring: circular, ringHead is the oldest block ---
void RingRemove(FatCacheBlock* b) {
    if (!b->ringNext) {
        return;
    }
    if (b->ringNext == b) {
        g_fatCache.ringHead = nullptr;
    } else {
        b->ringPrev->ringNext = b->ringNext;
        b->ringNext->ringPrev = b->ringPrev;
        if (g_fatCache.ringHead == b) {
            g_fatCache.ringHead = b->ringNext;
        }
    }
    b->ringNext = b->ringPrev = nullptr;
}

void RingAppend(FatCacheBlock* b, int32_t weight) {
    RingRemove(b);
    b->weight = weight;
    FatCacheBlock* head = g_fatCache.ringHead;
    if (!head) {
        b->ringNext = b->ringPrev = b;
        g_fatCache.ringHead = b;
        return;
    }
    b->ringNext = head;
    b->ringPrev = head->ringPrev;
    head->ringPrev->ringNext = b;
    head->ringPrev = b;
}

// Clock with second chances: each block passed over loses one unit of weight.
FatCacheBlock* ChooseVictim() {
    FatCacheBlock* b = g_fatCache.ringHead;
    while (b->weight > 0) {
        --b->weight;
        b = b->ringNext;
    }
    g_fatCache.ringHead = b;
    RingRemove(b);
    return b;
}

// Each dirty block counts once in its partition's dirty count, so a flush stops looking once it
// has met them all. Only the sectors written reach the disk again: the others hold what the disk
// holds (they were read from it, or written to it through the direct path), so leaving them out
// changes nothing on the disk, and the rest of a small file's last block stays unwritten where a
// new image file has no bytes yet.
void MarkDirty(FatCacheBlock* b, uint64_t blockStart, uint64_t from, uint64_t to) {
    if (!b->dirty) {
        ++g_fatCache.dirtyBlocks[PartitionNumber(b->partition)];
    }
    const uint32_t first = uint32_t((from - blockStart) / kSectorSize);
    const uint32_t last = uint32_t((to - 1 - blockStart) / kSectorSize);
    b->dirty |= ((2u << last) - 1) & ~((1u << first) - 1);
}

// The sectors of a block, as a dirty mask.
uint32_t AllSectors(const FatCacheBlock* b) {
    return (1u << b->count) - 1;
}

// Whether a run of blocks written in one call can start with b (its dirty sectors run to its end)
// and go on after it (it is all dirty), and whether it can end with b (its dirty sectors start at
// its start).
bool DirtyToEnd(const FatCacheBlock* b) {
    const uint32_t low = b->dirty & (0u - b->dirty);
    return b->count == kCacheBlockSectors && (b->dirty | (low - 1)) == AllSectors(b);
}

bool DirtyFromStart(const FatCacheBlock* b) {
    return (b->dirty & 1u) != 0 && (b->dirty & (b->dirty + 1)) == 0;
}

uint32_t LowestSector(uint32_t mask) {
    uint32_t s = 0;
    while ((mask & (1u << s)) == 0) {
        ++s;
    }
    return s;
}

// Sectors from the block's first up to and including the highest in mask (0 for none).
uint32_t SectorsToHighest(uint32_t mask) {
    uint32_t s = 0;
    for (; mask != 0; mask >>= 1) {
        ++s;
    }
    return s;
}

void MarkClean(FatCacheBlock* b) {
    if (b->dirty) {
        --g_fatCache.dirtyBlocks[PartitionNumber(b->partition)];
    }
    b->dirty = 0;
}

// Writes the block's dirty sectors, one driver call per run of them; the first error is the result.
FatResult WriteBack(FatCacheBlock* b) {
    if (!b->dirty) {
        return 0;
    }
    const uint32_t mask = b->dirty;
    MarkClean(b);
    FatResult result = 0;
    for (uint32_t s = 0; s < b->count;) {
        if ((mask & (1u << s)) == 0) {
            ++s;
            continue;
        }
        uint32_t e = s + 1;
        while (e < b->count && (mask & (1u << e)) != 0) {
            ++e;
        }
        const FatResult r = PartitionDriver(b->partition)
                                .WriteSectors(uint32_t(b->partition->start + b->firstSector + s),
                                              e - s, b->buffer + s * kSectorSize);
        result = result != 0 ? result : r;
        s = e;
    }
    return result;
}

// Writes dirty blocks that follow each other on the disk (sorted; dirty sectors without a gap
// from the first block's first to the last block's last, as RunFrom and FlushPartition join them)
// in one driver call, straight from the cache memory when their buffers follow each other there
// too, else through the run buffer. A failed call is made again block by block, so that it
// loses no more than one write-back per block would; its error is the result.
FatResult WriteRun(FatCacheBlock* const* run, uint32_t n) {
    if (n == 1) {
        return WriteBack(run[0]);
    }
    const uint8_t* data = run[0]->buffer;
    for (uint32_t i = 1; i < n && data == run[0]->buffer; ++i) {
        if (run[i]->buffer != run[0]->buffer + i * kCacheBlockBytes) {
            data = g_fatCache.runBuffer;
        }
    }
    const uint32_t skipped = LowestSector(run[0]->dirty);
    uint32_t sectors = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (data == g_fatCache.runBuffer) {
            std::memcpy(g_fatCache.runBuffer + i * kCacheBlockBytes, run[i]->buffer,
                        kCacheBlockBytes);
        }
        sectors += i + 1 < n ? run[i]->count : SectorsToHighest(run[i]->dirty);
    }
    FatPartition* partition = run[0]->partition;
    const FatResult r = PartitionDriver(partition).WriteSectors(
        uint32_t(partition->start + run[0]->firstSector + skipped), sectors - skipped,
        data + skipped * kSectorSize);
    for (uint32_t i = 0; i < n; ++i) {
        if (r == 0) {
            MarkClean(run[i]);
        } else {
            WriteBack(run[i]);
        }
    }
    return r;
}

// The dirty blocks cached right after b on the disk, b first, up to one run: [0, result).
uint32_t RunFrom(FatCacheBlock* b, FatCacheBlock** run) {
    uint32_t n = 0;
    run[n++] = b;
    if (!DirtyToEnd(b)) {
        return n;
    }
    while (n < kCacheRunBlocks) {
        b = Lookup(b->partition, b->firstSector + kCacheBlockSectors);
        if (!b || !DirtyFromStart(b)) {
            break;
        }
        run[n++] = b;
        if (b->dirty != AllSectors(b) || b->count != kCacheBlockSectors) {
            break;
        }
    }
    return n;
}

// A block ready to be loaded: from the free list, else an evicted victim. *error receives the
// victim's write-back error.
FatCacheBlock* TakeBlock(FatResult* error) {
    FatCacheBlock* b = g_fatCache.freeBlocks;
    if (b) {
        g_fatCache.freeBlocks = b->nextFree;
        b->nextFree = nullptr;
        b->free = 0;
        return b;
    }
    b = ChooseVictim();
    // The dirty blocks after the victim leave with it: a FAT filled in one sweep is written in
    // runs, not one call per block as each is evicted.
    if (b->dirty) {
        FatCacheBlock* run[kCacheRunBlocks];
        *error = WriteRun(run, RunFrom(b, run));
    }
    HashRemove(b);
    ListRemove(b);
    ResetBlock(b);
    return b;
}

// Gives a block that is in its hash bucket and partition list (not the ring) back to the free
// list; used when its load read failed, so it never serves data nor reaches the disk.
void DiscardBlock(FatCacheBlock* b) {
    HashRemove(b);
    ListRemove(b);
    RingRemove(b);
    ResetBlock(b);
    PushFree(b);
}

FatResult CachedIo(FatPartition* partition, uint64_t offset, uint32_t length, uint8_t* buffer,
                   int32_t weight, int32_t read) {
    FatResult result = 0;
    const uint64_t end = offset + length;
    uint64_t position = offset;
    while (position < end) {
        const uint64_t sector = position / kSectorSize;
        if (sector >= partition->count) {
            return FatErrBeyondPartition;
        }
        const uint64_t blockSector = sector & ~uint64_t(kCacheBlockSectors - 1);
        FatCacheBlock* b = Lookup(partition, blockSector);
        bool usable = true;
        if (!b) {
            FatResult evictError = 0;
            b = TakeBlock(&evictError);
            if (evictError != 0 && result == 0) {
                result = evictError;
            }
            b->partition = partition;
            b->firstSector = blockSector;
            const uint64_t left = partition->count - blockSector;
            b->count = left < kCacheBlockSectors ? uint32_t(left) : kCacheBlockSectors;
            ListInsert(b);
            HashInsert(b);
            const FatResult loaded = PartitionDriver(partition).ReadSectors(
                uint32_t(partition->start + blockSector), b->count, b->buffer);
            if (loaded != 0) {
                if (result == 0) {
                    result = loaded;
                }
                usable = false;
            }
        }
        const uint64_t blockStart = blockSector * kSectorSize;
        const uint64_t blockEnd = blockStart + uint64_t(b->count) * kSectorSize;
        const uint64_t pieceEnd = end < blockEnd ? end : blockEnd;
        const uint32_t pieceLength = uint32_t(pieceEnd - position);
        if (usable) {
            RingAppend(b, weight);
            uint8_t* data = b->buffer + (position - blockStart);
            uint8_t* caller = buffer + (position - offset);
            if (read) {
                std::memcpy(caller, data, pieceLength);
            } else {
                std::memcpy(data, caller, pieceLength);
                MarkDirty(b, blockStart, position, pieceEnd);
            }
        } else {
            DiscardBlock(b);
        }
        position = pieceEnd;
    }
    return result;
}

// True when every byte of the range lies in a block held in the cache.
bool HeldInCache(const FatPartition* partition, uint64_t offset, uint32_t length) {
    const uint64_t end = offset + length;
    uint64_t position = offset;
    while (position < end) {
        const uint64_t blockStart = position & ~uint64_t(kCacheBlockBytes - 1);
        const FatCacheBlock* b = Lookup(partition, blockStart / kSectorSize);
        // A short block ends the partition: nothing beyond it is cached.
        if (!b || (b->count < kCacheBlockSectors && blockStart + b->count * kSectorSize < end)) {
            return false;
        }
        position = blockStart + kCacheBlockBytes;
    }
    return true;
}

// Brings cached copies in line with a direct transfer: cached data (dirty or not) wins on
// reads; writes update the cached copy without changing its dirty flag.
void MatchCache(FatPartition* partition, uint64_t offset, uint32_t length, uint8_t* buffer,
                int32_t weight, int32_t read) {
    const uint64_t end = offset + length;
    uint64_t position = offset;
    while (position < end) {
        const uint64_t blockStart = position & ~uint64_t(kCacheBlockBytes - 1);
        const uint64_t boundary = blockStart + kCacheBlockBytes;
        const uint64_t pieceEnd = end < boundary ? end : boundary;
        FatCacheBlock* b = Lookup(partition, blockStart / kSectorSize);
        if (b) {
            RingAppend(b, weight);
            const uint64_t validEnd = blockStart + uint64_t(b->count) * kSectorSize;
            const uint64_t copyEnd = pieceEnd < validEnd ? pieceEnd : validEnd;
            if (copyEnd > position) {
                uint8_t* data = b->buffer + (position - blockStart);
                uint8_t* caller = buffer + (position - offset);
                if (read) {
                    std::memcpy(caller, data, size_t(copyEnd - position));
                } else {
                    std::memcpy(data, caller, size_t(copyEnd - position));
                }
            }
        }
        position = pieceEnd;
    }
}

FatResult DirectIo(FatPartition* partition, uint64_t offset, uint32_t length, uint8_t* buffer,
                   int32_t weight, int32_t read) {
    // The cached copy would win over every byte the disk gives: a directory scanned again and
    // again while it is filled is read from memory.
    if (read && HeldInCache(partition, offset, length)) {
        MatchCache(partition, offset, length, buffer, weight, read);
        return 0;
    }
    const FatDriverOps& driver = PartitionDriver(partition);
    const uint64_t firstWhole = (offset + kSectorSize - 1) / kSectorSize;
    const uint64_t endSector = (offset + length) / kSectorSize;
    const uint32_t head = uint32_t(offset % kSectorSize);
    const uint32_t tail = uint32_t((offset + length) % kSectorSize);
    uint8_t* const bounce = g_fatCache.bounce;
    auto absolute = [&](uint64_t relative) { return uint32_t(partition->start + relative); };

    uint8_t* cursor = buffer;
    if (head != 0) {
        const uint32_t part = kSectorSize - head;
        FatResult r = driver.ReadSectors(absolute(offset / kSectorSize), 1, bounce);
        if (r != 0) {
            return r;
        }
        if (read) {
            std::memcpy(cursor, bounce + head, part);
        } else {
            std::memcpy(bounce + head, cursor, part);
            r = driver.WriteSectors(absolute(offset / kSectorSize), 1, bounce);
            if (r != 0) {
                return r;
            }
        }
        cursor += part;
    }

    uint64_t sector = firstWhole;
    if (reinterpret_cast<uintptr_t>(cursor) % kSectorSize == 0) {
        const uint32_t count = uint32_t(endSector - firstWhole);
        const FatResult r = read ? driver.ReadSectors(absolute(sector), count, cursor)
                                 : driver.WriteSectors(absolute(sector), count, cursor);
        if (r != 0) {
            return r;
        }
        cursor += uint64_t(count) * kSectorSize;
    } else {
        while (sector < endSector) {
            const uint64_t left = endSector - sector;
            const uint32_t count = left < kCacheBlockSectors ? uint32_t(left) : kCacheBlockSectors;
            const uint32_t bytes = count * kSectorSize;
            if (read) {
                const FatResult r = driver.ReadSectors(absolute(sector), count, bounce);
                if (r != 0) {
                    return r;
                }
                std::memcpy(cursor, bounce, bytes);
            } else {
                std::memcpy(bounce, cursor, bytes);
                const FatResult r = driver.WriteSectors(absolute(sector), count, bounce);
                if (r != 0) {
                    return r;
                }
            }
            sector += count;
            cursor += bytes;
        }
    }

    if (tail != 0) {
        FatResult r = driver.ReadSectors(absolute(endSector), 1, bounce);
        if (r != 0) {
            return r;
        }
        if (read) {
            std::memcpy(cursor, bounce, tail);
        } else {
            std::memcpy(bounce, cursor, tail);
            r = driver.WriteSectors(absolute(endSector), 1, bounce);
            if (r != 0) {
                return r;
            }
        }
    }

    MatchCache(partition, offset, length, buffer, weight, read);
    return 0;
}

} // namespace

void CacheReset() {
    g_fatCache.freeBlocks = nullptr;
    g_fatCache.ringHead = nullptr;
    for (FatCacheBlock*& bucket : g_fatCache.buckets) {
        bucket = nullptr;
    }
    for (FatCacheBlock*& list : g_fatCache.partitionBlocks) {
        list = nullptr;
    }
    for (int32_t i = int32_t(kCacheBlockCount) - 1; i >= 0; --i) {
        FatCacheBlock* b = &g_fatCache.blocks[i];
        ResetBlock(b);
        b->buffer = g_fatCache.cacheMemory + uint32_t(i) * kCacheBlockBytes;
        PushFree(b);
    }
    for (uint32_t& count : g_fatCache.dirtyBlocks) {
        count = 0;
    }
}

FatResult PartitionIo(FatPartition* partition, uint64_t offset, uint32_t length, void* buffer,
                      int32_t weight, int32_t read) {
    if (length == 0) {
        return 0;
    }
    if (!buffer) {
        return FatErrNullPointer;
    }
    // The one gate every volume write passes: a read-only mount never reaches the medium.
    if (!read && partition->readOnly) {
        return FatErrWriteProtected;
    }
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const uint64_t firstWhole = (offset + kSectorSize - 1) / kSectorSize;
    const uint64_t endSector = (offset + length) / kSectorSize;
    if (length < kSectorSize || endSector <= firstWhole) {
        return CachedIo(partition, offset, length, bytes, weight, read);
    }
    return DirectIo(partition, offset, length, bytes, weight, read);
}

FatResult FlushPartition(FatPartition* partition, int32_t invalidate) {
    FatResult result = 0;
    const int32_t number = PartitionNumber(partition);
    FatCacheBlock*& head = g_fatCache.partitionBlocks[number];
    // The dirty blocks in disk order, so that neighbours leave in one driver call and the
    // driver sees one sweep across the disk. The most recently loaded blocks lead the list, and
    // the walk ends when every dirty block is found.
    FatCacheBlock** order = g_fatCache.flushOrder;
    uint32_t n = 0;
    for (FatCacheBlock* b = head; b && n < g_fatCache.dirtyBlocks[number]; b = b->nextOfPartition) {
        if (b->dirty) {
            order[n++] = b;
        }
    }
    std::sort(order, order + n, [](const FatCacheBlock* a, const FatCacheBlock* b) {
        return a->firstSector < b->firstSector;
    });
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i + 1;
        bool joins = DirtyToEnd(order[i]);
        while (joins && j < n && j - i < kCacheRunBlocks &&
               order[j]->firstSector == order[j - 1]->firstSector + kCacheBlockSectors &&
               DirtyFromStart(order[j])) {
            joins =
                order[j]->dirty == AllSectors(order[j]) && order[j]->count == kCacheBlockSectors;
            ++j;
        }
        const FatResult r = WriteRun(order + i, j - i);
        if (r != 0 && result == 0) {
            result = r;
        }
        i = j;
    }
    const FatResult flushed = PartitionDriver(partition).Flush();
    if (flushed != 0 && result == 0) {
        result = flushed;
    }
    if (invalidate == 1) {
        while (head) {
            DiscardBlock(head);
        }
    }
    return result;
}

uint8_t* CacheRunBuffer() {
    return g_fatCache.runBuffer;
}

FatResult CopySectors(FatPartition* partition, uint64_t from, uint64_t to, uint32_t count,
                      int32_t weight) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t left = count - done;
        const uint32_t sectors = left < kCacheRunSectors ? left : uint32_t(kCacheRunSectors);
        const uint32_t bytes = sectors * kSectorSize;
        FatResult r = PartitionIo(partition, (from + done) * kSectorSize, bytes,
                                  g_fatCache.runBuffer, weight, 1);
        if (r == 0) {
            r = PartitionIo(partition, (to + done) * kSectorSize, bytes, g_fatCache.runBuffer,
                            weight, 0);
        }
        if (r != 0) {
            return r;
        }
        done += sectors;
    }
    return 0;
}

FatResult ZeroSectors(FatPartition* partition, uint64_t first, uint32_t count, int32_t weight) {
    std::memset(g_fatCache.runBuffer, 0, kCacheRunBytes);
    for (uint32_t done = 0; done < count;) {
        const uint32_t left = count - done;
        const uint32_t sectors = left < kCacheRunSectors ? left : uint32_t(kCacheRunSectors);
        const FatResult r = PartitionIo(partition, (first + done) * kSectorSize,
                                        sectors * kSectorSize, g_fatCache.runBuffer, weight, 0);
        if (r != 0) {
            return r;
        }
        done += sectors;
    }
    return 0;
}
