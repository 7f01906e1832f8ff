// The FAT types every suite runs over, and checks by the outside tools on the RAM disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "support/oracle.h"
#include "testutil.h"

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
