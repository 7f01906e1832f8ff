// fatvol: FAT12/16/32 entries and cluster chains.
#include "fatvol/chain.h"

#include <cstring>

#include "fatvol/arena.h"
#include "fatvol/bootsector.h"
#include "fatvol/byteorder.h"
#include "fatvol/cache.h"
#include "fatvol/volume.h"

namespace {

// Entry values at and above these are reserved: bad cluster at the first, end of chain from
// first + 1 on. FAT32 entries are 28 bits; the upper 4 bits of a stored word are kept as found.
enum : uint32_t {
    kFat12Bad = 0xFF7,
    kFat16Bad = 0xFFF7,
    kFat32Bad = 0x0FFFFFF7,
    kFat32Mask = 0x0FFFFFFF,
};

// Clearing writes at most 4 sectors per transfer from one 2048-byte zero buffer.
constexpr uint32_t kClearRunSectors = 4;

// Relative to the partition, like every offset handed to PartitionIo. The sector number is widened
// before the multiplication, so a table beyond 4 GiB does not wrap.
uint64_t ActiveTableOffset(const FatVolume* v) {
    return uint64_t(TableCopySector(v, v->activeFat)) * kSectorSize;
}

// The test n >= 2 has to come first: n - 2 is unsigned and would wrap for 0 and 1. With 100
// clusters, 2 to 101 pass.
bool InVolume(const FatVolume* v, uint32_t n) {
    return n >= 2 && n - 2 < v->clusterCount;
}

// The reserved test matters on top of the volume test: it keeps marks out whatever the cluster
// count says. kNoCluster fails here as well, so an empty chain can be tested with the same call.
bool Valid12(const FatVolume* v, uint32_t n) {
    return n < kFat12Bad && InVolume(v, n);
}
bool Valid16(const FatVolume* v, uint32_t n) {
    return n < kFat16Bad && InVolume(v, n);
}
// Compares without a mask, so it expects a value that Read32 has already cut to 28 bits.
bool Valid32(const FatVolume* v, uint32_t n) {
    return n < kFat32Bad && InVolume(v, n);
}
bool End12(uint32_t n) {
    return n >= kFat12Bad + 1;
}
bool End16(uint32_t n) {
    return n >= kFat16Bad + 1;
}
// Masked, so that kEndOfChain itself (0xFFFFFFFF, cut to 0x0FFFFFFF) and a raw table word both
// test as the end.
bool End32(uint32_t n) {
    return (n & kFat32Mask) >= kFat32Bad + 1;
}
bool Bad12(uint32_t n) {
    return n == kFat12Bad;
}
bool Bad16(uint32_t n) {
    return n == kFat16Bad;
}
bool Bad32(uint32_t n) {
    return (n & kFat32Mask) == kFat32Bad;
}
bool Free12(uint32_t n) {
    return n == 0;
}
bool Free16(uint32_t n) {
    return n == 0;
}
// CountFreeInRuns passes raw words, whose upper 4 bits may be set: 0xF0000000 is a free entry.
bool Free32(uint32_t n) {
    return (n & kFat32Mask) == 0;
}

FatResult TableIo(FatVolume* v, uint64_t offset, uint32_t length, void* buffer, int32_t read) {
    return PartitionIo(v->partition, offset, length, buffer, kWeightFat, read);
}

// FAT12 entries are 1.5 bytes: entry n's 16-bit word starts at n + n/2; odd entries use its
// upper 12 bits, even entries its lower 12. The word may straddle a sector boundary.
FatResult Read12(FatVolume* v, uint32_t n, uint32_t* value) {
    uint8_t word[2];
    // Entry 341 starts at byte 341 + 170 = 511 of the table, so its two bytes lie in two sectors;
    // PartitionIo takes the range by byte offset and needs no special case here.
    const FatResult r = TableIo(v, ActiveTableOffset(v) + n + n / 2, 2, word, 1);
    if (r != 0) {
        return r;
    }
    const uint32_t w = ReadLe16(word);
    *value = (n & 1) ? w >> 4 : w & 0xFFF;
    return 0;
}

FatResult Write12(FatVolume* v, uint32_t n, uint32_t value) {
    // Set before any transfer, so the volume counts as modified even when the write below fails.
    v->fatModified = 1;
    const uint64_t offset = ActiveTableOffset(v) + n + n / 2;
    uint8_t word[2];
    // The word also holds 4 bits of a neighbouring entry, so it must be read before it can be
    // written.
    const FatResult r = TableIo(v, offset, 2, word, 1);
    if (r != 0) {
        return r;
    }
    uint32_t w = ReadLe16(word);
    // For a stored word 0x5ABC and the value 0x123, an odd entry gives 0x123C and an even one
    // 0x5123: the neighbour's 4 bits survive. kEndOfChain is narrowed to 0xFFF.
    w = (n & 1) ? (w & 0x000F) | ((value & 0xFFF) << 4) : (w & 0xF000) | (value & 0xFFF);
    WriteLe16(word, w);
    return TableIo(v, offset, 2, word, 0);
}

FatResult Read16(FatVolume* v, uint32_t n, uint32_t* value) {
    uint8_t word[2];
    const FatResult r = TableIo(v, ActiveTableOffset(v) + uint64_t(n) * 2, 2, word, 1);
    if (r == 0) {
        *value = ReadLe16(word);
    }
    return r;
}

FatResult Write16(FatVolume* v, uint32_t n, uint32_t value) {
    v->fatModified = 1;
    uint8_t word[2];
    // A FAT16 entry fills its word, so nothing has to be read first. kEndOfChain becomes 0xFFFF.
    WriteLe16(word, value & 0xFFFF);
    return TableIo(v, ActiveTableOffset(v) + uint64_t(n) * 2, 2, word, 0);
}

FatResult Read32(FatVolume* v, uint32_t n, uint32_t* value) {
    uint8_t word[4];
    // On an error *value stays as it was, as in the other two readers.
    const FatResult r = TableIo(v, ActiveTableOffset(v) + uint64_t(n) * 4, 4, word, 1);
    if (r == 0) {
        *value = ReadLe32(word) & kFat32Mask;
    }
    return r;
}

FatResult Write32(FatVolume* v, uint32_t n, uint32_t value) {
    v->fatModified = 1;
    const uint64_t offset = ActiveTableOffset(v) + uint64_t(n) * 4;
    uint8_t word[4];
    const FatResult r = TableIo(v, offset, 4, word, 1);
    if (r != 0) {
        return r;
    }
    // The upper 4 bits come from the disk, the lower 28 from value: a stored 0xA0000005
    // overwritten with kEndOfChain becomes 0xAFFFFFFF.
    WriteLe32(word, (ReadLe32(word) & ~kFat32Mask) | (value & kFat32Mask));
    return TableIo(v, offset, 4, word, 0);
}

// The initialisers are positional: their order must match the members of FatEntryOps in all three
// tables.
const FatEntryOps kFat12Ops = {Valid12, End12, Bad12, Free12, Read12, Write12};
const FatEntryOps kFat16Ops = {Valid16, End16, Bad16, Free16, Read16, Write16};
const FatEntryOps kFat32Ops = {Valid32, End32, Bad32, Free32, Read32, Write32};

// Next-fit search. skip is a cluster taken by the running allocation whose entry still reads
// free (the newest one of a run is linked only when the next one is found).
FatResult FindFree(FatVolume* v, uint32_t skip) {
    // After a search that failed, lastAllocated is -1 and the candidate starts at 0, which the
    // range check below moves to 2.
    uint32_t candidate = uint32_t(v->lastAllocated + 1);
    // As many probes as clusters, so one search looks at no cluster twice. With 100 clusters and
    // lastAllocated 101, the candidate 102 wraps to 2 and the search ends at 101.
    for (uint32_t probe = 0; probe < v->clusterCount; ++probe, ++candidate) {
        if (candidate < 2 || candidate >= v->clusterCount + 2) {
            candidate = 2;
        }
        if (candidate == skip) {
            continue;
        }
        uint32_t value = 0;
        // An entry that cannot be read is passed over as if it were in use; the read error itself
        // is not returned.
        if (v->entryOps->readEntry(v, candidate, &value) != 0) {
            continue;
        }
        if (v->entryOps->isFree(value)) {
            // This field is also how the result reaches the caller. The entry is not written here,
            // so the cluster still reads free until the caller links or ends it.
            v->lastAllocated = int32_t(candidate);
            return 0;
        }
    }
    v->lastAllocated = -1;
    return FatErrVolumeFull;
}

} // namespace

