// Mounting and unmounting: the clean-shutdown bit, FAT mirroring, drive names.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

// Bit of FAT entry 1 that says "unmounted in order" (none on FAT12).
uint32_t CleanBit(int fatBits) {
    // FAT12 has no case of its own and would get the last mask, so callers test for it first.
    return fatBits == 16 ? 0x8000 : 0x80000000;
}

class MountTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MountTest, CleanBitClearWhileMountedAndRestoredAtUnmount) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    FinishVolume();
    const int bits = RawVolume(PartitionBytes()).fatBits();
    // Parses the disk bytes anew on each call, so it shows what is stored now, even while the
    // volume is mounted.
    auto entry1 = [&] { return RawVolume(PartitionBytes()).FatEntry(1); };
    // The value after an orderly unmount, which the next mount and unmount must bring back in
    // full.
    const uint32_t formatted = entry1();

    MountExisting();
    // The answer is the state found at the mount, not the bit on disk, which on FAT16 and FAT32 is
    // already clear by now.
    EXPECT_EQ(FatIsVolumeClean(u"A:"), FatYes);
    if (bits == 12) {
        EXPECT_EQ(entry1(), formatted); // FAT12 keeps no status bits
    } else {
        EXPECT_EQ(entry1() & CleanBit(bits), 0u);
    }
    FinishVolume();
    EXPECT_EQ(entry1(), formatted);

    if (bits != 12) {
        // A volume found not clean stays not clean.
        RawVolume raw(PartitionBytes());
        // The first FAT follows the reserved sectors, and the last term leads to the highest byte
        // of entry 1. On FAT16 with one reserved sector that is 512 + 2 + 1 = 515.
        const uint64_t at = uint64_t(raw.reserved()) * 512 + (bits == 16 ? 2 * 1 + 1 : 4 * 1 + 3);
        VolumeBytes()[at] &= 0x7F;
        MountExisting();
        EXPECT_EQ(FatIsVolumeClean(u"A:"), FatNo);
        FinishVolume();
        // An orderly unmount must not set the bit here, or it would hide that an earlier session
        // ended badly.
        EXPECT_EQ(entry1() & CleanBit(bits), 0u);
    }
}

TEST_P(MountTest, FatCopiesAreMirroredAtUnmountUnlessSwitchedOff) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    EXPECT_EQ(FatGetMirroring(u"A:"), 1);
    ASSERT_EQ(PutFile(u"A:\\one.bin", Pattern(5000, 1)), 0);
    FinishVolume();
    {
        RawVolume raw(PartitionBytes());
        ASSERT_EQ(raw.fatCount(), 2u);
        EXPECT_TRUE(raw.FatRegion(0) == raw.FatRegion(1));
    }
    // Holds the clusters of one.bin only. With mirroring off, those of two.bin must not reach this
    // copy.
    const Bytes secondBefore = RawVolume(PartitionBytes()).FatRegion(1);
    MountExisting();
    EXPECT_EQ(FatSetMirroring(u"A:", 0), 0);
    EXPECT_EQ(FatGetMirroring(u"A:"), 0);
    ASSERT_EQ(PutFile(u"A:\\two.bin", Pattern(5000, 2)), 0);
    FinishVolume();
    RawVolume raw(PartitionBytes());
    EXPECT_TRUE(raw.FatRegion(1) == secondBefore);
    // The first copy has to differ, or the unchanged second one would prove nothing.
    EXPECT_FALSE(raw.FatRegion(0) == secondBefore);
    EXPECT_EQ(FatSetMirroring(u"A:", 7), FatNone); // not mounted any more
}

