// fatvol: boot sector, FSInfo and the FAT status entry.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"
#include "fatvol/layout.h"

struct FatPartition;
struct FatVolume;

// Cluster-count bounds that decide the FAT type (fat.h).
enum : uint32_t {
    kFat12MaxClusters = FatMaxClusters12,
    kFat16MaxClusters = FatMaxClusters16,
};

// Status flags in FAT entry 1 (FAT16: bits 15/14, FAT32: bits 31/30; FAT12 has none).
enum : uint32_t {
    kFat16CleanBit = 0x8000,
    kFat16NoHardErrorBit = 0x4000,
    kFat32CleanBit = 0x80000000,
    kFat32NoHardErrorBit = 0x40000000,
};

// The extended boot record: at byte 36 on FAT12/16, at byte 64 on FAT32.
struct FatBootExtension {
    uint32_t bootSignature; // kExtendedBootSignature when serial and label are there
    uint32_t serial;
    uint8_t label[kLabelLength];
};

// A boot sector's fields as stored, decoded in one place (DecodeBootSector): the volume record
// and a reader's geometry both take them from here. Both extensions are decoded; the FAT type,
// known only once the fields are checked, says which one the volume has.
struct FatBootFields {
    uint32_t signature;
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    uint32_t reservedSectors;
    uint32_t fatCount;
    uint32_t rootEntries;
    uint32_t totalSectors; // the 16-bit field, or the 32-bit one when it is 0
    uint32_t media;
    uint32_t fatSize; // the 16-bit field, or FAT32's 32-bit one when it is 0
    // FAT32 only
    uint32_t extFlags;
    uint32_t rootCluster;
    uint32_t fsInfoSector;
    uint32_t backupBootSector;
    uint8_t oemName[kOemNameLength];
    FatBootExtension extension16;
    FatBootExtension extension32;
};

void DecodeBootSector(const uint8_t* sector, FatBootFields* fields);
// The extension a volume of fatType has.
const FatBootExtension& BootExtension(const FatBootFields& fields, uint32_t fatType);

// Sets partition and number, clears the entry operations, mirroring on.
void InitVolumeRecord(FatVolume* volume, FatPartition* partition);
// Reads sector 0 of the partition and parses it.
FatResult ReadBootSector(FatPartition* partition, FatVolume* volume, uint32_t options = 0);
// Fills the volume from a 512-byte boot sector: FatErrNoBootSignature (record unchanged),
// FatErrBadBootClusterSize, FatErrBadGeometry for fields that describe no sane volume, or 0.
// options: FatReadLenient... of the reader calls (0 for the mount of the plug-in and the format).
FatResult ParseBootSector(const uint8_t* sector, FatVolume* volume, uint32_t options = 0);
FatResult LoadVolumeStatus(FatVolume* volume);
FatResult ReadFatStatus(FatVolume* volume);
FatResult WriteFatStatus(FatVolume* volume);
FatResult UpdateFsInfo(FatVolume* volume);

// Bytes of one FAT that hold a volume's entries 0 .. clusters + 1.
uint64_t TableBytesNeeded(uint32_t fatType, uint32_t clusters);
// First sector (relative) of FAT copy k, and of cluster n.
uint32_t TableCopySector(const FatVolume* volume, uint32_t copy);
uint64_t ClusterSector(const FatVolume* volume, uint32_t cluster);
