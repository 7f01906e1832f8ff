// fatvol: mounting and unmounting volumes.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatPartition;
struct FatVolume;

// Lowest-numbered volume in use on the partition, or FatNone.
FatResult VolumeOfPartition(const FatPartition* partition);
// readOnly = 1 mounts without writing anything and refuses every later write to the partition
// (FatErrWriteProtected) until the unmount, which writes nothing either.
// options (FatReadLenient..., read-only mounts only) take what the plug-in's mount refuses.
FatResult Mount(FatPartition* partition, int32_t readOnly, uint32_t options = 0);
// FatErrBootRootCluster when a FAT32 root folder starts outside the data clusters.
FatResult CheckRootCluster(const FatVolume* volume);
// Always 0.
FatResult Unmount(int32_t volume);
