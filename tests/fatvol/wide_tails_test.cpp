// Wide tails: 10001 names of one short-name base in one folder. Without them the last fails with
// FatErrNoShortName once ~0 to ~9999 are taken; with them it gets ~10000 (the tilde a place
// further left) and the next one ~10001, while the first 10000 get the bytes they get without.
// fsck.fat and mtools judge the volume. Names of several bases past 10000 tails: the counter
// still wraps to 0 after a free ~9999, so a volume with wide tails holds the narrow one's bytes.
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

// 10002 names of three bases, taken in turn: the folder's tail counter passes ~9999 while no
// base has used up its tails, so it wraps to 0 and every name gets the tail it gets without wide
// tails (a counter that went on would give "OT~10000.DAT" where "OTHERB~0.DAT" is free).
TEST(WideTails, WrapAfterAFreeLastTailLikeNarrowTails) {
    const char* const bases[] = {"same base name %05d", "other base %05d.dat",
                                 "third one %05d.txt"};
    const auto fill = [&](bool wide) {
        MakeVolume(FatType16, kFat16.sectors);
        ASSERT_EQ(FatSetWideTails(u"A:", wide ? 1 : 0), 0);
        ASSERT_EQ(FatSetLabel(u"A:", "TAILS"), 0);
        ASSERT_EQ(FatMakeDir(u"A:", u"f"), 0);
        for (int i = 0; i < 10002; ++i) {
            char text[40];
            std::snprintf(text, sizeof text, bases[i % 3], i);
            const FatResult handle = FatCreateAndOpenFile(u"A:\\f", U16(text).c_str());
            ASSERT_GE(handle, 0) << text;
            FatCloseFile(handle);
        }
    };
    fill(false);
    FinishVolume();
    const Bytes narrow = PartitionBytes();

    fill(true);
    // Names 10000 and 10001 take tails 0 and 1 again, free in their bases.
    for (const char16_t* shortName : {u"A:\\f\\OTHERB~0.DAT", u"A:\\f\\THIRDO~1.TXT"}) {
        const FatResult handle = FatOpenFile(shortName);
        EXPECT_GE(handle, 0) << U8(shortName);
        FatCloseFile(handle);
    }
    FinishVolume();
    EXPECT_TRUE(PartitionBytes() == narrow) << "wide tails changed names that narrow ones give";
    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    EXPECT_EQ(ExtractWithMtools(dir, image).size(), 10002u);
}

} // namespace
