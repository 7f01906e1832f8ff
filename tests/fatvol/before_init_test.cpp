// Calls made before FatInit, in a program of their own: no test here may start the library.
// The driver slots hold the failing defaults from program start, so every call fails with a
// result code instead of calling through a null slot.
#include <gtest/gtest.h>

#include "fatvol/fat.h"

namespace {

TEST(BeforeInit, PublicFunctionsAnswerWithCodes) {
    int16_t partitions[4];
    uint16_t count = 7;
    EXPECT_EQ(FatOpenDisk(0, "ram", partitions, 4, &count), FatErrNoDriver);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(FatOpenDisk(7, nullptr, partitions, 4, &count), FatErrNoDriver);
    EXPECT_EQ(FatCloseDisk(0), 0); // no disk open in the slot: nothing to close
    FatFormatParams params = {};
    EXPECT_LT(FatFormat(0, &params), 0);
    EXPECT_LT(FatMountDrive(0, u"A:"), 0);
    EXPECT_LT(FatUnmountDrive(u"A:"), 0);
    EXPECT_LT(FatOpenFile(u"A:\\x.txt"), 0);
    EXPECT_LT(FatCreateFile(u"A:\\", u"x.txt"), 0);
    EXPECT_LT(FatMakeDir(u"A:\\", u"d"), 0);
    EXPECT_LT(FatDeleteFile(u"A:\\x.txt"), 0);
    FatVolumeInfo info = {};
    EXPECT_LT(FatGetVolumeInfo(u"A:", &info), 0);
    char label[12];
    EXPECT_LT(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_LT(FatSetLabel(u"A:", "X"), 0);
    uint8_t buffer[16];
    uint32_t done = 0;
    EXPECT_LT(FatReadFile(0, buffer, sizeof buffer, &done), 0);
    EXPECT_LT(FatWriteFile(0, buffer, sizeof buffer, &done), 0);
    EXPECT_LT(FatCloseFile(0), 0);
}

} // namespace
