// fatvol: boot sector, FSInfo and the FAT status entry.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatPartition;
struct FatVolume;

// Boot sector layout (Microsoft FAT specification, 512-byte sectors). Offsets in bytes.
enum BootSectorField : uint32_t {
    BsJump = 0,                // 3 bytes: EB 3C 90 (FAT12/16), EB 58 90 (FAT32)
    BsOemName = 3,             // 8 bytes
    BpbBytesPerSector = 11,    // 16-bit; always 512 here, never read
    BpbSectorsPerCluster = 13, // 8-bit power of two 1-128
    BpbReservedSectors = 14,   // 16-bit
    BpbFatCount = 16,          // 8-bit
    BpbRootEntries = 17,       // 16-bit; 0 on FAT32
    BpbTotalSectors16 = 19,    // 16-bit; 0 when the 32-bit field holds the total
    BpbMedia = 21,             // 8-bit
    BpbFatSize16 = 22,         // 16-bit; 0 on FAT32
    BpbSectorsPerTrack = 24,   // 16-bit
    BpbHeads = 26,             // 16-bit
    BpbHiddenSectors = 28,     // 32-bit
    BpbTotalSectors32 = 32,    // 32-bit
    // FAT12/FAT16 extension
    Bs16DriveNumber = 36,   // 8-bit
    Bs16BootSignature = 38, // 8-bit 0x29
    Bs16SerialNumber = 39,  // 32-bit
    Bs16Label = 43,         // 11 bytes
    Bs16FsType = 54,        // 8 bytes
    // FAT32 extension
    Bpb32FatSize = 36,      // 32-bit
    Bpb32ExtFlags = 40,     // 16-bit: bits 0-3 active FAT, bit 7 set = no mirroring
    Bpb32FsVersion = 42,    // 16-bit
    Bpb32RootCluster = 44,  // 32-bit
    Bpb32FsInfo = 48,       // 16-bit sector number
    Bpb32BackupBoot = 50,   // 16-bit sector number
    Bs32DriveNumber = 64,   // 8-bit
    Bs32BootSignature = 66, // 8-bit 0x29
    Bs32SerialNumber = 67,  // 32-bit
    Bs32Label = 71,         // 11 bytes
    Bs32FsType = 82,        // 8 bytes
    BsSignature = 510,      // 16-bit 0xAA55
};

enum : uint32_t {
    BootSignature = 0xAA55,
    ExtendedBootSignature = 0x29,
    LabelLength = 11,
    ExtFlagsActiveFatMask = 0x0F,
    ExtFlagsNoMirroring = 0x80,
};

// FSInfo sector (FAT32).
enum FsInfoField : uint32_t {
    FsiLeadSignature = 0,     // 32-bit 0x41615252
    FsiStructSignature = 484, // 32-bit 0x61417272
    FsiFreeCount = 488,       // 32-bit; 0xFFFFFFFF unknown
    FsiNextFree = 492,        // 32-bit; hint
    FsiTrailSignature = 508,  // 32-bit 0xAA550000
};

enum : uint32_t {
    FsInfoLeadSignature = 0x41615252,
    FsInfoStructSignature = 0x61417272,
    FsInfoTrailSignature = 0xAA550000,
    FsInfoUnknown = 0xFFFFFFFF,
};

// Cluster-count bounds that decide the FAT type (fat.h).
enum : uint32_t {
    Fat12MaxClusters = FatMaxClusters12,
    Fat16MaxClusters = FatMaxClusters16,
};

// Status flags in FAT entry 1 (FAT16: bits 15/14, FAT32: bits 31/30; FAT12 has none).
enum : uint32_t {
    Fat16CleanBit = 0x8000,
    Fat16NoHardErrorBit = 0x4000,
    Fat32CleanBit = 0x80000000,
    Fat32NoHardErrorBit = 0x40000000,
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
uint64_t FatBytesNeeded(uint32_t fatType, uint32_t clusters);
// First sector (relative) of FAT copy k, and of cluster n.
uint32_t FatCopySector(const FatVolume* volume, uint32_t copy);
uint64_t ClusterSector(const FatVolume* volume, uint32_t cluster);
