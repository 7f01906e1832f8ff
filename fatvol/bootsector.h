// fatvol: boot sector, FSInfo and the FAT status entry.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatPartition;
struct FatVolume;

// Boot sector layout (Microsoft FAT specification, 512-byte sectors). Offsets in bytes.
enum BootSectorField : uint32_t {
    kBsJump = 0,                // 3 bytes: EB 3C 90 (FAT12/16), EB 58 90 (FAT32)
    kBsOemName = 3,             // 8 bytes
    kBpbBytesPerSector = 11,    // 16-bit; always 512 here, never read
    kBpbSectorsPerCluster = 13, // 8-bit power of two 1-128
    kBpbReservedSectors = 14,   // 16-bit
    kBpbFatCount = 16,          // 8-bit
    kBpbRootEntries = 17,       // 16-bit; 0 on FAT32
    kBpbTotalSectors16 = 19,    // 16-bit; 0 when the 32-bit field holds the total
    kBpbMedia = 21,             // 8-bit
    kBpbFatSize16 = 22,         // 16-bit; 0 on FAT32
    kBpbSectorsPerTrack = 24,   // 16-bit
    kBpbHeads = 26,             // 16-bit
    kBpbHiddenSectors = 28,     // 32-bit
    kBpbTotalSectors32 = 32,    // 32-bit
    // FAT12/FAT16 extension
    kBs16DriveNumber = 36,   // 8-bit
    kBs16BootSignature = 38, // 8-bit 0x29
    kBs16SerialNumber = 39,  // 32-bit
    kBs16Label = 43,         // 11 bytes
    kBs16FsType = 54,        // 8 bytes
    // FAT32 extension
    kBpb32FatSize = 36,      // 32-bit
    kBpb32ExtFlags = 40,     // 16-bit: bits 0-3 active FAT, bit 7 set = no mirroring
    kBpb32FsVersion = 42,    // 16-bit
    kBpb32RootCluster = 44,  // 32-bit
    kBpb32FsInfo = 48,       // 16-bit sector number
    kBpb32BackupBoot = 50,   // 16-bit sector number
    kBs32DriveNumber = 64,   // 8-bit
    kBs32BootSignature = 66, // 8-bit 0x29
    kBs32SerialNumber = 67,  // 32-bit
    kBs32Label = 71,         // 11 bytes
    kBs32FsType = 82,        // 8 bytes
    kBsSignature = 510,      // 16-bit 0xAA55
};

enum : uint32_t {
    kBootSignature = 0xAA55,
    kExtendedBootSignature = 0x29,
    kLabelLength = 11,
    kExtFlagsActiveFatMask = 0x0F,
    kExtFlagsNoMirroring = 0x80,
};

// FSInfo sector (FAT32).
enum FsInfoField : uint32_t {
    kFsiLeadSignature = 0,     // 32-bit 0x41615252
    kFsiStructSignature = 484, // 32-bit 0x61417272
    kFsiFreeCount = 488,       // 32-bit; 0xFFFFFFFF unknown
    kFsiNextFree = 492,        // 32-bit; hint
    kFsiTrailSignature = 508,  // 32-bit 0xAA550000
};

enum : uint32_t {
    kFsInfoLeadSignature = 0x41615252,
    kFsInfoStructSignature = 0x61417272,
    kFsInfoTrailSignature = 0xAA550000,
    kFsInfoUnknown = 0xFFFFFFFF,
};

// Cluster-count bounds that decide the FAT type (fat.h).
enum : uint32_t {
    kFat12MaxClusters = FatMaxClusters12,
    kFat16MaxClusters = FatMaxClusters16,
};

// Status flags in FAT entry 1 (FAT16: bits 15/14, FAT32: bits 31/30; FAT12 has none).
enum : uint32_t {
    kFat16CleanBit = 0x8000,
    kFat16NoHardErrorBit = 0x4000,
    kFat32CleanBit = 0x80000000,
    kFat32NoHardErrorBit = 0x40000000,
};

// Sets partition and number, clears the entry operations, mirroring on.
void InitVolumeRecord(FatVolume* volume, FatPartition* partition);
// Reads sector 0 of the partition and parses it.
FatResult ReadBootSector(FatPartition* partition, FatVolume* volume);
// Fills the volume from a 512-byte boot sector: FatErrNoBootSignature (record unchanged),
// FatErrBadBootClusterSize, FatErrBadGeometry for fields that describe no sane volume, or 0.
FatResult ParseBootSector(const uint8_t* sector, FatVolume* volume);
FatResult LoadVolumeStatus(FatVolume* volume);
FatResult ReadFatStatus(FatVolume* volume);
FatResult WriteFatStatus(FatVolume* volume);
FatResult UpdateFsInfo(FatVolume* volume);

// Bytes of one FAT that hold a volume's entries 0 .. clusters + 1.
uint64_t TableBytesNeeded(uint32_t fatType, uint32_t clusters);
// First sector (relative) of FAT copy k, and of cluster n.
uint32_t TableCopySector(const FatVolume* volume, uint32_t copy);
uint64_t ClusterSector(const FatVolume* volume, uint32_t cluster);
