// fatvol: what a reader of a volume asks for: its geometry and its directories entry by entry.
#pragma once

#include "fatvol/fat.h"

struct FatHandle;
struct FatPartition;
struct FatVolume;

// Fills geometry from a parsed volume record and the partition's boot sector (and FSInfo
// sector). The free count and the root label are left for the caller.
FatResult FillGeometry(FatPartition* partition, const FatVolume* volume, FatGeometry* geometry);
// The next file, directory or label entry at or after the handle's position (in bytes, a
// multiple of 32), with the long name of the sound run in front of it; moves the position past
// it. FatNone at the end of the directory.
FatResult ReadNextEntry(FatHandle* handle, FatDirEntry* entry);
