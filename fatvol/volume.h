// fatvol: the in-memory record of a mounted (or formatting) volume.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatPartition;
struct FatVolume;

// The FAT entry operations of one FAT type (chain.cpp holds the three tables). A cluster is
// valid only when it lies in the volume: 2 <= v <= cluster count + 1 and below the type's
// reserved range; so a chain never leads outside the FAT or the data area.
struct FatEntryOps {
    bool (*isValidCluster)(const FatVolume* volume, uint32_t value);
    bool (*isEndOfChain)(uint32_t value);
    bool (*isBadCluster)(uint32_t value);
    bool (*isFree)(uint32_t value);
    FatResult (*readEntry)(FatVolume* volume, uint32_t n, uint32_t* value);
    FatResult (*writeEntry)(FatVolume* volume, uint32_t n, uint32_t value);
};

struct FatVolume {
    FatPartition* partition; // all sectors go through it
    int32_t partitionNumber;
    uint32_t fatType; // FatType12/16/32
    uint32_t sectorsPerCluster;
    uint32_t sectorsPerClusterShift;
    uint32_t bytesPerCluster;
    uint32_t bytesPerClusterShift;
    uint32_t reservedSectors;
    uint32_t fatCount;
    uint32_t rootEntryCount;
    uint32_t totalSectors;
    uint32_t fatSize; // sectors of one FAT copy
    uint32_t activeFat;
    int32_t mirroring;
    int32_t closeKeepsCache;   // 1: closing a handle writes its entry, not the cache (a build's)
    int32_t wideTails;         // 1: tails go on past FatMaxShortNameTail (FatSetWideTails)
    uint32_t rootCluster;      // FAT32
    uint32_t fsInfoSector;     // FAT32
    uint32_t backupBootSector; // FAT32
    uint8_t label[11];         // blank-padded, no terminator
    uint32_t media;
    int32_t labelChanged;
    uint32_t rootDirSectors;
    uint32_t firstRootDirSector; // first sector after the FATs
    uint32_t dataSectors;
    uint32_t clusterCount; // valid clusters are 2 .. clusterCount + 1
    uint32_t firstDataSector;
    int32_t cleanAtMount;
    int32_t cleanToWrite;
    int32_t noHardError;
    int32_t freeClusters;  // -1 = unknown
    int32_t lastAllocated; // next-free hint; -1 = none
    int32_t fatModified;
    const FatEntryOps* entryOps; // null until the boot sector is parsed
};

int32_t VolumeNumber(const FatVolume* volume);
FatVolume* VolumeAt(int32_t number);
