// fatvol: file handles and file I/O.
#include "fatvol/handle.h"

#include "fatvol/bootsector.h"
#include "fatvol/cache.h"
#include "fatvol/chain.h"
#include "fatvol/dirindex.h"
#include "fatvol/layout.h"
#include "fatvol/object.h"
#include "fatvol/pool.h"
#include "fatvol/timestamp.h"
#include "fatvol/volume.h"

namespace {

constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull; // sizes and positions are 32-bit

void ResetHandle(FatHandle* handle) {
    handle->objectNumber = FatNone;
    handle->object = nullptr;
    handle->next = nullptr;
    handle->position = 0;
    handle->cachedOrdinal = -1;
    handle->cachedCluster = -1;
}

// Bytes from the handle's position up to end (at most) that lie in one piece on the disk: the
// rest of the position's cluster, and every following cluster of the chain that is the next
// one on the disk. PositionToOffset must have found the position's cluster; the handle's
// cached cluster moves along the run, so that the next lookup starts where this one ended. A
// FAT entry that cannot be read ends the run; the next lookup reports it.
uint32_t ContiguousBytes(FatHandle* handle, uint64_t end) {
    const FatObject* object = handle->object;
    FatVolume* volume = object->volume;
    const uint64_t position = handle->position;
    if (IsFixedRoot(object) == FatYes) {
        return uint32_t(end - position);
    }
    const uint64_t clusterBytes = volume->bytesPerCluster;
    uint64_t runEnd = (position | (clusterBytes - 1)) + 1; // end of the position's cluster
    while (runEnd < end) {
        const uint32_t cluster = uint32_t(handle->cachedCluster);
        uint32_t next = 0;
        if (ReadFatEntry(volume, cluster, &next) != 0 || next != cluster + 1 ||
            !IsValidCluster(volume, next)) {
            break;
        }
        handle->cachedOrdinal += 1;
        handle->cachedCluster = int32_t(next);
        runEnd += clusterBytes;
    }
    return uint32_t((runEnd < end ? runEnd : end) - position);
}

// The part of [position, end) inside the position's cluster: what one lookup covers.
uint32_t ClusterPiece(const FatHandle* handle, uint64_t end) {
    const uint64_t clusterBytes = handle->object->volume->bytesPerCluster;
    const uint64_t clusterEnd = (uint64_t(handle->position) | (clusterBytes - 1)) + 1;
    return uint32_t((clusterEnd < end ? clusterEnd : end) - handle->position);
}

} // namespace

bool IsRegularFile(const FatObject* object) {
    return object->parent != nullptr && (object->attributes & kAttrDirectory) == 0;
}

FatResult OpenHandle(FatObject* object, int32_t reserved) {
    const FatResult number = AllocEntry(kPoolHandles, reserved);
    if (number < 0) {
        return number;
    }
    FatHandle* handle = HandleAt(number);
    ResetHandle(handle);
    AttachHandle(object, handle);
    return number;
}

FatResult CloseFileHandle(FatHandle* handle) {
    HandleClosing(handle);
    const int32_t number = HandleNumber(handle);
    DetachHandle(handle);
    FreeEntry(kPoolHandles, number);
    return 0;
}

