// fatvol: file and directory objects (the in-memory tree of open entries).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/chain.h"
#include "fatvol/fat.h"

struct FatVolume;
struct FatHandle;

// Object states.
enum : uint8_t {
    kObjectDeleted = 1,
    kObjectInitialised = 2,
    kObjectLinked = 3,
    kObjectLoaded = 4,
};

struct FatObject {
    int32_t volumeNumber;
    FatVolume* volume;
    int32_t depth;     // 0 for a root object
    FatObject* parent; // null for a root object
    FatObject* nextSibling;
    FatObject* previousSibling; // null for the first child
    FatObject* firstChild;
    FatObject* lastChild;   // children are kept in the order they were linked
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
    uint32_t nameLength;  // its units, 0 while released: lookups compare names of this length only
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

// The object's chain. The chain layer below knows no objects: changes made here keep the open
// handles' cached clusters and the chain's walk hint inside the chain, and drop an index of a
// directory whose chain changes or is given back.
// Makes the object's chain exactly clusters long and stores size (which must fit).
FatResult ResizeChain(FatObject* object, uint32_t clusters, uint32_t size);
// Bytes of the object's allocated area: its clusters, or the fixed root's size.
FatResult GetAllocatedSize(const FatObject* object, uint64_t* size);

// Object for one path component below parent (null parent: a drive name, giving the volume's
// root). reserved = 1 takes the reserved table entry for a name known not to be open.
// Returns the object number, FatErrBadDriveName, FatErrNotMounted, FatErrNoEntry,
// FatErrNoComponent or an error of the directory search.
FatResult LookupComponent(FatObject* parent, const char16_t* name, size_t length, int32_t reserved);
// Object already in the table for the name below parent, or FatNone.
FatResult FindOpenObject(FatObject* parent, const char16_t* name, size_t length);
void InitObject(int32_t number);
void LinkObject(FatObject* parent, FatObject* object, int32_t volumeNumber);
void UnlinkObject(FatObject* object);
void FreeObject(int32_t number);
FatResult OpenRootObject(FatObject* object, const char16_t* driveName, size_t length);
FatResult OpenChildFromDisk(FatObject* object, FatObject* parent, const char16_t* name,
                            size_t length);
FatResult LoadObjectFromRecord(FatObject* object, const struct FatSearchRecord* record);
// Takes a table entry for a new object below parent (null: a root of volume volumeNumber),
// evicting an idle object first when the ordinary part is full (reserved = 0); the object is
// initialised and linked. Its number, or FatErrNoEntry.
FatResult TakeObject(FatObject* parent, int32_t reserved, int32_t volumeNumber);
// The object of the entry just created below parent under name, loaded as a lookup would load it
// from the directory, without reading it back. Its number or an error.
FatResult ObjectForCreatedEntry(FatObject* parent, const char16_t* name, size_t length,
                                const struct FatCreatedEntry* created);
// FatYes while a handle is open on the object or a child of it is in the table.
FatResult IsObjectBusy(const FatObject* object);
// Releases one idle object: files first, then directories and roots. FatYes or FatNo.
FatResult EvictObject();
// Closes its handles, writes it back, and takes it out of the tree and the table.
void ReleaseObject(FatObject* object);
// Releases the object and everything below it, leaves before parents.
void CloseObjectTree(int32_t number);
void AttachHandle(FatObject* object, FatHandle* handle);
void DetachHandle(FatHandle* handle);
// Object side of closing a handle: stamps a file's access date, writes the entry back, and
// flushes the cache unless the volume keeps it for the unmount (FatSetCloseFlush).
void HandleClosing(FatHandle* handle);
// The object's wide name (valid until the next name-heap free).
const char16_t* ObjectName(const FatObject* object);
