// fatvol: object pools.
#include "fatvol/pool.h"
#include "fatvol/state.h"

namespace {

// Hands out table slots by number: each pool's book points at an array of in-use flags in g_fat,
// and an entry's number is its index there. PoolReset has to run first, because until then the
// zeroed books have size 0 and every allocation ends in FatErrPoolFull. Only the flags and the
// free count change here; the records themselves keep their old contents.
FatPoolBook* Book(int32_t pool) {
    if (pool < 0 || pool >= kPoolCount) {
        return nullptr;
    }
    return &g_fat.pools[pool];
}

void ResetBook(FatPoolBook& book, int32_t* flags, int32_t size, int32_t limit) {
    book.inUse = flags;
    book.size = size;
    book.limit = limit;
    // Counts ordinary entries only, so it starts at limit and not at size: 254 for the 256
    // handles.
    book.freeCount = limit;
    for (int32_t i = 0; i < size; ++i) {
        flags[i] = 0;
    }
}

} // namespace

void PoolReset() {
    ResetBook(g_fat.pools[kPoolDisks], g_fat.diskInUse, kDiskTableSize, kDiskOrdinary);
    ResetBook(g_fat.pools[kPoolPartitions], g_fat.partitionInUse, kPartitionTableSize,
              kPartitionOrdinary);
    ResetBook(g_fat.pools[kPoolVolumes], g_fat.volumeInUse, kVolumeTableSize, kVolumeOrdinary);
    ResetBook(g_fat.pools[kPoolObjects], g_fat.objectInUse, kObjectTableSize, kObjectOrdinary);
    ResetBook(g_fat.pools[kPoolHandles], g_fat.handleInUse, kHandleTableSize, kHandleOrdinary);
}

FatResult AllocEntry(int32_t pool, int32_t reserved) {
    FatPoolBook* book = Book(pool);
    if (!book) {
        return FatErrBadPool;
    }
    // The two ranges never overlap: for handles, ordinary requests scan 0 to 253 and reserved ones
    // 254 and 255.
    const int32_t begin = reserved ? book->limit : 0;
    const int32_t end = reserved ? book->size : book->limit;
    for (int32_t i = begin; i < end; ++i) {
        if (!book->inUse[i]) {
            book->inUse[i] = 1;
            if (!reserved) {
                --book->freeCount;
            }
            return i;
        }
    }
    return FatErrPoolFull;
}

FatResult CheckEntry(int32_t pool, int32_t number) {
    FatPoolBook* book = Book(pool);
    if (!book) {
        return FatErrBadPool;
    }
    if (number < 0 || number >= book->size || !book->inUse[number]) {
        return FatErrBadNumber;
    }
    return 0;
}

FatResult FreeEntry(int32_t pool, int32_t number) {
    FatPoolBook* book = Book(pool);
    if (!book) {
        return FatErrBadPool;
    }
    // A second free of the same entry stops here, so freeCount cannot rise twice for it.
    if (number < 0 || number >= book->size || !book->inUse[number]) {
        return 0;
    }
    book->inUse[number] = 0;
    if (number < book->limit) {
        ++book->freeCount;
    }
    return 0;
}

FatResult HasFreeEntry(int32_t pool) {
    FatPoolBook* book = Book(pool);
    if (!book) {
        return FatErrBadPool;
    }
    return book->freeCount > 0 ? FatYes : FatNo;
}