void SetEmptyChain(FatChain* chain) {
    chain->first = kNoCluster;
    chain->last = kNoCluster;
    chain->count = 0;
    chain->hintOrdinal = 0;
    chain->hintCluster = 0;
}

// Null for an unknown type is a state the rest copes with: the entry functions return
// FatErrBadFatType, and IsValidCluster and IsEndOfChain both answer false.
const FatEntryOps* EntryOpsForType(uint32_t fatType) {
    switch (fatType) {
    case FatType12:
        return &kFat12Ops;
    case FatType16:
        return &kFat16Ops;
    case FatType32:
        return &kFat32Ops;
    default:
        return nullptr;
    }
}

bool IsValidCluster(const FatVolume* volume, uint32_t n) {
    return volume->entryOps && volume->entryOps->isValidCluster(volume, n);
}

bool IsEndOfChain(const FatVolume* volume, uint32_t value) {
    return volume->entryOps && volume->entryOps->isEndOfChain(value);
}

FatResult ReadFatEntry(FatVolume* volume, uint32_t n, uint32_t* value) {
    if (!volume->entryOps) {
        return FatErrBadFatType;
    }
    // Entries past the last cluster lie outside this FAT's entries (or outside the FAT).
    if (n >= volume->clusterCount + 2) {
        return FatErrBrokenChain;
    }
    return volume->entryOps->readEntry(volume, n, value);
}

