// kt48pack: an image file as a read-only disk for the FAT library.
//
// The image is never written or extended: bytes past the end of the file read as zeros, and
// every write the library tries is refused (volumes are mounted read-only, so none is tried).
// Nothing is kept per sector, so reading costs the same memory whatever the image claims.
#pragma once

#include <cstdint>
#include <string>

#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "platform/platform.h"

namespace kt48pack {

constexpr uint32_t kSectorBytes = kSectorSize;

class ImageFile {
  public:
    // Opens path for reading; false with a message in error() when it cannot.
    bool Open(const std::string& path);
    uint64_t length() const { return length_; }
    const std::string& error() const { return error_; }
    // Reads count bytes from offset; bytes past the end of the file are zeros.
    bool ReadAt(uint64_t offset, void* buffer, size_t count);
    // Offset of the last non-zero byte in [offset, offset + count) plus 1, relative to offset.
    uint64_t UsedLength(uint64_t offset, uint64_t count);

  private:
    kt48::platform::File file_; // read only; every read at an offset, no position kept
    uint64_t length_ = 0;
    std::string error_;
};

// The disk the FAT library sees in slot 0: sector s of the image at file offset diskOffset +
// s * 512. With hideTable, sector 0's partition entries read as empty until ShowTable, so that
// the library's scan takes the disk as one volume without a table; the boot sector is then read
// as stored (its backup is compared with every byte). One disk at a time (driver calls carry no
// context).
class ImageDisk {
  public:
    ImageDisk(ImageFile& file, uint64_t diskOffset, bool hideTable);
    ~ImageDisk();
    ImageDisk(const ImageDisk&) = delete;
    ImageDisk& operator=(const ImageDisk&) = delete;

    // Registers the driver in slot 0 (after FatInit).
    static FatResult Register();
    // Sector 0 reads as stored from now on (the partition scan is over).
    void ShowTable() { hideTable_ = false; }

  private:
    static FatResult FillOps(FatDriverOps* ops);
    static FatResult Open(const void* parameter);
    static FatResult Close();
    static FatResult GetDiskInfo(FatDiskInfo* info);
    static FatResult ReadSectors(uint32_t first, uint32_t count, void* buffer);
    static FatResult WriteSectors(uint32_t first, uint32_t count, const void* buffer);
    static FatResult Flush();

    ImageFile& file_;
    uint64_t diskOffset_;
    bool hideTable_;
    static ImageDisk* current_;
};

} // namespace kt48pack
