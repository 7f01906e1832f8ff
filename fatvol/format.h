// fatvol: formatting a partition as an empty FAT12, FAT16 or FAT32 volume.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatPartition;
struct FatVolume;

// Default sectors per cluster for a volume of size sectors: 0 when the size is not supported,
// FatErrBadFatType for an unknown type.
FatResult DefaultSectorsPerCluster(uint32_t fatType, uint32_t sectors);
FatResult FormatPartition(FatPartition* partition, FatFormatParams* params);
FatResult BuildBootSector(FatPartition* partition, const FatFormatParams* params, uint8_t* sector);
FatResult InitFats(FatVolume* volume);
FatResult WriteFatCopy(FatVolume* volume, uint32_t copy);
FatResult InitRootDirectory(FatVolume* volume);
FatResult WriteFreshFsInfo(FatVolume* volume);
