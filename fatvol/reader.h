// fatvol: what a reader of a volume asks for: its geometry and its directories entry by entry.
#pragma once

#include "fatvol/fat.h"

struct FatHandle;
struct FatPartition;
struct FatVolume;

// Fills geometry from a parsed volume record and the partition's boot sector (and FSInfo
// sector). The free count and the root label are left for the caller.
FatResult FillGeometry(FatPartition* partition, const FatVolume* volume, FatGeometry* geometry);
// An entry's fields as FatDirEntry gives them (the long name and the run fields are left for
// the caller; cluster 0, no run).
void FillDirEntry(const FatVolume* volume, const uint8_t* entry, uint32_t index, FatDirEntry* out);
// The next file, directory or label entry at or after the handle's position (in bytes, a
// multiple of 32), with the long name of the sound run in front of it; moves the position past
// it. FatNone at the end of the directory.
FatResult ReadNextEntry(FatHandle* handle, FatDirEntry* entry);
// The kind (FatEntryFree ..) of a FAT entry value on the volume.
int32_t ClassifyFatValue(const FatVolume* volume, uint32_t value);
// Reads cluster's entry from FAT copy; the kind, or a negative code.
FatResult ReadEntryOfCopy(FatVolume* volume, uint32_t copy, uint32_t cluster, uint32_t* value);
// Walks the chain from first (loops found in a bounded number of steps).
FatResult WalkVolumeChain(FatVolume* volume, uint32_t first, FatChainInfo* info);
