// Packer: the image file's partition table, and formatting its one partition.
#pragma once

#include <cstdint>

// The partition always starts at this sector; sector 0 holds the partition table.
constexpr uint32_t kPartitionFirstSector = 64;
// Partition numbers FatOpenDisk may list for one disk.
constexpr uint16_t kPartitionListSize = 12;

// Creates path empty (or truncates it). Returns 1, or 0 when it cannot be created.
int CreateImageFile(const char* path);
// Writes the partition table through the image driver, then formats the partition. Returns 0 or
// a negative code (FAT library, image driver, or -24966 when no partition is found).
int16_t PartitionAndFormat(const char* path, uint32_t firstSector, uint32_t partitionSectors,
                           uint32_t fatType, uint32_t sectorsPerCluster);
// Installs the clock hook and the image driver in disk slot 0.
void RegisterImageDriver();

// FAT type (FatType12/16/32) and sectors per cluster for an image of totalSectors (the sectors
// in front of the partition included), or as forced by the format code.
struct FormatChoice {
    uint32_t fatType;
    uint32_t sectorsPerCluster;
};
FormatChoice ChooseFormat(uint32_t totalSectors, uint32_t forcedFatType, uint32_t clusterSelector);