FatResult WriteFatEntry(FatVolume* volume, uint32_t n, uint32_t value) {
    if (!volume->entryOps) {
        return FatErrBadFatType;
    }
    // Only the upper end is checked: entries 0 and 1 pass although they are no clusters.
    // kNoCluster is stopped here before an offset is made from it.
    if (n >= volume->clusterCount + 2) {
        return FatErrBrokenChain;
    }
    return volume->entryOps->writeEntry(volume, n, value);
}

// Reserves nothing: the cluster found is left in lastAllocated. kNoCluster as skip matches no
// candidate.
FatResult FindFreeCluster(FatVolume* volume) {
    if (!volume->entryOps) {
        return FatErrBadFatType;
    }
    return FindFree(volume, kNoCluster);
}

// Links each cluster from the one before as soon as it is found and writes the end mark last. If
// 5, 6 and 9 are found for a count of 3, the writes are 5 to 6, 6 to 9, then 9 to the end mark.
// When an error stops the loop, chain describes the clusters taken so far and the caller has to
// free or keep them. A count of 0 leaves the chain empty and returns 0.
FatResult AllocateChain(FatVolume* v, uint32_t count, FatChain* chain) {
    SetEmptyChain(chain);
    if (!v->entryOps) {
        return FatErrBadFatType;
    }
    FatResult result = 0;
    uint32_t previous = kNoCluster;
    uint32_t taken = 0;
    while (taken < count) {
        result = FindFree(v, previous);
        if (result != 0) {
            break;
        }
        const uint32_t cluster = uint32_t(v->lastAllocated);
        if (taken == 0) {
            chain->first = cluster;
        } else {
            // When the link fails, the new cluster is not taken: previous stays the last one and
            // gets the end mark below.
            result = WriteFatEntry(v, previous, cluster);
            if (result != 0) {
                break;
            }
        }
        // A negative count means not counted yet; adjusting it would turn the unknown into a wrong
        // number.
        if (v->freeClusters >= 0) {
            --v->freeClusters;
        }
        previous = cluster;
        ++taken;
    }
    if (taken > 0) {
        // Also runs after an error, because the newest cluster's entry still reads free and
        // another search could hand it out again. The first error is the one returned.
        const FatResult r = WriteFatEntry(v, previous, kEndOfChain);
        if (result == 0) {
            result = r;
        }
    }
    chain->last = previous;
    chain->count = taken;
    return result;
}

