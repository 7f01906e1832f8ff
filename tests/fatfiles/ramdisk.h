// A disk in memory for the FAT library's driver slot, with fault injection, and a fixture that
// builds the packer's layout on it: a partition table in sector 0 and one partition at sector 64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatvol/fat.h"

namespace ramdisk {

constexpr uint32_t kPartitionStart = 64;

struct Disk {
    std::vector<uint8_t> bytes;
    uint64_t reads = 0;
    uint64_t writes = 0;
    bool outOfRange = false;  // a transfer went past the disk's end
    int64_t failWriteAt = -1; // the n-th write (0-based) from now fails
    int64_t failReadAt = -1;
};

Disk& Current();
// A zeroed disk of sectors, with a partition table entry of type 12 from sector 64 to the end.
void Create(uint32_t sectors);
FatResult Fill(FatDriverOps* ops);

// The bytes of the partition (from sector 64).
std::vector<uint8_t> PartitionBytes();
// Writes the whole disk to a file.
void SaveDisk(const std::string& path);
// Replaces the disk with a volume image file (placed at sector 64).
void LoadPartition(const std::string& path);

} // namespace ramdisk

// Sets up the library with the RAM disk in slot 0 and a fixed clock; formats the partition with
// the type (and cluster size, 0 = default) and mounts it as "A:". Asserts on failure.
void MakeVolume(uint32_t fatType, uint32_t sectors, uint32_t sectorsPerCluster = 0);
// Opens the disk and mounts the partition as "A:" without formatting.
void MountExisting();
// Unmounts "A:", closes the disk and ends the library.
void FinishVolume();

// A fixed clock: 2024-03-15 13:45:30.
int FixedClock(FatClock* clock);
