// Fuzz support: a bounded walk of the mounted volume "A:" through the FAT library's public calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "fuzz/check.h"

namespace kt48fuzz {

// Stops a damaged volume from costing more than a fuzz input may: folders that nest without end,
// share clusters, or chains far longer than the disk.
struct WalkLimits {
    int depth = 16;
    uint32_t folders = 256;    // folders opened
    uint32_t entries = 8192;   // directory entries read, over all folders
    uint64_t bytes = 8u << 20; // file bytes read, over all files
};

struct WalkResult {
    uint32_t folders = 0;
    uint32_t files = 0;
    uint32_t errors = 0; // calls that failed (a damaged volume may have many)
    uint64_t bytes = 0;
    // Paths found ("A:\dir\file"), the first kKeptPaths of each kind, for the write target.
    std::vector<std::u16string> folderPaths;
    std::vector<std::u16string> filePaths;
};
constexpr size_t kKeptPaths = 64;

// The label, the volume's figures, then every folder and every file, read to its end. Aborts when
// the library answers against its own contract (figures out of range, a read that reports more
// bytes than asked).
WalkResult WalkVolume(const WalkLimits& limits = WalkLimits());

} // namespace kt48fuzz
