// fatvol: the volume label, kept in the boot sector and as a root directory entry.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatVolume;

// Control characters and the characters reserved in names; FatSetLabel refuses a label holding
// one (and FatIsValidLabel tells a host so before it builds).
bool IsForbiddenLabelByte(uint8_t byte);

// Copies the volume's label into the boot sector (and the FAT32 backup) once it has changed.
FatResult WriteLabelToBootSector(FatVolume* volume);
// Bodies of FatGetLabel and FatSetLabel after their argument checks.
FatResult ReadLabel(int32_t volume, const char16_t* driveName, char* buffer);
FatResult StoreLabel(int32_t volume, const char16_t* driveName, const char* label);
