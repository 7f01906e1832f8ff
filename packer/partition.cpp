// Packer: the image file's partition table, and formatting its one partition.
#include "packer/partition.h"

#include <cstdint>

#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "packer/imagedriver.h"
#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

// The partition written for the image: the first entry, active, of a type that says FAT32
// whatever FAT type the volume has; the cylinder-head-sector fields stay zero.
constexpr uint32_t kImageEntry = kPtFirstEntry;

} // namespace

void RegisterImageDriver() {
    if (FatSetClockHook(ImageClockHook) == 0) {
        FatRegisterDriver(0, ImageDriverFill);
    }
}

int CreateImageFile(const char* path) {
    platform::File file;
    return file.Open(path, platform::OpenMode::CreateAlways) ? 1 : 0;
}

int16_t PartitionAndFormat(const char* path, uint32_t firstSector, uint32_t partitionSectors,
                           uint32_t fatType, uint32_t sectorsPerCluster) {
    uint8_t sector[kSectorSize] = {};
    sector[kImageEntry + kPteBootIndicator] = kPteActive;
    sector[kImageEntry + kPteType] = kPartitionTypeFat32Lba;
    WriteLe32(sector + kImageEntry + kPteFirstSector, firstSector);
    WriteLe32(sector + kImageEntry + kPteSectorCount, partitionSectors);
    WriteLe16(sector + kPtSignature, kBootSignature);

    // The partition table goes straight through the driver: the library has no disk open yet.
    FatResult result = ImageDriverOpen(path);
    if (result == 0) {
        result = ImageDriverWriteSectors(0, 1, sector);
        const FatResult closed = ImageDriverClose(); // the sector reaches the file here
        if (result == 0) {
            result = closed;
        }
    }
    if (result == 0) {
        int16_t partitions[kPartitionListSize] = {};
        uint16_t count = 0;
        result = FatOpenDisk(0, path, partitions, kPartitionListSize, &count);
        if (result == 0) {
            if (count == 0) {
                result = FatErrRootNotAtTwo;
            } else {
                FatFormatParams params = {fatType, sectorsPerCluster & 0xFF};
                result = FatFormat(partitions[0], &params);
            }
        }
    }
    FatCloseDisk(0);
    return static_cast<int16_t>(result);
}
