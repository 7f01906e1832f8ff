// fatvol: disks, partitions and the partition-table scan.
#pragma once

#include <cstdint>

#include "fatvol/fat.h"

struct FatDisk {
    int32_t slot;   // driver slot serving this disk
    int32_t cursor; // partition number where NextPartition resumes
};

struct FatPartition {
    uint32_t start; // first sector, absolute on the disk
    uint32_t count; // sectors in the partition
    FatDisk* disk;
    uint32_t diskNumber;
    uint8_t type; // partition type byte; 12 for a whole-disk partition
    // 1 while mounted read-only: every write to it is refused with FatErrWriteProtected.
    uint8_t readOnly;
    // Where it was found: the boot indicator and entry (0-3) of its table, or a whole disk.
    uint8_t boot;
    uint8_t entry;
    uint8_t wholeDisk;
};

// Partition type given to a partition that covers a whole disk without a partition table.
enum : uint8_t { kWholeDiskPartitionType = 12 };

int32_t DiskNumber(const FatDisk* disk);
int32_t PartitionNumber(const FatPartition* partition);
FatDisk* DiskAt(int32_t number);
FatPartition* PartitionAt(int32_t number);
// The driver of the disk a partition sits on.
const FatDriverOps& PartitionDriver(const FatPartition* partition);

// Scans the partition table at base sector of the disk and takes one partition record per entry
// (whole-disk partition when none); follows extended entries a few levels deep. Returns the
// number of partitions it leaves in the table.
int32_t ScanPartitionTable(int32_t slot, int32_t diskNumber, uint32_t baseSector);
// Next partition number in use belonging to disk from its cursor on, or FatNone.
FatResult NextPartition(FatDisk* disk);
// Lowest-numbered disk in use served by slot, or FatNone.
FatResult FindDisk(int32_t slot);
// Opens the disk record for an already opened slot and scans it. Returns the disk number or
// FatErrPoolFull.
FatResult OpenDiskRecord(int32_t slot);
// Tears down the disk in slot (unmounts, releases letters, frees records, Flush + Close). 0.
FatResult CloseDisk(int32_t slot);