TEST_P(MountTest, DriveNamesAndMountStates) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    // Partition 0 already has the letter A: from MakeVolume.
    EXPECT_EQ(FatMountDrive(0, u"B:"), FatErrHasLetter);
    EXPECT_EQ(FatMountDrive(5, u"B:"), FatErrBadNumber);
    EXPECT_EQ(FatGetLastError(), FatErrBadNumber);
    EXPECT_EQ(FatIsVolumeClean(u"a:"), FatYes);
    // The call takes a bare drive name in either case; with a backslash it names no drive.
    EXPECT_EQ(FatIsVolumeClean(u"A:\\"), FatNone);
    EXPECT_EQ(FatIsVolumeClean(u"B:"), FatNone);
    EXPECT_EQ(FatIsVolumeClean(nullptr), FatErrNullPointer);
    EXPECT_EQ(FatGetMirroring(nullptr), FatErrNullPointer);
    EXPECT_EQ(FatUnmountDrive(nullptr), FatErrNullPointer);
    FatVolumeInfo info{};
    EXPECT_EQ(FatGetVolumeInfo(u"A:", nullptr), FatErrNullPointer);
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    EXPECT_EQ(info.fatType, type.fatType);
    EXPECT_EQ(info.bytesPerSector, 512u);
    EXPECT_GT(info.freeClusters, 0u);
    // The count is made once after the mount; later calls read nothing.
    const uint32_t reads = RamDisk::Instance().reads;
    ASSERT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    EXPECT_EQ(RamDisk::Instance().reads, reads);
    EXPECT_LE(info.freeClusters, info.clusterCount);
    // Opened only to have a handle in use when the drive is unmounted.
    const FatResult handle = FatOpenFile(u"A:");
    ASSERT_GE(handle, 0);
    EXPECT_EQ(FatUnmountDrive(u"A:"), 0);
    EXPECT_EQ(FatCloseFile(handle), FatErrBadNumber); // the unmount closed it
    EXPECT_EQ(FatUnmountDrive(u"A:"), FatNone);
    // Calls that take a path report the missing mount as an error, while those that ask about a
    // drive answer FatNone.
    EXPECT_EQ(FatOpenFile(u"A:\\x"), FatErrNotMounted);
    EXPECT_EQ(FatCreateFile(u"A:", u"x"), FatErrNotMounted);
    // The letter stays with the partition until the disk is closed.
    EXPECT_EQ(FatMountDrive(0, u"C:"), FatErrHasLetter);
    // The drive is already unmounted, so the test closes the disk and the library itself instead
    // of calling FinishVolume.
    FatCloseDisk(0);
    FatExit();
}

INSTANTIATE_TEST_SUITE_P(Types, MountTest, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

TEST(Mount, BadNamesAndAFailedMountReleaseTheLetter) {
    MakeVolume(FatType16, kFat16.sectors);
    FinishVolume();
    // The disk is opened by hand here, without a mount, so that each mount below can be tried and
    // fail on its own.
    ASSERT_EQ(FatInit(0), 0);
    ASSERT_EQ(FatRegisterDriver(0, RamDiskFill), 0);
    int16_t partitions[12];
    uint16_t count = 0;
    ASSERT_EQ(FatOpenDisk(0, "ram", partitions, 12, &count), 0);
    // A drive name is one letter and a colon: these lack the colon, have a letter too many, start
    // with a digit or are reversed.
    for (const char16_t* bad : {u"A", u"AB:", u"1:", u"AA", u":A"}) {
        EXPECT_EQ(FatMountDrive(partitions[0], bad), FatErrBadDriveName);
    }
    EXPECT_EQ(FatMountDrive(partitions[0], nullptr), FatErrNullPointer);
    // A boot sector without its signature: the mount fails and the letter is free again.
    VolumeBytes()[510] = 0;
    EXPECT_EQ(FatMountDrive(partitions[0], u"A:"), FatErrNoBootSignature);
    // Only the first of the two signature bytes was wiped, so putting it back makes the boot
    // sector valid again.
    VolumeBytes()[510] = 0x55;
    // Succeeds only if none of the failed mounts kept the partition or the letter; otherwise the
    // answer would be an error such as FatErrHasLetter.
    EXPECT_EQ(FatMountDrive(partitions[0], u"A:"), 0);
    FinishVolume();
}

} // namespace
