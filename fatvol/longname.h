// fatvol: long file names and short (8.3) names: validity rules, comparisons, checksums,
// generated short names with numeric tails, and the long-name slot runs on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

struct FatDirReader;
struct FatHandle;

// Long-name slot (a 32-byte directory entry whose attributes have 0x0F in their low 6 bits).
enum LongNameSlotField : uint32_t {
    kLfnOrdinal = 0,     // part number 1-20; 0x40 added on the slot holding the last part
    kLfnAttributes = 11, // 0x0F
    kLfnType = 12,       // 0
    kLfnChecksum = 13,   // checksum of the short name the run belongs to
    kLfnCluster = 26,    // 16-bit 0
};

enum : uint32_t {
    kLfnUnitsPerSlot = 13,
    kLfnLastPartFlag = 0x40,
    kLfnOrdinalMask = 0x1F,
    kMaxLongNameLength = 255,
    kShortNameTextRoom = 13, // "NNNNNNNN.EEE" and a terminator
    kMaxShortNameTail = 9999,
    kMaxRunParts = 20, // 20 * 13 = 260 units hold the longest name
};

// Byte offsets of the 13 name units inside a slot.
extern const uint8_t kLfnUnitOffsets[kLfnUnitsPerSlot];

bool IsPathSeparator(char16_t unit);
// True when no unit is above 0xFF. Short names are 8-bit text: a unit above 0xFF has no byte of
// its own (its low byte stands for another character), so a name holding one neither is nor
// matches a short name.
bool NarrowsExactly(const char16_t* name, size_t length);

// Also refuses the unit 0xFFFF: slots pad with it, so a name holding it would read back cut short.
FatResult IsValidLongName(const char16_t* name, size_t length);
FatResult IsValidPath(const char16_t* path, size_t length);
// 8-bit text to the 8 + 3 byte directory form (upper-cased); 0 or FatErrBadShortName.
FatResult ShortNameToField(const char* text, size_t length, uint8_t* name, uint8_t* extension);
FatResult IsValidShortName(const char16_t* name, size_t length);
// The entry's 8 + 3 bytes as terminated wide text ("NAME.EXT"); FatErrTooLong without room.
FatResult FieldToText(const uint8_t* entry, char16_t* buffer, size_t capacity);
uint8_t ShortNameChecksum(const uint8_t* name, const uint8_t* extension);
// FatYes when the entry is a file or directory whose short name is the searched name. A name
// holding a unit above 0xFF never matches (it is no short name).
FatResult MatchShortName(const uint8_t* entry, const char16_t* name, size_t length);
// Searched name equal to the collected one (ASCII case folded), and the collected one ends there.
bool CompareLongNames(const char16_t* collected, const char16_t* searched, size_t length);
// The same for a collected name known to be length units long, compared from the end: names in
// one folder (numbered records, dates) mostly differ there.
bool CompareEqualLengthNames(const char16_t* collected, const char16_t* searched, size_t length);
// The short name for a long name as 8-bit text: the name itself when it is a valid short name,
// else a generated base with "~tail" and the extension. FatErrTooLong when capacity < 13.
FatResult MakeShortName(char* text, size_t capacity, const char16_t* name, size_t length,
                        uint32_t tail);
// Reads the run that starts at slot start into buffer (terminated); *slots receives the run's
// length in slots. An empty run (start == FatNone) gives an empty name.
FatResult ReadNameRun(FatDirReader* reader, char16_t* buffer, size_t capacity, uint8_t* checksum,
                      int32_t start, uint32_t* slots, size_t* units = nullptr);
// The shape of the run starting at slot start: *whole when its slots carry the part numbers n,
// n-1, ..., 1 in order (only the first flagged as the last part), n at most kMaxRunParts, all
// with the first one's checksum; a run cut by the end of the directory is not whole. *parts and
// *checksum come from the first slot. Read errors other than the end of the directory are
// returned.
FatResult ReadRunShape(FatDirReader* reader, uint32_t start, uint32_t* parts, uint8_t* checksum,
                       bool* whole);
FatResult WriteNameRun(FatHandle* handle, const char16_t* name, size_t length, uint8_t checksum,
                       int32_t start);
