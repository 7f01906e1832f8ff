// A folder filled to its last slot: 32767 names of the 8.3 form (two slots each) and its dot
// entries make the 65536 slots of the largest folder. The directory index covers all of them, so
// the last creation reads a few sectors of the disk, as an early one does, not the folder's
// 2 MiB; and one name more finds the folder full.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/ramdisk.h"
#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

std::u16string NameOf(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "f%07d.txt", i);
    return U16(text);
}

// Sectors the disk was asked to read while creating the name in A:\d.
uint32_t SectorsReadCreating(int i) {
    RamDisk& disk = RamDisk::Instance();
    disk.log.clear();
    disk.recording = true;
    EXPECT_EQ(FatCreateFile(u"A:\\d", NameOf(i).c_str()), 0) << i;
    disk.recording = false;
    uint32_t sectors = 0;
    for (const DriverCall& call : disk.log) {
        sectors += call.op == 'R' ? call.count : 0;
    }
    return sectors;
}

TEST(FullFolder, TheLastCreationReadsNoMoreThanAnEarlyOne) {
    // 512-byte clusters: the folder's 2 MiB are 4096 clusters, far more than the cache holds.
    MakeVolume(FatType32, kFat32.sectors);
    ASSERT_EQ(FatMakeDir(u"A:", u"d"), 0);
    constexpr int kNames = 32767;
    uint32_t early = 0;
    for (int i = 0; i < kNames - 1; ++i) {
        if (i == 100) {
            early = SectorsReadCreating(i);
            continue;
        }
        ASSERT_EQ(FatCreateFile(u"A:\\d", NameOf(i).c_str()), 0) << i;
    }
    const uint32_t last = SectorsReadCreating(kNames - 1);
    EXPECT_LE(last, early + 16) << "the last creation read " << last << " sectors";
    EXPECT_EQ(FatCreateFile(u"A:\\d", NameOf(kNames).c_str()), FatErrDirTooLarge);
    FinishVolume();
}

} // namespace
