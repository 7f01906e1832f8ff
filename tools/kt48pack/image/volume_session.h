// kt48pack: a FAT volume of an image file, read through the FAT library's reader calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "packer/packing_rules.h"
#include "tools/kt48pack/image/finding.h"
#include "tools/kt48pack/image/image_disk.h"

namespace kt48pack {

// Where a packing mode can put the image's own sector 0: right at the start of the file, or
// after the loader area of a mode that packs in front, in the order of the mode table.
std::vector<uint64_t> TableOffsets();
// The mode whose loader area ends at offset, or null.
const kt48::PackingMode* ModeInFrontAt(uint64_t offset);

// Where the volume was found and what its boot sector says.
struct ImageLayout {
    enum class Kind { Table, WholeVolume } kind = Kind::Table;
    uint64_t diskOffset = 0; // file offset of the image's sector 0 (after any loader area)
    std::vector<FatPartitionInfo> partitions; // as the library lists the table's partitions
    bool gpt = false;                         // they come from a GUID partition table
    int chosen = -1;                          // index into partitions of the mounted one
    uint64_t volumeOffset = 0;                // file offset of the volume's boot sector
    FatGeometry geometry{};
    // Loader area: in front of the image (diskOffset > 0) or between the table sector and
    // the partition (diskOffset 0).
    uint64_t loaderOffset = 0;
    uint64_t loaderSize = 0;
    uint64_t loaderUsed = 0; // up to and including its last non-zero byte
};

struct VolumeEntry {
    std::u16string name;   // long name, or the short name when there is no long name
    std::string shortName; // 8.3 form as text ("README.TXT"), bytes as stored
    uint8_t attributes = 0;
    uint32_t size = 0;
    uint32_t firstCluster = 0;
    uint16_t writeTime = 0; // FAT packed time and date
    uint16_t writeDate = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    bool IsFolder() const { return (attributes & kAttrDirectory) != 0; }
};

// Finds the volume of an image and mounts it read-only (FatInit .. FatExit); one session at a
// time.
class VolumeSession {
  public:
    VolumeSession() = default;
    ~VolumeSession();
    VolumeSession(const VolumeSession&) = delete;
    VolumeSession& operator=(const VolumeSession&) = delete;

    // Looks for the partition table at byte 0, 16 KiB and 8 KiB (a GPT behind a protective
    // entry included), then for a volume without a table, and mounts the first FAT volume
    // found; when none mounts, the first that other readers take (a boot sector without 55 AA).
    // What such a volume has that the plug-in's own would not (no signature, a table entry of
    // another type) goes to notes. false with a message naming the byte or field at fault.
    bool Open(ImageFile& file, ImageLayout& layout, std::string& error,
              std::vector<Finding>* notes = nullptr);

  private:
    // One attempt: the disk at offset, its partitions listed and the first FAT one mounted.
    bool TryDisk(ImageFile& file, uint64_t offset, bool hideTable, uint32_t options,
                 ImageLayout& layout, std::string& failure, bool& sawTable);
    void Close();

    std::unique_ptr<ImageDisk> disk_;
    bool initialised_ = false;
    bool diskOpen_ = false;
    bool mounted_ = false;
};

// An entry of a folder with the names a listing shows.
VolumeEntry FromDirEntry(const FatDirEntry& e);

std::string FatErrorText(FatResult code);
// "boot sector byte 16 (FAT count) is 0": the field a mount refused, with the value that stands
// there.
std::string BootFieldText(FatResult code, const FatGeometry& geometry);

} // namespace kt48pack