// Needs first, last and count filled in, since it appends at last without walking. An empty chain
// is refused with FatErrBrokenChain; its first clusters come from AllocateChain.
FatResult ExtendChain(FatVolume* v, FatChain* chain, uint32_t newCount) {
    if (!v->entryOps) {
        return FatErrBadFatType;
    }
    if (!IsValidCluster(v, chain->first) || !IsValidCluster(v, chain->last)) {
        return FatErrBrokenChain;
    }
    if (newCount <= chain->count) {
        return 0;
    }
    FatResult result = 0;
    uint32_t tail = chain->last;
    uint32_t added = 0;
    const uint32_t wanted = newCount - chain->count;
    while (added < wanted) {
        // From the second pass on, the tail's own entry still reads free, so it must be skipped or
        // the chain could be linked to itself.
        const FatResult found = FindFree(v, tail);
        if (found != 0) {
            result = found;
            break;
        }
        const uint32_t cluster = uint32_t(v->lastAllocated);
        const FatResult linked = WriteFatEntry(v, tail, cluster);
        if (linked != 0) {
            result = linked;
        }
        if (v->freeClusters >= 0) {
            --v->freeClusters;
        }
        tail = cluster;
        ++added;
        if (linked != 0) {
            break;
        }
    }
    // With nothing added, the old tail's entry was not written and needs no new mark. When the
    // volume fills up midway, the clusters gained stay in the chain: growing 4 to 7 with two free
    // clusters leaves a count of 6 and returns FatErrVolumeFull.
    if (added > 0) {
        const FatResult r = WriteFatEntry(v, tail, kEndOfChain);
        if (result == 0) {
            result = r;
        }
    }
    chain->last = tail;
    chain->count += added;
    return result;
}

FatResult FreeChain(FatVolume* v, FatChain* chain) {
    // Taken out before the chain is emptied. From the next line on the caller's chain is empty,
    // even if an error stops the freeing halfway.
    uint32_t cluster = chain->first;
    SetEmptyChain(chain);
    if (!IsValidCluster(v, cluster)) {
        return 0;
    }
    // Each freed entry reads 0 afterwards, so even a looping chain ends; the bound is a second
    // guard against walking more clusters than the volume has.
    for (uint32_t steps = 0; !IsEndOfChain(v, cluster); ++steps) {
        // Catches a link to a bad-cluster mark or outside the volume. What was freed before it
        // stays freed.
        if (!IsValidCluster(v, cluster) || steps >= v->clusterCount) {
            return FatErrBrokenChain;
        }
        uint32_t next = 0;
        // The link has to be read before the entry is zeroed, or the rest of the chain could no
        // longer be found.
        FatResult r = ReadFatEntry(v, cluster, &next);
        if (r != 0) {
            return r;
        }
        // An entry that reads free means the chain ran into a free (or just freed, when it
        // loops) cluster: nothing of it is ours to free or count.
        if (v->entryOps->isFree(next)) {
            return FatErrBrokenChain;
        }
        r = WriteFatEntry(v, cluster, 0);
        if (r != 0) {
            return r;
        }
        if (v->freeClusters >= 0) {
            ++v->freeClusters;
        }
        cluster = next;
    }
    return 0;
}

