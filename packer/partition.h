// Packer: the image file's partition table, and formatting its one partition.
#pragma once

#include <cstdint>

#include "packer/packing_rules.h"

using kt48::ChooseFormat;
using kt48::FormatChoice;
using kt48::kPartitionFirstSector;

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
