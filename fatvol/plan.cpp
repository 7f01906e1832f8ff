// fatvol: planning without a volume: the slots a name takes, the clusters a folder of so many
// slots takes, and the numeric tails a folder's short names can take. The library's own
// creation and growth use the same rules (dirent.cpp, longname.h).
#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "fatvol/longname.h"

uint32_t FatPlanNameSlots(uint32_t nameUnits) {
    // A name of no units still gets its short entry and one long-name slot when created.
    return nameUnits == 0 ? 2 : (nameUnits - 1) / kLfnUnitsPerSlot + 2;
}

FatResult FatPlanFolderClusters(uint64_t slots, uint32_t bytesPerCluster, uint32_t* clusters) {
    if (clusters == nullptr) {
        return FatErrNullPointer;
    }
    *clusters = 0;
    if (bytesPerCluster < kSectorSize || (bytesPerCluster & (bytesPerCluster - 1)) != 0) {
        return FatErrBadClusterSize;
    }
    uint64_t count = 1;
    while (count * bytesPerCluster / kDirEntrySize < slots) {
        if (count * bytesPerCluster > kLargestFolderBytes / 2) {
            *clusters = uint32_t(count);
            return FatErrDirTooLarge;
        }
        count *= 2;
    }
    *clusters = uint32_t(count);
    return 0;
}

uint32_t FatPlanTailsOfLength(uint32_t digits, int32_t wideTails) {
    const uint32_t last = wideTails != 0 ? uint32_t(kMaxWideShortNameTail) : kMaxShortNameTail;
    uint64_t low = 0, high = 10; // the tails of `digits` digits are low .. high - 1
    for (uint32_t d = 1; d < digits; ++d) {
        low = high;
        high *= 10;
    }
    if (digits == 0 || low > last) {
        return 0;
    }
    return uint32_t((high - 1 < last ? high - 1 : last) - low + 1);
}
