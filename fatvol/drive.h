// fatvol: the drive letter map A-Z and drive-name resolution.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fatvol/fat.h"

enum : int32_t { kDriveLetterCount = 26 };

void LettersReset();
// FatErrHasLetter, FatErrBadDriveName or FatErrLetterTaken; 0 when assigned.
FatResult AssignLetter(int32_t partition, const char16_t* name);
void ReleaseLetters(int32_t partition);
// Partition number of an exact two-unit drive name ("A:", either case), or FatNone.
FatResult LetterPartition(const char16_t* name, size_t length);
// Number of the volume mounted under the drive name, or FatNone.
FatResult ResolveDrive(const char16_t* name, size_t length);
