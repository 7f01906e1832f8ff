// The library's planning calls against what it does: a folder filled name by name takes, after
// every creation, the clusters FatPlanFolderClusters gives for the slots FatPlanNameSlots counts;
// the limits of the largest folder and the tails of each length as published.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fatvol/layout.h"
#include "fixture.h"
#include "testutil.h"

namespace {

// Name number i, units UTF-16 units long ("n000017aaaa...").
std::u16string NameOf(int i, size_t units) {
    char text[16];
    std::snprintf(text, sizeof text, "n%06d", i);
    std::string name = text;
    name.resize(units, 'a');
    return U16(name);
}

uint32_t FreeClusters() {
    FatVolumeInfo info = {};
    EXPECT_EQ(FatGetVolumeInfo(u"A:", &info), 0);
    return info.freeClusters;
}

class PlannedFolder : public testing::TestWithParam<size_t> {};

// 512-byte clusters (16 slots each): 300 names cross several doublings of the folder.
TEST_P(PlannedFolder, TakesThePlannedClustersAfterEveryCreation) {
    const size_t units = GetParam();
    MakeVolume(FatType32, kFat32.sectors, 1);
    const uint32_t before = FreeClusters();
    ASSERT_EQ(FatMakeDir(u"A:", u"d"), 0);
    uint64_t slots = 2; // "." and ".."
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(FatCreateFile(u"A:\\d", NameOf(i, units).c_str()), 0) << i;
        slots += FatPlanNameSlots(uint32_t(units));
        uint32_t planned = 0;
        ASSERT_EQ(FatPlanFolderClusters(slots, 512, &planned), 0);
        ASSERT_EQ(before - FreeClusters(), planned) << "after " << i + 1 << " names";
    }
    FinishVolume();
}

// Names of one long-name slot and a short entry, up to those of 19 (the path "A:\d\" and the
// name keep to the library's 255 units).
INSTANTIATE_TEST_SUITE_P(NameLengths, PlannedFolder, testing::Values(8, 13, 14, 26, 27, 240),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return "Units" + std::to_string(info.param);
                         });

TEST(PlannedFolder, StopsAtTheLargestFolder) {
    uint32_t clusters = 0;
    EXPECT_EQ(FatPlanFolderClusters(kLargestFolderSlots, 512, &clusters), 0);
    EXPECT_EQ(clusters * 512u, uint32_t{kLargestFolderBytes});
    EXPECT_EQ(FatPlanFolderClusters(kLargestFolderSlots + 1, 512, &clusters), FatErrDirTooLarge);
    EXPECT_EQ(FatPlanFolderClusters(kLargestFolderSlots, 32768, &clusters), 0);
    EXPECT_EQ(clusters, 64u);
    EXPECT_EQ(FatPlanFolderClusters(1, 1000, &clusters), FatErrBadClusterSize);
    EXPECT_EQ(FatPlanFolderClusters(1, 512, nullptr), FatErrNullPointer);
}

TEST(PlannedTails, EachLengthAsTheLibraryGivesThem) {
    const uint32_t narrow[] = {0, 10, 90, 900, 9000, 0, 0, 0};
    const uint32_t wide[] = {0, 10, 90, 900, 9000, 90000, 900000, 0};
    for (uint32_t digits = 0; digits < 8; ++digits) {
        EXPECT_EQ(FatPlanTailsOfLength(digits, 0), narrow[digits]) << digits;
        EXPECT_EQ(FatPlanTailsOfLength(digits, 1), wide[digits]) << digits;
    }
    uint64_t all = 0;
    for (uint32_t digits = 1; digits <= 6; ++digits)
        all += FatPlanTailsOfLength(digits, 1);
    EXPECT_EQ(all, uint64_t{FatMaxWideShortNameTail} + 1) << "~0 to the last wide tail";
}

} // namespace
