// fatvol: object pools over the fixed record tables.
//
// Each table has an ordinary part, handed out to normal work, and a small reserved part at the
// end that only the library's own short-lived internal work asks for, so that it still finds an
// entry when callers have filled the ordinary part. A full ordinary part gives FatErrPoolFull.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

enum FatPoolId : int32_t {
    kPoolDisks = 0,      // FatDisk
    kPoolPartitions = 1, // FatPartition
    kPoolVolumes = 2,    // FatVolume
    kPoolObjects = 3,    // FatObject
    kPoolHandles = 4,    // FatHandle
    kPoolCount = 5,
};

// Table sizes and the first reserved entry of each.
enum : int32_t {
    kDiskTableSize = 8,
    kDiskOrdinary = 7, // at most 7 disks open
    kPartitionTableSize = 12,
    kPartitionOrdinary = 11, // at most 11 partitions over all open disks
    kVolumeTableSize = 8,
    kVolumeOrdinary = 7, // at most 7 mounted volumes
    kObjectTableSize = 64,
    kObjectOrdinary = 63,
    kHandleTableSize = 256,
    kHandleOrdinary = 254, // handles 254 and 255 serve the library's own directory work
};
static_assert(FatMaxFileDepth == kObjectOrdinary - 2, "an open file, the root, its folders");

// Empties every pool: all entries free, free counts = ordinary sizes.
void PoolReset();
// Lowest free entry of the ordinary part (reserved == 0) or of the reserved part.
FatResult AllocEntry(int32_t pool, int32_t reserved);
// 0 when number is within the table and in use, else FatErrBadNumber.
FatResult CheckEntry(int32_t pool, int32_t number);
// Out-of-range numbers are ignored. Always 0.
FatResult FreeEntry(int32_t pool, int32_t number);
// FatYes while the ordinary part has a free entry, else FatNo.
FatResult HasFreeEntry(int32_t pool);
