// fatvol: directory entries: layout, classes, name search, free slots, growth, creation and
// deletion of entries, and the conversion between an entry and its object.
//
// All directory traffic goes through a handle on the directory's object; entry i is the 32 bytes
// at byte position i * 32 of the directory. A transfer past the directory's allocated area fails
// with FatErrPastDirEnd, which the scans take as the end of the area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

struct FatHandle;
struct FatObject;

// Short directory entry (32 bytes, little-endian). Offsets in bytes.
enum DirEntryField : uint32_t {
    DeName = 0,          // 8 bytes, blank-padded upper-case; a leading 0xE5 is stored as 0x05
    DeExtension = 8,     // 3 bytes, blank-padded upper-case
    DeAttributes = 11,   // 8-bit
    DeReserved = 12,     // 8-bit; 0 at creation, then written back as read
    DeCreateTenths = 13, // 8-bit; always 0 here
    DeCreateTime = 14,   // 16-bit FAT time
    DeCreateDate = 16,   // 16-bit FAT date
    DeAccessDate = 18,   // 16-bit FAT date
    DeClusterHigh = 20,  // 16-bit, high half of the first cluster
    DeWriteTime = 22,    // 16-bit
    DeWriteDate = 24,    // 16-bit
    DeClusterLow = 26,   // 16-bit, low half of the first cluster
    DeSize = 28,         // 32-bit; 0 for directories and labels
};

enum : uint32_t {
    DirEntrySize = 32,
    ShortNameLength = 8,
    ShortExtensionLength = 3,
    // A directory that is already larger than this may not grow (it would reach 4 MiB).
    DirectoryGrowthLimit = 0x100000,
};

enum : uint8_t {
    AttrReadOnly = 0x01,
    AttrVolumeLabel = 0x08,
    AttrDirectory = 0x10,
    AttrLongName = 0x0F,     // read-only | hidden | system | volume label
    AttrLongNameMask = 0x3F, // the two top bits are not part of the long-name test
    EntryEndMark = 0x00,     // first name byte: free, and no used entry follows
    EntryDeletedMark = 0xE5, // first name byte of a deleted entry
    EntryE5Escape = 0x05,    // stored in place of a leading 0xE5 name byte
};

// Entry classes (ClassifyEntry).
enum : int32_t {
    EntryUnusable = 0x00, // both directory and label bits: never matched, never reused
    EntryFile = 0x01,
    EntryDirectory = 0x02,
    EntryLabel = 0x04,
    EntryRunStart = 0x08, // long-name slot holding the last part of a name
    EntryRunSlot = 0x10,  // any other long-name slot
    EntryDeleted = 0x20,
    EntryEnd = 0x40,
};

// Working record of a name search.
struct FatSearchRecord {
    uint8_t entry[DirEntrySize]; // the entry last read
    int32_t runStart;            // first long-name slot of the matching run, FatNone when none
    int32_t shortIndex;          // short entry found, FatNone when not found
    char16_t longName[256];      // the name found: long name, or the short name as text
    uint8_t checksum;            // checksum carried by the current run
};

// Reads a directory through a window of 128 entries (4096 bytes, 512-aligned), so that a scan
// costs one whole-sector transfer per window instead of one cached transfer per entry; the
// partition I/O still lays cached (possibly dirty) sectors over what it read.
enum : uint32_t { DirWindowEntries = 128 };
struct FatDirReader {
    FatHandle* handle;
    uint32_t first; // index of the window's first entry
    uint32_t count; // entries held; 0 when empty
    alignas(512) uint8_t window[DirWindowEntries * DirEntrySize];
};

void InitDirReader(FatDirReader* reader, FatHandle* handle);
// Loads the window holding entry index and points *entry at it.
FatResult RefillDirReader(FatDirReader* reader, uint32_t index, const uint8_t** entry);
// Points *entry at entry index of the directory (valid until the next call).
inline FatResult ReadDirEntry(FatDirReader* reader, uint32_t index, const uint8_t** entry) {
    if (index - reader->first < reader->count) { // unsigned: also false below the window
        *entry = reader->window + (index - reader->first) * DirEntrySize;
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
FatResult CreateEntry(FatHandle* handle, const char16_t* name, size_t length, uint8_t attributes,
                      const uint8_t* label = nullptr,
                      const struct FatCreationScan* prepared = nullptr);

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
