// Integration tests: checks of a built image file against what the build was asked to produce,
// by reading its bytes and by handing its partition to fsck.fat, mtools and 7-Zip.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kt48::test {

// What one volume must hold. Paths are relative, '/'-separated, in UTF-8 (the host's names).
struct ExpectedVolume {
    std::map<std::string, std::string> files; // path -> content
    std::set<std::string> folders;            // every folder, empty ones too
    std::string label;                        // as given to Configure (up to 11 bytes)
    uint32_t fatType = 0;                     // 12, 16 or 32
    uint32_t sectorsPerCluster = 0;
    bool mtoolsReadsNames = true; // false for names beyond the BMP, which mtools mangles
};

// How the image file is laid out around the volume.
struct ExpectedLayout {
    uint64_t imageSectors = 0; // N: sectors of the image (partition table, gap and partition)
    uint32_t loaderArea = 0;   // bytes in front of the image (0, 8192 or 16384)
    bool loaderInside = false; // loader at byte 512 of the image (packing mode 0)
    std::string loader;        // the loader program's bytes
};

// Checks sector 0, the loader placement, the boot sector's type, cluster size and label, then
// runs fsck.fat -n -V on a zero-padded copy of the partition (no finding allowed), reads the
// partition table and the volume with 7-Zip and the volume with mtools; both must extract
// exactly the expected tree. workDir
// receives the scratch files. Reports through GoogleTest assertions.
void CheckImage(const std::string& imagePath, const ExpectedLayout& layout,
                const ExpectedVolume& volume, const std::string& workDir);

std::string ReadBytes(const std::string& path);

} // namespace kt48::test
