// fatvol: long file names and short (8.3) names: validity rules, comparisons, checksums,
// generated short names with numeric tails, and the long-name slot runs on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"
#include "fatvol/layout.h"

struct FatDirReader;
struct FatHandle;

enum : uint32_t {
    kMaxLongNameLength = FatMaxNameLength,
    kShortNameTextRoom = FatShortNameRoom,
    kMaxShortNameTail = FatMaxShortNameTail,
    kMaxWideShortNameTail = FatMaxWideShortNameTail,
};

bool IsPathSeparator(char16_t unit);
// True when no unit is above 0xFF. Short names are 8-bit text: a unit above 0xFF has no byte of
// its own (its low byte stands for another character), so a name holding one neither is nor
// matches a short name.
bool NarrowsExactly(const char16_t* name, size_t length);

// The first rule of FatCheckLongName the name breaks, and where (*position); FatNameSound.
FatResult LongNameFault(const char16_t* name, size_t length, size_t* position);
// FatYes when LongNameFault finds nothing wrong.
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
