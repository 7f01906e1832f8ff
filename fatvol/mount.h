// fatvol: mounting and unmounting volumes.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatPartition;

// Lowest-numbered volume in use on the partition, or FatNone.
FatResult VolumeOfPartition(const FatPartition* partition);
FatResult Mount(FatPartition* partition);
// Always 0.
FatResult Unmount(int32_t volume);
