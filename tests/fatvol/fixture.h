// The FAT types every suite runs over, and checks by the outside tools on the RAM disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/ramdisk.h"
#include "fatvol/fat.h"
#include "support/oracle.h"
#include "testutil.h"

// The packer's layout on the RAM disk: a partition table in sector 0 and one partition of type 12
// from sector 64 to the end of the disk.
constexpr uint32_t kPartitionStart = 64;

// Sets up the library with the RAM disk in slot 0 and a fixed clock; formats the partition with
// the type (and cluster size, 0 = default) and mounts it as "A:". Asserts on failure. The disk
// refuses (and flags) writes before the partition.
void MakeVolume(uint32_t fatType, uint32_t sectors, uint32_t sectorsPerCluster = 0);
// Opens the disk and mounts the partition as "A:" without formatting.
void MountExisting();
// Unmounts "A:", closes the disk and ends the library.
void FinishVolume();
// A fixed clock: 2024-03-15 13:45:30.
int FixedClock(FatClock* clock);

// The partition's bytes; the whole disk written to a file; a volume image file placed at
// sector 64 of a fresh disk.
Bytes PartitionBytes();
void SaveDisk(const std::string& path);
void LoadPartition(const std::string& path);
inline uint8_t* VolumeBytes() {
    return RamDisk::Instance().Sector(kPartitionStart);
}

struct TypeCase {
    const char* label;
    uint32_t fatType;
    uint32_t sectors; // of the whole disk, partition table and 64-sector gap included
};

// FAT12 8 MB (4 KiB clusters), FAT16 16 MB (2 KiB clusters), FAT32 35 MB (512-byte clusters).
inline const TypeCase kFat12{"Fat12", FatType12, 16000 + 64};
inline const TypeCase kFat16{"Fat16", FatType16, 32768 + 64};
inline const TypeCase kFat32{"Fat32", FatType32, 70000 + 64};

inline std::string TypeLabel(const ::testing::TestParamInfo<TypeCase>& info) {
    return info.param.label;
}

// Saves the whole RAM disk (partition table, partition at sector 64) as an image file in dir and
// expects fsck.fat -n -V to find nothing at all; returns the image's path.
std::string SaveAndFsck(const oracle::TempDir& dir);
// The whole volume extracted with mcopy -s, or with 7zz x, as relative path -> bytes.
std::map<std::string, Bytes> ExtractWithMtools(const oracle::TempDir& dir,
                                               const std::string& image);
std::map<std::string, Bytes> ExtractWith7zip(const oracle::TempDir& dir, const std::string& image);
