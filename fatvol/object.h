// fatvol: file and directory objects (the in-memory tree of open entries).
#pragma once

#include <cstdint>

#include "fatvol/chain.h"
#include "fatvol/fat.h"

struct FatVolume;
struct FatHandle;

// Object states.
enum : uint8_t {
    ObjectDeleted = 1,
    ObjectInitialised = 2,
    ObjectLinked = 3,
    ObjectLoaded = 4,
};

struct FatObject {
    int32_t volumeNumber;
    FatVolume* volume;
    int32_t depth;     // 0 for a root object
    FatObject* parent; // null for a root object
    FatObject* nextSibling;
    FatObject* firstChild;
    FatHandle* firstHandle; // handles chain through FatHandle::next
    uint16_t createTime;
    uint16_t createDate;
    uint16_t accessTime; // kept in memory only
    uint16_t accessDate;
    uint16_t writeTime;
    uint16_t writeDate;
    uint32_t size;
    FatChain chain;
    int32_t longNameIndex;   // first long-name slot in the parent, FatNone when none
    int32_t shortEntryIndex; // FatNone for a root object
    char extension[4];       // 3 bytes + 0
    char name[9];            // 8 bytes + 0
    uint8_t checksum;
    uint8_t attributes;
    uint8_t reservedByte; // directory entry offset 12, written back as found
    int32_t nameBlock;    // name-heap block of the wide name, FatNone when released
    int32_t dirty;
    int32_t busy;
    uint8_t state;
    uint32_t tailCounter;
};

int32_t ObjectNumber(const FatObject* object);
FatObject* ObjectAt(int32_t number);

// FatYes for the root of a FAT12/FAT16 volume (fixed sectors, no chain), else FatNo.
FatResult IsFixedRoot(const FatObject* object);
// Writes the object's directory entry back (or removes it when deleted).
FatResult FlushObject(FatObject* object);
