// Wide tails: 10001 names of one short-name base in one folder. Without them the last fails with
// FatErrNoShortName once ~0 to ~9999 are taken; with them it gets ~10000 (the tilde a place
// further left) and the next one ~10001, while the first 10000 get the bytes they get without.
// fsck.fat and mtools judge the volume.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

std::u16string NameOf(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "same base name %05d", i);
    return U16(text);
}

// Creates files 0 .. count - 1 in folder "f"; the result of the last creation.
FatResult Fill(int count) {
    FatResult result = 0;
    for (int i = 0; i < count && result >= 0; ++i) {
        result = FatCreateAndOpenFile(u"A:\\f", NameOf(i).c_str());
        if (result >= 0) {
            FatCloseFile(result);
        }
    }
    return result;
}

TEST(WideTails, GoOnWhereTheFourDigitTailsEnd) {
    MakeVolume(FatType16, kFat16.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "TAILS"), 0); // fsck.fat expects a label entry
    ASSERT_EQ(FatMakeDir(u"A:", u"f"), 0);
    ASSERT_GE(Fill(10000), 0);
    EXPECT_EQ(FatCreateAndOpenFile(u"A:\\f", NameOf(10000).c_str()), FatErrNoShortName);
    FinishVolume();
    const Bytes narrow = PartitionBytes();

    MakeVolume(FatType16, kFat16.sectors);
    ASSERT_EQ(FatSetWideTails(u"A:", 1), 0);
    ASSERT_EQ(FatSetLabel(u"A:", "TAILS"), 0);
    ASSERT_EQ(FatMakeDir(u"A:", u"f"), 0);
    ASSERT_GE(Fill(10000), 0);
    FinishVolume();
    EXPECT_TRUE(PartitionBytes() == narrow) << "the first 10000 names differ";

    MountExisting();
    ASSERT_EQ(FatSetWideTails(u"A:", 1), 0);
    for (int i = 10000; i < 10002; ++i) {
        const FatResult handle = FatCreateAndOpenFile(u"A:\\f", NameOf(i).c_str());
        ASSERT_GE(handle, 0) << i;
        FatCloseFile(handle);
    }
    for (const char16_t* shortName : {u"A:\\f\\SA~10000", u"A:\\f\\SA~10001", u"A:\\f\\SAME~999"}) {
        const FatResult handle = FatOpenFile(shortName);
        EXPECT_GE(handle, 0) << U8(shortName);
        FatCloseFile(handle);
    }
    FinishVolume();
    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    EXPECT_EQ(ExtractWithMtools(dir, image).size(), 10002u);
}

} // namespace
