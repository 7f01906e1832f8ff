// Fuzz support: the sparse disk of a fuzz input and its driver.
#include "fuzz/sparse_disk.h"

#include <algorithm>
#include <cstring>

#include "fuzz/check.h"

namespace kt48fuzz {

namespace {

// Keeps a disk in memory as a map from sector number to 512 bytes and serves it to the FAT library
// through a table of driver functions. Load rebuilds the map from input bytes; MountSparseDisk
// registers the table and mounts the first partition, and the library's transfers then reach the
// one shared instance through DiskRead and DiskWrite. Load has to come before the mount, because
// the driver reports the size and contents it left. UnmountSparseDisk belongs after a mount that
// returned true; a failed one has already shut the library down.
constexpr size_t kHeaderBytes = 5;
constexpr size_t kChunkHeaderBytes = 6;
const char16_t kDrive[] = u"A:";

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

FatResult DiskOpen(const void*) {
    return FatOk;
}
FatResult DiskClose() {
    return FatOk;
}
FatResult DiskFlush() {
    return FatOk;
}

FatResult DiskInfo(FatDiskInfo* info) {
    *info = {0xF8, 255, 0, 63, kSectorBytes, SparseDisk::Instance().Sectors()};
    return FatOk;
}

bool InRange(uint32_t first, uint32_t count) {
    // Added in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
    return uint64_t(first) + count <= SparseDisk::Instance().Sectors();
}

FatResult DiskRead(uint32_t first, uint32_t count, void* buffer) {
    if (!InRange(first, count))
        return FatErrImageRead;
    for (uint32_t i = 0; i < count; ++i)
        SparseDisk::Instance().Read(first + i,
                                    static_cast<uint8_t*>(buffer) + size_t(i) * kSectorBytes);
    return FatOk;
}

FatResult DiskWrite(uint32_t first, uint32_t count, const void* buffer) {
    // Refused as a whole before Write is reached, so a transfer past the end leaves Written()
    // unchanged.
    if (!InRange(first, count))
        return FatErrImageWrite;
    for (uint32_t i = 0; i < count; ++i)
        SparseDisk::Instance().Write(first + i, static_cast<const uint8_t*>(buffer) +
                                                    size_t(i) * kSectorBytes);
    return FatOk;
}

} // namespace

SparseDisk& SparseDisk::Instance() {
    static SparseDisk disk;
    return disk;
}

size_t SparseDisk::Load(const uint8_t* data, size_t size) {
    // The instance outlives each input, so sectors of the previous one would show through without
    // this.
    stored_.clear();
    written_ = false;
    sectors_ = 0;
    if (size < kHeaderBytes)
        return size;
    sectors_ = std::min(Le32(data), kMaxSectors);
    const uint64_t diskBytes = uint64_t(sectors_) * kSectorBytes;
    size_t at = kHeaderBytes;
    // Stops early when no whole chunk header is left: with size 10 and at 5, nothing is placed and
    // 5 is returned.
    for (unsigned chunks = data[4]; chunks > 0 && at + kChunkHeaderBytes <= size; --chunks) {
        const uint64_t offset = Le32(data + at);
        // The loop condition keeps this subtraction from wrapping; a length of 300 with 40 bytes
        // left becomes 40.
        const size_t length =
            std::min<size_t>(data[at + 4] | data[at + 5] << 8, size - at - kChunkHeaderBytes);
        at += kChunkHeaderBytes;
        for (size_t i = 0; i < length && offset + i < diskBytes; ++i) {
            const uint64_t byte = offset + i;
            // Byte 1000 lands in sector 1 at 488. A new sector starts zeroed, and a later chunk
            // overwrites an earlier one where they overlap.
            auto& sector = stored_[uint32_t(byte / kSectorBytes)];
            sector[byte % kSectorBytes] = data[at + i];
        }
        // Skips the bytes dropped past the disk's end too, so the next chunk header is found.
        at += length;
    }
    return at;
}

void SparseDisk::Read(uint32_t sector, uint8_t* out) const {
    const auto it = stored_.find(sector);
    if (it == stored_.end())
        std::memset(out, 0, kSectorBytes);
    else
        std::memcpy(out, it->second.data(), kSectorBytes);
}

void SparseDisk::Write(uint32_t sector, const uint8_t* in) {
    written_ = true;
    // A sector absent from the map reads as zeros, so erasing it stores the same contents.
    if (std::all_of(in, in + kSectorBytes, [](uint8_t b) { return b == 0; })) {
        stored_.erase(sector);
        return;
    }
    std::memcpy(stored_[sector].data(), in, kSectorBytes);
}

FatResult SparseDiskFill(FatDriverOps* ops) {
    *ops = {DiskOpen, DiskClose, DiskInfo, DiskRead, DiskWrite, DiskFlush};
    return FatOk;
}

bool MountSparseDisk(bool readOnly) {
    FatInit(0);
    int16_t partitions[12] = {};
    uint16_t count = 0;
    if (FatRegisterDriver(0, SparseDiskFill) == FatOk &&
        FatOpenDisk(0, nullptr, partitions, 12, &count) == FatOk && count > 0) {
        // A reader lists a GPT's partitions and takes a boot sector without 55 AA; the
        // plug-in's mount takes neither.
        const uint32_t options =
            readOnly ? uint32_t(FatReadNoSignature | FatReadFat32RootEntries) : 0u;
        if (readOnly) {
            FatGptInfo gpt;
            const FatResult listed = FatReadGpt(0, &gpt, partitions, 12, &count);
            KT48_FUZZ_CHECK(listed == FatOk || listed == FatNone || listed < 0);
            KT48_FUZZ_CHECK(gpt.used <= gpt.entryCount || listed != FatOk);
        }
        FatGeometry geometry;
        const FatResult boot = FatReadBootSectorWith(partitions[0], options, &geometry);
        const FatResult mount = readOnly ? FatMountDriveReadOnlyWith(partitions[0], kDrive, options)
                                         : FatMountDrive(partitions[0], kDrive);
        // The boot sector the mount takes is the one FatReadBootSector calls sound.
        KT48_FUZZ_CHECK(boot == FatOk || mount != FatOk);
        // Tested again because FatReadGpt was also given count to fill.
        if (mount == FatOk && count > 0)
            return true;
    }
    FatCloseDisk(0);
    FatExit();
    return false;
}

void UnmountSparseDisk() {
    // Unmounting can still write sectors, so it precedes closing the disk.
    FatUnmountDrive(kDrive);
    FatCloseDisk(0);
    FatExit();
}

} // namespace kt48fuzz
