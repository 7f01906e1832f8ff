// A tree written through the Fat functions, checked by fsck.fat, mtools and 7-Zip.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fatvol/fat.h"
#include "fixture.h"
#include "testutil.h"

namespace {

// Runs once per FAT type. The expected map is built beside the volume, so both extractors are held
// to the same record of what was written.
class TreeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TreeTest, WrittenTreeReadsBackEverywhere) {
    const TypeCase& c = GetParam();
    MakeVolume(c.fatType, c.sectors);
    ASSERT_EQ(FatSetLabel(u"A:", "TESTVOL"), 0);
    std::map<std::string, Bytes> expected;
    // Writes one file and records its bytes under the same path with '/', the separator the maps
    // compared at the end must use. A failed write leaves the path unrecorded.
    auto put = [&](const std::string& path, const Bytes& data) {
        ASSERT_EQ(PutFile(U16("A:\\" + path), data), 0) << path;
        std::string slash = path;
        for (char& ch : slash) {
            if (ch == '\\') {
                ch = '/';
            }
        }
        expected[slash] = data;
    };
    ASSERT_EQ(FatMakeDir(u"A:\\a", u"b"), 0);
    put("empty.txt", {});
    put("one.bin", Pattern(1, 1));
    put("a\\b\\511.bin", Pattern(511, 2));
    put("a\\512.bin", Pattern(512, 3));
    // No earlier call makes a\b\c, so this passes only if creating the file also creates its
    // folder.
    put("a\\b\\c\\513.bin", Pattern(513, 4));
    // 3145745 bytes: PutFile makes 6144 full writes and a last one of 17 bytes.
    put("big file.dat", Pattern(3 * 1024 * 1024 + 17, 5));
    put("readme.txt", Pattern(100, 6));
    put("Mixed Case Name.Text", Pattern(40, 7));
    put("several.dots.in.name.tar.gz", Pattern(70, 8));
    // The literal is split because \x9F followed by 'e' would be read as one longer hex escape.
    put("Gr\xC3\xBC\xC3\x9F"
        "e \xD0\xBC\xD0\xB8\xD1\x80.txt",
        Pattern(30, 9));
    // The joined path "A:\\" + name is limited to 255 units: 252 is the longest name in the root.
    put(std::string(248, 'L') + ".txt", Pattern(20, 10));
    // The names agree in their first 14 characters, more than the 8 of a short base name, so their
    // short names must be told apart otherwise.
    for (int i = 0; i < 12; ++i) {
        put("a\\prefix_shared_" + std::to_string(i) + ".log", Pattern(10 + i, 20 + i));
    }
    FinishVolume();
    ASSERT_FALSE(RamDisk::Instance().outOfRange);

    oracle::TempDir dir;
    const std::string image = SaveAndFsck(dir);
    // Whole maps are compared: a missing file, an extra one or a changed byte each fails.
    EXPECT_EQ(ExtractWithMtools(dir, image), expected);
    EXPECT_EQ(ExtractWith7zip(dir, image), expected);
}

INSTANTIATE_TEST_SUITE_P(Types, TreeTest, ::testing::Values(kFat12, kFat16, kFat32), TypeLabel);

} // namespace
