/*
 * Builds the test volume in the shared RAM disk and moves its bytes to and from host files. A test
 * either formats a new volume with MakeVolume, or calls LoadPartition and then MountExisting; both
 * ways end with A: mounted and are closed by FinishVolume. The disk's bytes outlive FinishVolume,
 * so they can be examined or saved afterwards.
 */
#include "fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value;
// after a failure the caller still gets a number.
int16_t OpenDisk() {
    int16_t partitions[12] = {};
    uint16_t count = 0;
    EXPECT_EQ(FatOpenDisk(0, "ram", partitions, 12, &count), 0);
    EXPECT_EQ(count, 1);
    return partitions[0];
}

// A fresh disk with the packer's partition table.
void CreateDisk(uint32_t sectors) {
    RamDisk& disk = RamDisk::Instance();
    disk.Reset(sectors);
    disk.recording = false; // the large-directory tests make millions of calls
    WritePartitionTable(kPartitionStart, sectors - kPartitionStart, 12);
    disk.guardSectors = kPartitionStart;
}

} // namespace

int FixedClock(FatClock* clock) {
    std::memset(clock, 0, sizeof *clock);
    // Years count from 1900 and months from 0: 124 and 2 mean March 2024.
    clock->year = 124;
    clock->month = 2;
    clock->day = 15;
    clock->hour = 13;
    clock->minute = 45;
    clock->second = 30;
    return 0;
}

void MakeVolume(uint32_t fatType, uint32_t sectors, uint32_t sectorsPerCluster) {
    CreateDisk(sectors);
    ASSERT_EQ(FatInit(0), 0);
    FatSetClockHook(FixedClock);
    ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    int16_t partition = OpenDisk();
    FatFormatParams params{fatType, sectorsPerCluster};
    ASSERT_EQ(FatFormat(partition, &params), 0);
    // Reopening scans the disk again after the format, so the partition number is taken anew
    // before mounting.
    ASSERT_EQ(FatCloseDisk(0), 0);
    partition = OpenDisk();
    ASSERT_EQ(FatMountDrive(partition, u"A:"), 0);
}

void MountExisting() {
    ASSERT_EQ(FatInit(0), 0);
    FatSetClockHook(FixedClock);
    ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    const int16_t partition = OpenDisk();
    ASSERT_EQ(FatMountDrive(partition, u"A:"), 0);
}

void FinishVolume() {
    FatUnmountDrive(u"A:");
    FatCloseDisk(0);
    FatExit();
}

Bytes PartitionBytes() {
    const Bytes& data = RamDisk::Instance().data;
    return Bytes(data.begin() + kPartitionStart * 512, data.end());
}

void SaveDisk(const std::string& path) {
    const Bytes& data = RamDisk::Instance().data;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void LoadPartition(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes volume((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CreateDisk(uint32_t(volume.size() / 512) + kPartitionStart);
    // CreateDisk has to come first: it resets the disk whose memory this copy fills.
    std::memcpy(VolumeBytes(), volume.data(), volume.size());
}