// Trusts chain->count to decide whether there is anything to cut, so the count must be up to date.
// A newCount of 0 changes nothing; freeing a whole chain is FreeChain's job.
FatResult TruncateChain(FatVolume* v, FatChain* chain, uint32_t newCount, uint32_t* tailFirst) {
    if (tailFirst != nullptr) {
        *tailFirst = kNoCluster;
    }
    if (newCount == 0 || newCount >= chain->count) {
        return 0;
    }
    // Walk the whole chain first: on a looping FAT the cut below would free clusters that the
    // kept part still runs through.
    FatChain probe = {chain->first, kNoCluster, 0, 0, 0};
    // Walks a separate record, so the caller's count and last are still intact if the walk fails.
    const FatResult walked = WalkChain(v, &probe);
    if (walked != 0) {
        return walked;
    }
    uint32_t cluster = chain->first;
    // ordinal counts from 1: for a newCount of 3 the loop reads two links and stops on the third
    // cluster, the last one kept.
    for (uint32_t ordinal = 1;; ++ordinal) {
        if (!IsValidCluster(v, cluster) || ordinal > v->clusterCount) {
            return FatErrBrokenChain;
        }
        if (ordinal == newCount) {
            break;
        }
        const FatResult r = ReadFatEntry(v, cluster, &cluster);
        if (r != 0) {
            return r;
        }
    }
    uint32_t rest = 0;
    // The link to the rest must be saved before the end mark overwrites it.
    FatResult result = ReadFatEntry(v, cluster, &rest);
    if (result != 0) {
        return result;
    }
    chain->count = newCount;
    chain->last = cluster;
    // The kept part is ended before the rest is freed, so an error during the freeing does not
    // leave it running into freed clusters.
    result = WriteFatEntry(v, cluster, kEndOfChain);
    // Reached when the chain on the disk is shorter than chain->count claimed: there is no rest to
    // free, and the mismatch is reported.
    if (!IsValidCluster(v, rest)) {
        return result != 0 ? result : FatErrBrokenChain;
    }
    if (tailFirst != nullptr) {
        *tailFirst = rest;
    }
    FatChain tail = {rest, kNoCluster, 0, 0, 0};
    const FatResult freed = FreeChain(v, &tail);
    return result != 0 ? result : freed;
}

// An empty or invalid first cluster gives a count of 0 and no error. After an error last stays
// kNoCluster, and count tells how many clusters were reached.
FatResult WalkChain(FatVolume* v, FatChain* chain) {
    chain->count = 0;
    chain->last = kNoCluster;
    uint32_t cluster = chain->first;
    if (!IsValidCluster(v, cluster)) {
        return 0;
    }
    for (;;) {
        // A chain longer than the volume's cluster count must loop.
        if (chain->count >= v->clusterCount) {
            return FatErrBrokenChain;
        }
        ++chain->count;
        uint32_t next = 0;
        const FatResult r = ReadFatEntry(v, cluster, &next);
        if (r != 0) {
            return r;
        }
        // Tested before validity, because an end mark is not a valid cluster either and would be
        // taken for a broken link.
        if (IsEndOfChain(v, next)) {
            chain->last = cluster;
            return 0;
        }
        // A link that reads free, bad or outside the volume ends up here.
        if (!IsValidCluster(v, next)) {
            return FatErrBrokenChain;
        }
        cluster = next;
    }
}

FatResult ClearCluster(FatVolume* v, uint32_t n) {
    if (!IsValidCluster(v, n)) {
        return 0;
    }
    // The buffer is borrowed from the arena; every path after a successful allocation has to reach
    // ArenaRelease below.
    ArenaMark mark = 0;
    uint8_t* zeros =
        static_cast<uint8_t*>(ArenaAlloc(kClearRunSectors * kSectorSize, kSectorSize, &mark));
    if (!zeros) {
        return FatErrNoEntry;
    }
    std::memset(zeros, 0, kClearRunSectors * kSectorSize);
    const uint64_t first = ClusterSector(v, n);
    FatResult result = 0;
    // A cluster of 8 sectors takes two transfers of 4, a cluster of one sector a single transfer
    // of 1.
    for (uint32_t done = 0; done < v->sectorsPerCluster;) {
        const uint32_t left = v->sectorsPerCluster - done;
        const uint32_t run = left < kClearRunSectors ? left : kClearRunSectors;
        const FatResult r = PartitionIo(v->partition, (first + done) * kSectorSize,
                                        run * kSectorSize, zeros, kWeightData, 0);
        // A failed transfer does not stop the clearing: the remaining sectors are still zeroed and
        // the first error is returned.
        if (r != 0 && result == 0) {
            result = r;
        }
        done += run;
    }
    ArenaRelease(mark);
    return result;
}

