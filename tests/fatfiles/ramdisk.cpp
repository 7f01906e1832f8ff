/*
 * Backs the FAT library's driver slot 0 with a byte vector and takes the library through format
 * and mount on top of it. The transfer callbacks that Fill hands over work on the one g_disk, and
 * Create replaces it whole, which also clears the counters and armed faults. MakeVolume needs that
 * fresh disk first, then init, clock, driver, open, format and a reopen before the mount;
 * MountExisting starts at the init and takes g_disk as it stands. FinishVolume undoes either in
 * reverse.
 */
#include "ramdisk.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace ramdisk {
namespace {

Disk g_disk;

// The sum is widened to 64 bits first, so first + count cannot wrap; a transfer ending exactly at
// the last byte passes. A refusal stays recorded in outOfRange until the disk is replaced.
bool InRange(uint32_t first, uint32_t count) {
    const uint64_t end = (uint64_t(first) + count) * 512;
    if (end > g_disk.bytes.size()) {
        g_disk.outOfRange = true;
        return false;
    }
    return true;
}

FatResult Open(const void*) {
    return 0;
}
FatResult Close() {
    return 0;
}
FatResult Info(FatDiskInfo* info) {
    info->media = 0xF8;
    info->heads = 255;
    info->unused = 0;
    info->sectorsPerTrack = 63;
    info->bytesPerSector = 512;
    info->totalSectors = uint32_t(g_disk.bytes.size() / 512);
    return 0;
}
FatResult Read(uint32_t first, uint32_t count, void* buffer) {
    // The countdown drops once per call: 0 fails this read, 2 lets two through and fails the
    // third. Failing leaves -1, which disarms the fault.
    if (g_disk.failReadAt >= 0 && g_disk.failReadAt-- == 0) {
        return FatErrImageRead;
    }
    if (!InRange(first, count)) {
        return FatErrImageRead;
    }
    ++g_disk.reads;
    std::memcpy(buffer, g_disk.bytes.data() + uint64_t(first) * 512, size_t(count) * 512);
    return 0;
}
FatResult Write(uint32_t first, uint32_t count, const void* buffer) {
    if (g_disk.failWriteAt >= 0 && g_disk.failWriteAt-- == 0) {
        return FatErrImageWrite;
    }
    // The library writes only inside the partition; the table and the gap before it are ours.
    if (first < kPartitionStart) {
        g_disk.outOfRange = true;
        return FatErrImageWrite;
    }
    if (!InRange(first, count)) {
        return FatErrImageWrite;
    }
    ++g_disk.writes;
    std::memcpy(g_disk.bytes.data() + uint64_t(first) * 512, buffer, size_t(count) * 512);
    return 0;
}
FatResult Flush() {
    return 0;
}

// Bytes 8 and 12 of the first entry take start and length, little-endian. With 16064 sectors the
// length is 16000, 0x3E80, stored as 80 3E 00 00.
void WriteTable(uint32_t sectors) {
    uint8_t* entry = g_disk.bytes.data() + 446;
    entry[0] = 0x00;
    entry[4] = 12;
    const uint32_t start = kPartitionStart;
    const uint32_t count = sectors - kPartitionStart;
    for (int i = 0; i < 4; ++i) {
        entry[8 + i] = uint8_t(start >> (8 * i));
        entry[12 + i] = uint8_t(count >> (8 * i));
    }
    g_disk.bytes[510] = 0x55;
    g_disk.bytes[511] = 0xAA;
}

} // namespace

Disk& Current() {
    return g_disk;
}

void Create(uint32_t sectors) {
    g_disk = Disk();
    g_disk.bytes.assign(size_t(sectors) * 512, 0);
    WriteTable(sectors);
}

FatResult Fill(FatDriverOps* ops) {
    ops->Open = Open;
    ops->Close = Close;
    ops->GetDiskInfo = Info;
    ops->ReadSectors = Read;
    ops->WriteSectors = Write;
    ops->Flush = Flush;
    return 0;
}

std::vector<uint8_t> PartitionBytes() {
    return std::vector<uint8_t>(g_disk.bytes.begin() + kPartitionStart * 512, g_disk.bytes.end());
}

void SaveDisk(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(g_disk.bytes.data()),
              std::streamsize(g_disk.bytes.size()));
}

void LoadPartition(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> volume((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
    const uint32_t sectors = uint32_t(volume.size() / 512) + kPartitionStart;
    Create(sectors);
    std::memcpy(g_disk.bytes.data() + kPartitionStart * 512, volume.data(), volume.size());
}

} // namespace ramdisk

int FixedClock(FatClock* clock) {
    std::memset(clock, 0, sizeof *clock);
    // The year counts from 1900 and the month from 0, so 124 and 2 mean March 2024.
    clock->year = 124;
    clock->month = 2;
    clock->day = 15;
    clock->hour = 13;
    clock->minute = 45;
    clock->second = 30;
    return 0;
}

namespace {

// Uses EXPECT rather than ASSERT because ASSERT needs a function returning void.
int16_t OpenDisk() {
    int16_t partitions[12] = {};
    uint16_t count = 0;
    EXPECT_EQ(FatOpenDisk(0, "ram", partitions, 12, &count), 0);
    EXPECT_EQ(count, 1);
    return partitions[0];
}

} // namespace

void MakeVolume(uint32_t fatType, uint32_t sectors, uint32_t sectorsPerCluster) {
    ramdisk::Create(sectors);
    ASSERT_EQ(FatInit(0), 0);
    FatSetClockHook(FixedClock);
    ASSERT_EQ(FatRegisterDriver(0, ramdisk::Fill), 0);
    int16_t partition = OpenDisk();
    FatFormatParams params{fatType, sectorsPerCluster};
    ASSERT_EQ(FatFormat(partition, &params), 0);
    ASSERT_EQ(FatCloseDisk(0), 0);
    // The disk is opened again so that the mount uses a partition number obtained after
    // formatting.
    partition = OpenDisk();
    ASSERT_EQ(FatMountDrive(partition, u"A:"), 0);
}

void MountExisting() {
    ASSERT_EQ(FatInit(0), 0);
    FatSetClockHook(FixedClock);
    ASSERT_EQ(FatRegisterDriver(0, ramdisk::Fill), 0);
    const int16_t partition = OpenDisk();
    ASSERT_EQ(FatMountDrive(partition, u"A:"), 0);
}

void FinishVolume() {
    FatUnmountDrive(u"A:");
    FatCloseDisk(0);
    FatExit();
}
