// fatvol: an index of the one directory being filled, so that the work per created entry does
// not grow with the directory.
//
// It holds, for the slots of the directory's allocated area, which are free, where the first
// end mark stands, and a hash table of the names its entries answer to (the long name and the
// short name, each by a hash of its case-folded form) pointing at their short entries. It is
// built from one pass over the directory and then kept in step with every entry the library
// writes there; any other change to the directory drops it. The index never answers by itself:
// it names the few entries that can match, which the search then reads; a name that hashes to
// no entry matches nothing, exactly as a scan would find. Fixed tables in the process-wide
// state, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"
#include "fatvol/layout.h"

struct FatObject;
struct FatVolume;

// One fixed table for the largest directory (kept in the process-wide state, 1.1 MiB, of which
// a build touches only what its folders need: the key table is cleared and used up to a size
// from the directory's slots). Each entry takes at least one slot per key it files (a long name
// has a slot of its own), so a directory of kDirIndexMaxSlots slots files at most that many live
// keys, which keep the table at most half full; keys of deleted entries fill the rest, and when
// they reach the load limit the index is dropped and built again from the directory.
enum : uint32_t {
    kDirIndexMaxSlots = kLargestFolderSlots, // entries of the largest directory a volume lets grow
    kDirIndexMaxKeys = 131072, // hash table size for the largest directory (a power of two)
    kDirIndexKeysPerSlot = 8,  // table size per slot at the start: growth to 6 x fits
    kDirIndexCandidates = 8,   // more entries than this under one name's hashes: scan instead
};

struct FatDirIndexKey {
    uint32_t hash;
    uint32_t entry; // short entry index + 1; 0 empty, DirIndexTombstone removed
};

struct FatDirIndex {
    const FatObject* directory; // the indexed directory object, null when none
    const FatVolume* volume;    // the directory's identity on disk: volume and first cluster
    uint32_t firstCluster;      // 0 for a fixed root
    int32_t following;          // > 0 while the library writes entries the index follows
    uint32_t slots;             // slots covered (the allocated area)
    uint32_t end;               // first end mark, slots when none
    uint32_t firstFree;         // no free slot lies below
    uint32_t mask;              // hash table size - 1
    uint32_t used;              // keys and tombstones in the table
    uint64_t freeBits[kDirIndexMaxSlots / 64];
    uint8_t runLength[kDirIndexMaxSlots]; // slots of the long-name run before a short entry
    FatDirIndexKey keys[kDirIndexMaxKeys];
};

// True when the index describes this directory object.
bool DirIndexHolds(const FatObject* directory);
// Starts an empty index of the directory (every slot occupied); false when it is too large.
bool DirIndexStart(const FatObject* directory, uint32_t slots);
void DirIndexDrop();
// The object is being reused or released: an index of it goes.
void DirIndexForget(const FatObject* object);
// A write to, or a change of the chain of, a directory object: unless the library is writing
// entries the index follows through the indexed object itself, an index of the same directory
// (through any object) goes.
void DirIndexTouched(const FatObject* object);
// The same for a chain given back to the volume.
void DirIndexChainFreed(const FatVolume* volume, uint32_t firstCluster);

// Brackets writes the index is told about afterwards (DirIndexAdded and the like).
void DirIndexFollowBegin();
void DirIndexFollowEnd();

// Building: a free slot, the first end mark, an entry's names.
void DirIndexSetFree(uint32_t slot);
void DirIndexSetEnd(uint32_t slot);
// Adds the keys of the short entry at shortIndex (field: its 11 name bytes) and, when name is
// given, of its long name, whose run fills the runSlots slots before it. False when full.
bool DirIndexAddKeys(uint32_t shortIndex, const uint8_t* field, const char16_t* name, size_t length,
                     uint32_t runSlots);

// Short entry indices that may answer to the name (long form) or, when field is given, to the
// short name in field: ascending into out (kDirIndexCandidates room). The count, or -1 when the
// index cannot tell (too many).
int32_t DirIndexLookup(const char16_t* name, size_t length, const uint8_t* field, uint32_t* out);
uint32_t DirIndexRunSlots(uint32_t shortIndex);
// The first run of count free slots, as FindFreeSlots finds it: 0 or FatErrPastDirEnd.
FatResult DirIndexFreeRun(uint32_t count, uint32_t* first);

// Changes the library made: an entry created in slots first .. first + slots - 1 (its short entry
// last; label: no names), entries deleted from first to shortIndex, the area grown to slots.
void DirIndexCreated(const FatObject* directory, uint32_t first, uint32_t slots,
                     const uint8_t* field, const char16_t* name, size_t length, bool named);
void DirIndexDeleted(const FatObject* directory, uint32_t first, uint32_t shortIndex);
void DirIndexGrown(const FatObject* directory, uint32_t slots);
