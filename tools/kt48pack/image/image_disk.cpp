// kt48pack: an image file as a read-only disk for the FAT library.
#include "tools/kt48pack/image/image_disk.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/kt48pack/text.h"

namespace kt48pack {

// length_ is set just once, here, and every later ReadAt and UsedLength measures the end of the
// file by it. On failure error_ names the path and length_ stays as it was.
bool ImageFile::Open(const std::string& path) {
    int64_t size = -1;
    if (!file_.Open(HostPath(std::filesystem::u8path(path)).c_str(), kt48::platform::OpenMode::Read,
                    size)) {
        error_ = "cannot open '" + path + "' for reading";
        return false;
    }
    // size starts at -1, so a length that was not obtained shows up as negative and must not reach
    // the unsigned cast.
    if (size < 0) {
        error_ = "cannot read the length of '" + path + "'";
        return false;
    }
    length_ = static_cast<uint64_t>(size);
    return true;
}

// With a length of 1000, a read of 512 bytes at 800 takes 200 from the file and fills the other
// 312 with zeros.
bool ImageFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t inFile = 0;
    // Beyond the end length_ - offset would wrap around, so inFile stays 0 and the whole buffer is
    // zeroed.
    if (offset < length_)
        inFile = static_cast<size_t>(std::min<uint64_t>(count, length_ - offset));
    for (size_t done = 0; done < inFile;) {
        const int64_t got = file_.ReadAt(out + done, inFile - done, offset + done);
        // A short read only continues the loop, but 0 counts as an error too: inFile lies within
        // the length taken at opening, and without progress the loop would not end.
        if (got <= 0) {
            error_ = "read error at byte " + std::to_string(offset + done);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    std::memset(out + inFile, 0, count - inFile);
    return true;
}

// Goes forward a block at a time and searches each block backwards, so a later block's hit
// replaces an earlier one. If the last non-zero byte is at 70000, the second block gives 65536 +
// 4465 = 70001. All zeros give 0.
uint64_t ImageFile::UsedLength(uint64_t offset, uint64_t count) {
    uint64_t used = 0;
    std::vector<uint8_t> block(65536);
    // Past the end of the file everything reads as zeros and cannot raise the result, so a huge
    // count costs no more than the file's length.
    for (uint64_t done = 0; done < count && offset + done < length_;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(block.size(), count - done));
        if (!ReadAt(offset + done, block.data(), piece))
            break;
        for (size_t i = piece; i > 0; --i) {
            if (block[i - 1] != 0) {
                used = done + i;
                break;
            }
        }
        done += piece;
    }
    return used;
}

ImageDisk* ImageDisk::current_ = nullptr;

ImageDisk::ImageDisk(ImageFile& file, uint64_t diskOffset, bool hideTable)
    : file_(file), diskOffset_(diskOffset), hideTable_(hideTable) {
    // The driver functions are static and reach the image through current_; the disk constructed
    // last is the one they serve.
    current_ = this;
}

ImageDisk::~ImageDisk() {
    // A disk constructed later may have taken over, and its pointer must survive this one's end.
    if (current_ == this)
        current_ = nullptr;
}

FatResult ImageDisk::Register() {
    return FatRegisterDriver(0, &ImageDisk::FillOps);
}

FatResult ImageDisk::FillOps(FatDriverOps* ops) {
    if (ops == nullptr)
        return FatErrNullPointer;
    ops->Open = &ImageDisk::Open;
    ops->Close = &ImageDisk::Close;
    ops->GetDiskInfo = &ImageDisk::GetDiskInfo;
    ops->ReadSectors = &ImageDisk::ReadSectors;
    ops->WriteSectors = &ImageDisk::WriteSectors;
    ops->Flush = &ImageDisk::Flush;
    return FatOk;
}

FatResult ImageDisk::Open(const void*) {
    return current_ ? FatOk : FatErrImageOpen;
}
FatResult ImageDisk::Close() {
    return FatOk;
}
FatResult ImageDisk::Flush() {
    return FatOk;
}

// The disk is as large as sector numbers reach: the file may end before its volume does
// (images are not pre-sized), and a volume without a table is as long as its boot sector says.
FatResult ImageDisk::GetDiskInfo(FatDiskInfo* info) {
    if (info == nullptr)
        return FatErrNullPointer;
    *info = FatDiskInfo{0xF8, 0, 0, 0, kSectorBytes, UINT32_MAX};
    return FatOk;
}

FatResult ImageDisk::ReadSectors(uint32_t first, uint32_t count, void* buffer) {
    if (current_ == nullptr || buffer == nullptr)
        return FatErrImageRead;
    auto* out = static_cast<uint8_t*>(buffer);
    // Widened before multiplying: sector 8388608 already lies 4 GiB in, beyond 32 bits.
    const uint64_t offset = current_->diskOffset_ + uint64_t(first) * kSectorBytes;
    if (!current_->file_.ReadAt(offset, out, size_t(count) * kSectorBytes))
        return FatErrImageRead;
    // Blanks the entries in the caller's buffer only, leaving the rest of the sector as stored.
    // Sector 0 can only be the first sector of a read, so testing first is enough.
    if (first == 0 && current_->hideTable_)
        std::memset(out + kPtFirstEntry, 0, kPtEntryCount * kPtEntrySize);
    return FatOk;
}

FatResult ImageDisk::WriteSectors(uint32_t, uint32_t, const void*) {
    return FatErrWriteProtected;
}

} // namespace kt48pack
