// fatvol: packing the host clock into FAT time and date words.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

// FAT time word: hour << 11 | minute << 5 | second / 2. Date: (year - 1980) << 9 | month << 5 |
// day.
uint16_t PackFatTime(const FatClock& clock);
uint16_t PackFatDate(const FatClock& clock);

// The hook StampTime reads the clock through (null: none).
void SetClockHook(FatClockHook hook);

// Writes the time word then the date word into pair[0], pair[1] from the installed clock hook;
// without a hook writes 0, 0 and returns FatErrNoClock.
FatResult StampTime(uint16_t* pair);
