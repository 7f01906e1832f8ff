// Packer: copying host files and folders into the volume mounted as "A:".
#pragma once

#include <cstdint>

class I_CUStringList;

// Room of the narrow and wide path buffers, terminator included (so at most 259 characters).
constexpr int kVolumePathRoom = 260;

// Makes sure folder (a canonical folder text, or null for the root) exists in the volume, then
// copies each host file of list into it under the host file's own name. An empty list still
// creates its folder when createEmpty is 1. Returns 1, or 0 at the first failure.
int CopyListToVolume(I_CUStringList* list, const char* folder, int createEmpty);

// Creates every missing folder of the canonical folder text below drive, from the top down;
// existing folders are left alone. Returns 1 or 0.
int MakeVolumeFolders(const char* drive, const char* folder);

// Copies one host file to volumePath, replacing a volume file of that name. Returns 0, or a
// negative code: a FAT library code passed on, FatNone when the host file cannot be opened (also
// a folder), -24966 when it cannot be positioned or measured, or is 4 GiB or longer (FAT cannot
// hold it), -25073 when a block was not written whole or the host file changed length while it
// was copied.
int16_t CopyFileToVolume(const char16_t* hostPath, const char16_t* volumePath);

// Splits path at its last slash or backslash into folderOut (what comes before it) and nameOut
// (what follows); both hold kVolumePathRoom units. Returns 1, or 0 when path holds no separator
// (the outputs are then left untouched).
int SplitWidePath(const char16_t* path, char16_t* folderOut, char16_t* nameOut);
