// fatvol: the index of the directory being filled.
#include "fatvol/dirindex.h"

#include <cstring>

#include "fatvol/chain.h"
#include "fatvol/layout.h"
#include "fatvol/object.h"
#include "fatvol/text.h"

namespace {

constexpr uint32_t kTombstone = 0xFFFFFFFF;
constexpr uint32_t kSmallestTable = 64;
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr uint8_t kShortNameBytes = kShortNameLength + kShortExtensionLength;

FatDirIndex g_index; // the index of the directory being filled

FatDirIndex& Index() {
    return g_index;
}

uint32_t FirstClusterOf(const FatObject* object) {
    return object->chain.count > 0 ? object->chain.first : 0;
}

uint32_t Mix(uint32_t hash, uint32_t byte) {
    return (hash ^ byte) * kFnvPrime;
}

// The comparisons fold a long name's units with WideCharUpper and a short name's bytes with
// NarrowCharUpper (equal units fold equal): hashes of the folded forms put every name that compares
// equal under one hash. The leading letter keeps the two kinds apart.
uint32_t LongNameHash(const char16_t* name, size_t length) {
    uint32_t hash = Mix(kFnvBasis, 'L');
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = WideCharUpper(name[i]);
        hash = Mix(Mix(hash, unit & 0xFFu), unit >> 8);
    }
    return hash;
}

uint32_t ShortNameHash(const uint8_t* field) {
    uint32_t hash = Mix(kFnvBasis, 'S');
    for (uint32_t i = 0; i < kShortNameBytes; ++i) {
        hash = Mix(hash, NarrowCharUpper(field[i]));
    }
    return hash;
}

bool IsFree(uint32_t slot) {
    return (Index().freeBits[slot / 64] >> (slot % 64) & 1u) != 0;
}

void SetOccupied(uint32_t slot) {
    Index().freeBits[slot / 64] &= ~(uint64_t(1) << (slot % 64));
}

bool AddKey(uint32_t hash, uint32_t shortIndex) {
    FatDirIndex& index = Index();
    const uint32_t entry = shortIndex + 1;
    uint32_t at = hash & index.mask;
    for (; index.keys[at].entry != 0; at = (at + 1) & index.mask) {
        if (index.keys[at].hash == hash && index.keys[at].entry == entry) {
            return true; // the same name again in the same place
        }
    }
    // A quarter of the table stays empty, so every probe ends soon.
    if (index.used + 1 > (index.mask + 1) / 4 * 3) {
        return false;
    }
    index.keys[at].hash = hash;
    index.keys[at].entry = entry;
    ++index.used;
    return true;
}

// Adds the entries filed under hash to out (count so far in *count); false past the room.
bool Collect(uint32_t hash, uint32_t* out, int32_t* count) {
    const FatDirIndex& index = Index();
    for (uint32_t at = hash & index.mask; index.keys[at].entry != 0; at = (at + 1) & index.mask) {
        const FatDirIndexKey& key = index.keys[at];
        if (key.hash != hash || key.entry == kTombstone) {
            continue;
        }
        bool known = false;
        for (int32_t i = 0; i < *count && !known; ++i) {
            known = out[i] == key.entry - 1;
        }
        if (known) {
            continue;
        }
        if (*count >= int32_t(kDirIndexCandidates)) {
            return false;
        }
        out[(*count)++] = key.entry - 1;
    }
    return true;
}

void AdvanceFirstFree() {
    FatDirIndex& index = Index();
    while (index.firstFree < index.slots && !IsFree(index.firstFree)) {
        ++index.firstFree;
    }
}

} // namespace

bool DirIndexHolds(const FatObject* directory) {
    return directory != nullptr && Index().directory == directory;
}

bool DirIndexStart(const FatObject* directory, uint32_t slots) {
    DirIndexDrop();
    if (slots > kDirIndexMaxSlots) {
        return false;
    }
    FatDirIndex& index = Index();
    uint32_t size = kSmallestTable;
    // Room for the directory to grow a few times before the table must be built again larger.
    while (size < kDirIndexMaxKeys && size < kDirIndexKeysPerSlot * slots) {
        size *= 2;
    }
    index.mask = size - 1;
    index.used = 0;
    std::memset(index.keys, 0, size * sizeof index.keys[0]);
    std::memset(index.freeBits, 0, (slots + 63) / 64 * sizeof index.freeBits[0]);
    std::memset(index.runLength, 0, slots);
    index.slots = slots;
    index.end = slots;
    index.firstFree = slots;
    index.following = 0;
    index.directory = directory;
    index.volume = directory->volume;
    index.firstCluster = FirstClusterOf(directory);
    return true;
}

void DirIndexDrop() {
    Index().directory = nullptr;
    Index().volume = nullptr;
}

void DirIndexForget(const FatObject* object) {
    if (Index().directory == object) {
        DirIndexDrop();
    }
}