FatResult PositionToOffset(FatHandle* handle, uint64_t* offset) {
    FatObject* object = handle->object;
    FatVolume* volume = object->volume;
    if (IsFixedRoot(object) == FatYes) {
        *offset = uint64_t(handle->position) + uint64_t(volume->firstRootDirSector) * kSectorSize;
        return 0;
    }
    const uint32_t ordinal = handle->position >> volume->bytesPerClusterShift;
    FatChain& chain = object->chain;
    uint32_t cluster = 0;
    if (handle->cachedOrdinal >= 0 && uint32_t(handle->cachedOrdinal) == ordinal) {
        cluster = uint32_t(handle->cachedCluster);
    } else {
        // The walk starts at the nearest known cluster at or before the position: the chain's
        // first, the handle's own, or the one the chain's last walk found.
        uint32_t at = 0;
        cluster = chain.first;
        const int32_t cached = handle->cachedCluster;
        if (handle->cachedOrdinal != -1 && cached != 0 && cached != 1 && cached != -1 &&
            ordinal >= uint32_t(handle->cachedOrdinal)) {
            at = uint32_t(handle->cachedOrdinal);
            cluster = uint32_t(cached);
        }
        if (chain.hintCluster != 0 && ordinal >= chain.hintOrdinal && chain.hintOrdinal > at) {
            at = chain.hintOrdinal;
            cluster = chain.hintCluster;
        }
        if (!IsValidCluster(volume, cluster)) {
            return FatErrBrokenChain;
        }
        // No chain is longer than the volume's cluster count; a longer walk means a loop.
        if (ordinal - at > volume->clusterCount) {
            return FatErrBrokenChain;
        }
        while (at < ordinal) {
            if (!IsValidCluster(volume, cluster)) {
                return FatErrBrokenChain;
            }
            uint32_t next = 0;
            const FatResult result = ReadFatEntry(volume, cluster, &next);
            if (result != 0) {
                return result;
            }
            cluster = next;
            ++at;
        }
        // The walk may end on an end-of-chain value when the chain is shorter than the position
        // (a size larger than its clusters): never turn that into a sector number.
        if (!IsValidCluster(volume, cluster)) {
            return FatErrBrokenChain;
        }
        handle->cachedOrdinal = int32_t(ordinal);
        handle->cachedCluster = int32_t(cluster);
        chain.hintOrdinal = ordinal;
        chain.hintCluster = cluster;
    }
    *offset = uint64_t(ClusterSector(volume, cluster)) * kSectorSize +
              (handle->position & (volume->bytesPerCluster - 1));
    return 0;
}

FatResult HandleIo(FatHandle* handle, void* buffer, uint32_t length, uint32_t* done,
                   int32_t write) {
    if (done != nullptr) {
        *done = 0;
    }
    if (length == 0) {
        return 0;
    }
    FatObject* object = handle->object;
    FatVolume* volume = object->volume;
    const uint32_t shift = volume->bytesPerClusterShift;
    const uint32_t clusterBytes = volume->bytesPerCluster;
    const uint64_t position = handle->position;
    const bool regular = IsRegularFile(object);
    if (!regular && write != 0) {
        DirIndexTouched(object); // a write the directory index does not follow drops it
    }
    if (!regular) {
        uint64_t capacity = 0;
        GetAllocatedSize(object, &capacity);
        if (position + length > capacity) {
            return FatErrPastDirEnd;
        }
    } else if (write == 0) {
        if (object->size < position) {
            return FatErrPastFileEnd;
        }
        if (position + length > object->size) {
            length = uint32_t(object->size - position);
        }
    } else {
        const uint64_t end = position + length;
        if (end > kMaxFileSize) {
            return FatErrTooLong;
        }
        const uint64_t needed = (end + clusterBytes - 1) >> shift;
        if (needed > object->chain.count) {
            const FatResult result = ResizeChain(object, uint32_t(needed), uint32_t(end));
            if (result != 0) {
                return result;
            }
        }
    }
    if (length == 0) {
        return 0;
    }
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    const uint64_t end = position + length;
    uint32_t moved = 0;
    while (handle->position < end) {
        // One transfer per run of clusters that follow each other on the disk: whole clusters
        // of file data reach the driver in one call instead of one per cluster.
        uint64_t offset = 0;
        uint32_t piece = ClusterPiece(handle, end); // counted as handled when the lookup fails
        FatResult result = PositionToOffset(handle, &offset);
        if (result == 0) {
            piece = ContiguousBytes(handle, end);
            result = PartitionIo(volume->partition, offset, piece, bytes + moved, kWeightData,
                                 write == 0 ? 1 : 0);
        }
        handle->position += piece;
        if (write != 0 && regular) {
            if (handle->position > object->size) {
                object->size = handle->position;
                object->dirty = 1;
            }
            uint16_t stamp[2];
            if (StampTime(stamp) == 0) {
                object->dirty = 1;
            }
            object->accessTime = stamp[0];
            object->accessDate = stamp[1];
        }
        moved += piece;
        if (done != nullptr) {
            *done = moved;
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

FatResult ResizeToPosition(FatHandle* handle) {
    FatObject* object = handle->object;
    // Directories change size only by growing through their entries.
    if (!IsRegularFile(object)) {
        return FatErrNotAFile;
    }
    if (handle->position == object->size) {
        return 0;
    }
    const FatVolume* volume = object->volume;
    const uint64_t clusters =
        (uint64_t(handle->position) + volume->bytesPerCluster - 1) >> volume->bytesPerClusterShift;
    return ResizeChain(object, uint32_t(clusters), handle->position);
}
