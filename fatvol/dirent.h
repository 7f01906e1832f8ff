// fatvol: directory entries: classes, name search, free slots, growth, creation and
// deletion of entries, and the conversion between an entry and its object.
//
// All directory traffic goes through a handle on the directory's object; entry i is the 32 bytes
// at byte position i * 32 of the directory. A transfer past the directory's allocated area fails
// with FatErrPastDirEnd, which the scans take as the end of the area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"
#include "fatvol/layout.h"

struct FatHandle;
struct FatObject;
struct FatVolume;

enum : uint32_t {
    // A directory that is already larger than this may not grow: none passes the largest.
    kDirectoryGrowthLimit = kLargestFolderBytes / 2,
};

// Entry classes (ClassifyEntry).
enum : int32_t {
    kEntryUnusable = 0x00, // both directory and label bits: never matched, never reused
    kEntryFile = 0x01,
    kEntryDirectory = 0x02,
    kEntryLabel = 0x04,
    kEntryRunStart = 0x08, // long-name slot holding the last part of a name
    kEntryRunSlot = 0x10,  // any other long-name slot
    kEntryDeleted = 0x20,
    kEntryEnd = 0x40,
};

// Working record of a name search.
struct FatSearchRecord {
    uint8_t entry[kDirEntrySize]; // the entry last read
    int32_t runStart;             // first long-name slot of the matching run, FatNone when none
    int32_t shortIndex;           // short entry found, FatNone when not found
    char16_t longName[256];       // the name found: long name, or the short name as text
    uint8_t checksum;             // checksum carried by the current run
};

// Reads a directory through a window of 128 entries (4096 bytes, 512-aligned), so that a scan
// costs one whole-sector transfer per window instead of one cached transfer per entry; the
// partition I/O still lays cached (possibly dirty) sectors over what it read.
enum : uint32_t { kDirWindowEntries = 128 };
struct FatDirReader {
    FatHandle* handle;
    uint32_t first; // index of the window's first entry
    uint32_t count; // entries held; 0 when empty
    alignas(512) uint8_t window[kDirWindowEntries * kDirEntrySize];
};

void InitDirReader(FatDirReader* reader, FatHandle* handle);
// Loads the window holding entry index and points *entry at it.
FatResult RefillDirReader(FatDirReader* reader, uint32_t index, const uint8_t** entry);
// Points *entry at entry index of the directory (valid until the next call).
inline FatResult ReadDirEntry(FatDirReader* reader, uint32_t index, const uint8_t** entry) {
    if (index - reader->first < reader->count) { // unsigned: also false below the window
        *entry = reader->window + (index - reader->first) * kDirEntrySize;
        return 0;
    }
    return RefillDirReader(reader, index, entry);
}
FatResult WriteDirEntry(FatHandle* handle, uint32_t index, const uint8_t* entry);
// Number of 32-byte slots in the directory's allocated area.
uint32_t DirectorySlots(const FatObject* directory);

int32_t ClassifyEntry(const uint8_t* entry);
FatResult SearchDirectory(FatHandle* handle, const char16_t* name, size_t length,
                          FatSearchRecord* record);
// FatYes when an entry of the directory answers to the name, FatNo when none does.
FatResult LookupName(FatHandle* handle, const char16_t* name, size_t length);
// The same for an 8-bit name (at most 15 bytes): widened for the long-name comparison, its bytes
// compared with the short names as they stand.
FatResult LookupNarrowName(FatHandle* handle, const char* name, size_t length);
FatResult FindFreeSlots(FatHandle* handle, uint32_t count, uint32_t* firstIndex);
FatResult ReserveSlots(FatHandle* handle, uint32_t count, uint32_t* firstIndex);
FatResult GrowDirectory(FatHandle* handle);
FatResult FillDirectoryArea(FatHandle* handle, uint32_t position, uint32_t length, uint8_t value);
// Creates a file (attributes without 0x10 and 0x08), directory (0x10, with a one-cluster chain)
// or volume label (0x08: name is ignored, label holds the 11 bytes) entry in the directory.
// Where an entry was created and what was written there, for an object made from it at once.
struct FatCreatedEntry {
    uint32_t firstSlot;           // its long-name run's first slot (the short entry's for a label)
    uint32_t shortIndex;          // its short entry
    uint8_t entry[kDirEntrySize]; // the short entry as written
};

FatResult CreateEntry(FatHandle* handle, const char16_t* name, size_t length, uint8_t attributes,
                      const uint8_t* label = nullptr,
                      const struct FatCreationScan* prepared = nullptr,
                      FatCreatedEntry* created = nullptr);

// What one pass over a directory learns before an entry is created in it: whether the name is
// present (LookupName), whether the first candidate short name is present (the first attempt of
// the tail choice), and the first run of free slots (FindFreeSlots). One pass gives the same
// answers as the three scans in turn, since nothing is written in between.
struct FatCreationScan {
    FatResult nameResult;  // FatYes, FatNo or an error
    uint32_t tail;         // tail of the candidate
    char candidate[13];    // the candidate short name text
    FatResult shortResult; // FatYes, FatNo or an error
    uint32_t slots;        // slots needed by the entry
    FatResult freeResult;  // 0 (freeIndex valid), FatErrPastDirEnd or an error
    uint32_t freeIndex;
};
FatResult ScanForCreation(FatHandle* handle, const char16_t* name, size_t length,
                          FatCreationScan* scan);
FatResult MarkEntriesDeleted(FatHandle* handle, int32_t firstSlot, int32_t shortIndex);
void EntryFromObject(const FatObject* object, uint8_t* entry);
FatResult ObjectFromEntry(FatObject* object, const uint8_t* entry);

// A short entry's fields as stored, decoded in one place (DecodeEntry): the object tree and the
// reader calls both take them from here.
struct FatEntryFields {
    uint8_t name[kShortNameLength];
    uint8_t extension[kShortExtensionLength];
    uint8_t attributes;
    uint8_t reserved; // the case flags
    uint16_t createTime;
    uint16_t createDate;
    uint16_t accessDate;
    uint16_t writeTime;
    uint16_t writeDate;
    // The high word belongs to FAT32 alone; FAT12/16 entries may carry anything there, and
    // every other reader ignores it.
    uint32_t firstCluster;
    uint32_t size;
};
void DecodeEntry(const FatVolume* volume, const uint8_t* entry, FatEntryFields* fields);
