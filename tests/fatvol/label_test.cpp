// Volume labels: the boot sector's copy and the root entry, checked by fsck.fat and mtools.
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "rawvolume.h"
#include "testutil.h"

namespace {

// Sets volume labels through the library on a new volume of each FAT type and checks where they
// end up. Each label is read back with FatGetLabel and from the raw boot sector, which has to be
// right while the volume is still mounted; the root's label entries are counted only after
// FinishVolume. The finished image then goes to fsck.
class LabelTest : public ::testing::TestWithParam<TypeCase> {};

// The field starts 28 bytes later on FAT32. The result is always 11 bytes with its padding, so
// expected values need their trailing blanks.
std::string BootLabel(int fatBits) {
    return std::string(reinterpret_cast<const char*>(VolumeBytes()) + (fatBits == 32 ? 71 : 43),
                       11);
}

int LabelEntries(const RawVolume& raw) {
    int count = 0;
    const Bytes root = raw.Directory(raw.RootCluster());
    for (size_t i = 0; i + 32 <= root.size() && root[i] != 0; i += 32) {
        // Long-name slots (attribute 0x0F) also have the volume bit 0x08 set, so without the
        // middle test each would count as a label: 0x0F & 0x18 is 0x08.
        count += root[i] != 0xE5 && (root[i + 11] & 0x3F) != 0x0F && (root[i + 11] & 0x18) == 0x08;
    }
    return count;
}

TEST_P(LabelTest, StoredInTheBootSectorAndTheRoot) {
    const TypeCase& type = GetParam();
    MakeVolume(type.fatType, type.sectors);
    char label[12];
    ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_STREQ(label, "");
    // Room for 11 bytes and the terminator is demanded even though the label is empty at this
    // point.
    EXPECT_EQ(FatGetLabel(u"A:", label, 11), FatErrTooLong);
    EXPECT_EQ(FatGetLastError(), FatErrTooLong);
    EXPECT_EQ(FatGetLabel(u"A:", nullptr, 12), FatErrNullPointer);
    EXPECT_EQ(FatGetLabel(u"B:", label, 12), FatNone);
    EXPECT_EQ(FatSetLabel(u"B:", "X"), FatNone);

    ASSERT_EQ(FatSetLabel(u"A:", "Fifteen chars 1"), 0);
    const int bits = RawVolume(PartitionBytes()).fatBits();
    EXPECT_EQ(BootLabel(bits), "Fifteen cha"); // current at once, case kept
    ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_STREQ(label, "Fifteen cha");
    ASSERT_EQ(FatSetLabel(u"A:", "abc"), 0);
    ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_STREQ(label, "abc        ");
    for (const char* bad : {"a*b", "a?", "x:y", "a\\b", "a/b", "a|b", "<>", "\"q\"", "tab\there"}) {
        EXPECT_EQ(FatSetLabel(u"A:", bad), FatErrBadName) << bad;
    }
    // A refused label must leave the one before it in place.
    ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
    EXPECT_STREQ(label, "abc        ");
    ASSERT_EQ(FatSetLabel(u"A:", "SHIPPED"), 0);
    FinishVolume();
    RawVolume raw(PartitionBytes());
    EXPECT_EQ(LabelEntries(raw), 1); // set three times, one entry
    EXPECT_EQ(BootLabel(bits), "SHIPPED    ");
    if (bits == 32) {
        // Bytes 50-51 hold the backup boot sector's number, low byte first. With 6 there, the
        // label is at 6 * 512 + 71 = 3143.
        const uint32_t backup = raw.bytes()[50] | raw.bytes()[51] << 8;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(VolumeBytes()) + backup * 512 + 71, 11),
                  "SHIPPED    ");
    }
    oracle::TempDir dir;
    SaveAndFsck(dir);
}

// An empty or all-blank label is no label: "NO NAME" in the boot sector and no root entry (a
// blank label entry is what fsck.fat reports as invalid).
TEST_P(LabelTest, EmptyOrBlankLabelMeansNoLabel) {
    const TypeCase& type = GetParam();
    for (const char* empty : {"", "   ", "           "}) {
        MakeVolume(type.fatType, type.sectors);
        ASSERT_EQ(FatSetLabel(u"A:", empty), 0);
        const int bits = RawVolume(PartitionBytes()).fatBits();
        EXPECT_EQ(BootLabel(bits), "NO NAME    ");
        // Filled beforehand, so an empty result can only come from the call.
        char label[12] = "x";
        ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
        EXPECT_STREQ(label, "");
        // A label set before is removed.
        ASSERT_EQ(FatSetLabel(u"A:", "BEFORE"), 0);
        ASSERT_EQ(FatSetLabel(u"A:", empty), 0);
        ASSERT_EQ(FatGetLabel(u"A:", label, sizeof label), 0);
        EXPECT_STREQ(label, "");
        ASSERT_EQ(PutFile(u"A:\\file.txt", Pattern(3, 3)), 0);
        FinishVolume();
        RawVolume raw(PartitionBytes());
        EXPECT_EQ(LabelEntries(raw), 0);
        EXPECT_EQ(BootLabel(bits), "NO NAME    ");
        oracle::TempDir dir;
        const std::string image = SaveAndFsck(dir);
        // The one file must come out alone, with nothing extracted for the label.
        EXPECT_EQ(ExtractWithMtools(dir, image).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, LabelTest, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

} // namespace
