// Fuzz support: the disk image a fuzz input describes, served from memory to the FAT library.
//
// An input holds a disk in a sparse form, so that a FAT32 volume (at least 65,525 clusters, some
// 33 MB) fits in a few kilobytes and the fuzzer mutates the bytes that matter:
//   u32  disk size in sectors (little-endian; capped at kMaxSectors)
//   u8   number of chunks
//   per chunk: u32 byte offset, u16 length, then that many bytes placed at the offset
// Every byte no chunk sets reads as zero. Bytes after the last chunk are left to the target (the
// operations program of the write target). A short input simply ends the description early.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "fatvol/fat.h"

namespace kt48fuzz {

constexpr uint32_t kSectorBytes = 512;
// 2 GiB: room for any FAT type, while a boot sector's larger claims meet the disk's end.
constexpr uint32_t kMaxSectors = 1u << 22;

// Sectors are stored only while they hold a non-zero byte, so a FAT mirrored at unmount or a
// chain cleared on deletion costs no memory.
class SparseDisk {
  public:
    static SparseDisk& Instance();

    // Loads the disk an input describes; returns how many input bytes the description took.
    size_t Load(const uint8_t* data, size_t size);
    uint32_t Sectors() const { return sectors_; }
    void Read(uint32_t sector, uint8_t* out) const;
    void Write(uint32_t sector, const uint8_t* in);
    // Whether any write reached the disk since Load.
    bool Written() const { return written_; }

  private:
    uint32_t sectors_ = 0;
    bool written_ = false;
    std::unordered_map<uint32_t, std::array<uint8_t, kSectorBytes>> stored_;
};

// FatDriverFill serving SparseDisk::Instance(); transfers past the disk's end fail.
FatResult SparseDiskFill(FatDriverOps* ops);

// FatInit, the sparse disk registered in slot 0, FatOpenDisk, the first partition's boot sector
// read on its own (FatReadBootSector), then its mount as "A:" (read-only: FatMountDriveReadOnly).
// False (with everything shut down again) when any step fails.
bool MountSparseDisk(bool readOnly);
// FatUnmountDrive, FatCloseDisk, FatExit.
void UnmountSparseDisk();

} // namespace kt48fuzz