void DirIndexTouched(const FatObject* object) {
    const FatDirIndex& index = Index();
    // Only the indexed object's own followed writes are told about; another object of the same
    // directory (opened under its short name) is not.
    const bool followed = index.following > 0 && object == index.directory;
    if (index.directory != nullptr && !followed && object->volume == index.volume &&
        FirstClusterOf(object) == index.firstCluster) {
        DirIndexDrop();
    }
}

void DirIndexChainFreed(const FatVolume* volume, uint32_t firstCluster) {
    const FatDirIndex& index = Index();
    if (index.directory != nullptr && volume == index.volume && firstCluster != 0 &&
        firstCluster == index.firstCluster) {
        DirIndexDrop();
    }
}

void DirIndexFollowBegin() {
    ++Index().following;
}

void DirIndexFollowEnd() {
    --Index().following;
}

void DirIndexSetFree(uint32_t slot) {
    FatDirIndex& index = Index();
    index.freeBits[slot / 64] |= uint64_t(1) << (slot % 64);
    if (slot < index.firstFree) {
        index.firstFree = slot;
    }
}

void DirIndexSetEnd(uint32_t slot) {
    if (slot < Index().end) {
        Index().end = slot;
    }
}

bool DirIndexAddKeys(uint32_t shortIndex, const uint8_t* field, const char16_t* name, size_t length,
                     uint32_t runSlots) {
    Index().runLength[shortIndex] = uint8_t(runSlots);
    if (!AddKey(ShortNameHash(field), shortIndex)) {
        return false;
    }
    return name == nullptr || AddKey(LongNameHash(name, length), shortIndex);
}

int32_t DirIndexLookup(const char16_t* name, size_t length, const uint8_t* field, uint32_t* out) {
    int32_t count = 0;
    if (!Collect(LongNameHash(name, length), out, &count)) {
        return -1;
    }
    if (field != nullptr && !Collect(ShortNameHash(field), out, &count)) {
        return -1;
    }
    // A handful at most: an insertion sort.
    for (int32_t i = 1; i < count; ++i) {
        for (int32_t j = i; j > 0 && out[j - 1] > out[j]; --j) {
            const uint32_t swap = out[j];
            out[j] = out[j - 1];
            out[j - 1] = swap;
        }
    }
    return count;
}

uint32_t DirIndexRunSlots(uint32_t shortIndex) {
    return Index().runLength[shortIndex];
}

FatResult DirIndexFreeRun(uint32_t count, uint32_t* first) {
    const FatDirIndex& index = Index();
    uint32_t start = index.firstFree;
    uint32_t length = 0;
    for (uint32_t slot = index.firstFree; slot < index.slots; ++slot) {
        if (length == 0 && slot % 64 == 0 && index.freeBits[slot / 64] == 0) {
            slot += 63; // a whole word of occupied slots
            continue;
        }
        if (!IsFree(slot)) {
            length = 0;
            continue;
        }
        if (length++ == 0) {
            start = slot;
        }
        if (length == count) {
            *first = start;
            return 0;
        }
    }
    return FatErrPastDirEnd;
}

void DirIndexCreated(const FatObject* directory, uint32_t first, uint32_t slots,
                     const uint8_t* field, const char16_t* name, size_t length, bool named) {
    if (!DirIndexHolds(directory)) {
        return;
    }
    FatDirIndex& index = Index();
    const uint32_t shortIndex = first + slots - 1;
    // Written past the end mark, the entry would hide from every scan; the slots after the
    // mark are no longer all end marks either.
    if (first > index.end || shortIndex >= index.slots) {
        DirIndexDrop();
        return;
    }
    for (uint32_t slot = first; slot <= shortIndex; ++slot) {
        SetOccupied(slot);
    }
    AdvanceFirstFree();
    if (shortIndex >= index.end) {
        index.end = shortIndex + 1;
    }
    index.runLength[shortIndex] = 0;
    if (named && !DirIndexAddKeys(shortIndex, field, name, length, slots - 1)) {
        DirIndexDrop();
    }
}

void DirIndexDeleted(const FatObject* directory, uint32_t first, uint32_t shortIndex) {
    if (!DirIndexHolds(directory)) {
        return;
    }
    if (shortIndex >= Index().slots || first > shortIndex) {
        DirIndexDrop();
        return;
    }
    // The keys stay: a key of a deleted entry only names a candidate that no longer matches.
    for (uint32_t slot = first; slot <= shortIndex; ++slot) {
        DirIndexSetFree(slot);
    }
    Index().runLength[shortIndex] = 0;
}

void DirIndexGrown(const FatObject* directory, uint32_t slots) {
    if (!DirIndexHolds(directory)) {
        return;
    }
    FatDirIndex& index = Index();
    if (slots > kDirIndexMaxSlots || slots < index.slots) {
        DirIndexDrop();
        return;
    }
    std::memset(index.runLength + index.slots, 0, slots - index.slots);
    const uint32_t old = index.slots;
    index.slots = slots;
    for (uint32_t slot = old; slot < slots; ++slot) {
        DirIndexSetFree(slot);
    }
}
