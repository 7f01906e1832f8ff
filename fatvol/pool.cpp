// fatvol: object pools.
#include "fatvol/pool.h"

#include "fatvol/state.h"

namespace {

FatPoolBook* Book(int32_t pool) {
    if (pool < 0 || pool >= PoolCount)
        return nullptr;
    return &g_fat.pools[pool];
}

void ResetBook(FatPoolBook& book, int32_t* flags, int32_t size, int32_t limit) {
    book.inUse = flags;
    book.size = size;
    book.limit = limit;
    book.freeCount = limit;
    for (int32_t i = 0; i < size; ++i)
        flags[i] = 0;
}

} // namespace

void PoolReset() {
    ResetBook(g_fat.pools[PoolDisks], g_fat.diskInUse, DiskTableSize, DiskOrdinary);
    ResetBook(g_fat.pools[PoolPartitions], g_fat.partitionInUse, PartitionTableSize,
              PartitionOrdinary);
    ResetBook(g_fat.pools[PoolVolumes], g_fat.volumeInUse, VolumeTableSize, VolumeOrdinary);
    ResetBook(g_fat.pools[PoolObjects], g_fat.objectInUse, ObjectTableSize, ObjectOrdinary);
    ResetBook(g_fat.pools[PoolHandles], g_fat.handleInUse, HandleTableSize, HandleOrdinary);
}

FatResult AllocEntry(int32_t pool, int32_t reserved) {
    FatPoolBook* book = Book(pool);
    if (!book)
        return FatErrBadPool;
    const int32_t begin = reserved ? book->limit : 0;
    const int32_t end = reserved ? book->size : book->limit;
    for (int32_t i = begin; i < end; ++i) {
        if (!book->inUse[i]) {
            book->inUse[i] = 1;
            if (!reserved)
                --book->freeCount;
            return i;
        }
    }
    return FatErrPoolFull;
}

FatResult CheckEntry(int32_t pool, int32_t number) {
    FatPoolBook* book = Book(pool);
    if (!book)
        return FatErrBadPool;
    if (number < 0 || number >= book->size || !book->inUse[number])
        return FatErrBadNumber;
    return 0;
}

FatResult FreeEntry(int32_t pool, int32_t number) {
    FatPoolBook* book = Book(pool);
    if (!book)
        return FatErrBadPool;
    if (number < 0 || number >= book->size || !book->inUse[number])
        return 0;
    book->inUse[number] = 0;
    if (number < book->limit)
        ++book->freeCount;
    return 0;
}

FatResult HasFreeEntry(int32_t pool) {
    FatPoolBook* book = Book(pool);
    if (!book)
        return FatErrBadPool;
    return book->freeCount > 0 ? FatYes : FatNo;
}
