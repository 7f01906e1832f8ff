// fatvol: the eight driver slots and their failing defaults.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

// The eight driver slots. They hold the failing defaults from program start (constant
// initialisation), so a call before FatInit gets FatErrNoDriver instead of a null call.
extern FatDriverOps g_fatDrivers[FatDiskSlots];

// Fills every operation of ops with a default that ignores its arguments and returns
// FatErrNoDriver.
void SetFailingDriver(FatDriverOps* ops);
// Every slot back to the failing defaults (FatInit).
void DriverReset();
// The operations of slot 0-7 (caller checks the range).
const FatDriverOps& SlotDriver(int32_t slot);