// Zeroes the clusters' sectors and only reads the FAT, so the links stay as they are.
FatResult ClearChain(FatVolume* v, uint32_t first) {
    uint32_t cluster = first;
    for (uint32_t steps = 0; IsValidCluster(v, cluster); ++steps) {
        if (steps >= v->clusterCount) {
            return FatErrBrokenChain;
        }
        FatResult r = ClearCluster(v, cluster);
        if (r != 0) {
            return r;
        }
        r = ReadFatEntry(v, cluster, &cluster);
        if (r != 0) {
            return r;
        }
    }
    // The loop ends on any value that is no cluster, and this tells a proper end from a broken
    // link. If first is kNoCluster the result is 0, since it tests as an end mark; if first is 0
    // it is FatErrBrokenChain.
    return IsEndOfChain(v, cluster) ? 0 : FatErrBrokenChain;
}

namespace {

// For FAT12, whose 1.5-byte entries do not divide a run evenly. It calls readEntry directly: the
// loop keeps n in range and CountFreeClusters has checked entryOps.
FatResult CountFreeOneByOne(FatVolume* v, int32_t* free) {
    for (uint32_t n = 2; n < v->clusterCount + 2; ++n) {
        uint32_t value = 0;
        const FatResult r = v->entryOps->readEntry(v, n, &value);
        if (r != 0) {
            return r;
        }
        if (v->entryOps->isFree(value)) {
            ++*free;
        }
    }
    return 0;
}

// FAT16 and FAT32 entries never straddle a read of whole entries, so the table is read in runs
// of the shared run buffer from its first sector on (entries 0 and 1 are not clusters): one
// transfer per 64 KiB instead of one cache lookup per entry.
FatResult CountFreeInRuns(FatVolume* v, int32_t* free) {
    const uint32_t width = v->fatType == FatType16 ? 2 : 4;
    // 65536 bytes hold 32768 FAT16 or 16384 FAT32 entries.
    const uint32_t perRun = kCacheRunBytes / width;
    const uint32_t end = v->clusterCount + 2;
    // Lent only until the next cache call, so the loop over the entries must not do any I/O before
    // it is done with a run.
    uint8_t* const runs = CacheRunBuffer();
    for (uint32_t first = 0; first < end; first += perRun) {
        // The last run is cut to the entries that exist: a FAT16 volume of 40000 clusters has
        // 40002 entries, read as 32768 and 7234.
        const uint32_t count = end - first < perRun ? end - first : perRun;
        const FatResult r =
            TableIo(v, ActiveTableOffset(v) + uint64_t(first) * width, count * width, runs, 1);
        if (r != 0) {
            return r;
        }
        // Skips entries 0 and 1, which only the first run contains.
        for (uint32_t i = first < 2 ? 2 - first : 0; i < count; ++i) {
            const uint8_t* entry = runs + i * width;
            if (v->entryOps->isFree(width == 2 ? ReadLe16(entry) : ReadLe32(entry))) {
                ++*free;
            }
        }
    }
    return 0;
}

} // namespace

FatResult CountFreeClusters(FatVolume* v) {
    // Counts only while the number is unknown. After that, AllocateChain, ExtendChain and
    // FreeChain keep it current.
    if (v->freeClusters != -1) {
        return 0;
    }
    if (!v->entryOps) {
        return FatErrBadFatType;
    }
    // Collected in a local, so a pass that fails midway does not leave a partial count in the
    // volume.
    int32_t free = 0;
    const FatResult r =
        v->fatType == FatType12 ? CountFreeOneByOne(v, &free) : CountFreeInRuns(v, &free);
    if (r != 0) {
        return r; // the count stays unknown
    }
    v->freeClusters = free;
    return 0;
}
