// Packer: the image file's partition table, and formatting its one partition.
#include "packer/partition.h"

#include <cstddef>

#include "fatvol/fat.h"
#include "packer/imagedriver.h"
#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

constexpr uint32_t kSectorSize = 512;

// Partition table sector: one active entry of type 0x0C, cylinder-head-sector fields left zero.
constexpr std::size_t kEntry1Status = 446;      // 1 byte: 0x80 = active
constexpr std::size_t kEntry1Type = 450;        // 1 byte: partition type
constexpr std::size_t kEntry1FirstSector = 454; // 4 bytes LE: first sector of the partition
constexpr std::size_t kEntry1SectorCount = 458; // 4 bytes LE: sectors in the partition
constexpr std::size_t kSignatureOffset = 510;   // 2 bytes: 0x55 0xAA
constexpr uint8_t kActivePartition = 0x80;
constexpr uint8_t kPartitionTypeFat32Lba = 0x0C; // written whatever FAT type the volume has

void PutLittle32(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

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
    unsigned char sector[kSectorSize] = {};
    sector[kEntry1Status] = kActivePartition;
    sector[kEntry1Type] = kPartitionTypeFat32Lba;
    PutLittle32(sector + kEntry1FirstSector, firstSector);
    PutLittle32(sector + kEntry1SectorCount, partitionSectors);
    sector[kSignatureOffset] = 0x55;
    sector[kSignatureOffset + 1] = 0xAA;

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
