// The road users flash a card by: bmaptool create and bmaptool copy of a built image write only
// its used blocks, and the card then holds the image byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/temp_dir.h"
#include "run.h"

namespace fs = std::filesystem;
using kt48::test::ReadAll;
using kt48::test::RunKt48pack;
using kt48::test::RunProgram;

namespace {

const fs::path kExample = KT48_EXAMPLE_DIR;

// Gives the first whole number between the field's opening and closing tags, with white space
// allowed on both sides: "<BlocksCount> 16384 </BlocksCount>" gives 16384. The "<" right before
// the name keeps BlocksCount from matching inside MappedBlocksCount. A field that is not found
// gives 0, the same as a real 0.
uint64_t BmapField(const std::string& bmap, const std::string& field) {
    std::smatch m;
    if (!std::regex_search(bmap, m, std::regex("<" + field + ">\\s*([0-9]+)\\s*</" + field + ">")))
        return 0;
    return std::stoull(m[1]);
}

TEST(Bmaptool, CopiesTheUsedBlocksOntoACardByteForByte) {
    if (kt48::test::Shell("command -v bmaptool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bmaptool (Debian package bmap-tools) is not installed";
    kt48::test::TempDir dir;
    const fs::path d = dir.path();
    const auto build =
        RunKt48pack({"build", "--project", (kExample / "basic.ini").string(), "--user-image",
                     "user.img", "--system-image", "system.img", "-q"},
                    d.string());
    ASSERT_EQ(0, build.status) << build.err;
    const auto create =
        RunProgram("bmaptool", {"create", "-o", "user.bmap", "user.img"}, d.string());
    ASSERT_EQ(0, create.status) << create.err;
    const std::string bmap = ReadAll(d / "user.bmap");
    const uint64_t blocks = BmapField(bmap, "BlocksCount");
    const uint64_t mapped = BmapField(bmap, "MappedBlocksCount");
    EXPECT_EQ(fs::file_size(d / "user.img"), BmapField(bmap, "ImageSize"));
    EXPECT_GT(mapped, 0u);
    // Multiplying keeps this in whole numbers: fewer than one block in twenty may be mapped. Of
    // 16384 blocks, 819 pass (16380) and 820 do not (16400).
    EXPECT_LT(mapped * 20, blocks) << "a full-length image is sparse past what the build wrote";

    // The card: the device's 64 MB, as a fresh card reads (zeros).
    const fs::path card = d / "card.bin";
    // resize_file needs a file that exists, so an empty one is made first; growing it then fills
    // it with zeros, which the last check relies on.
    kt48::test::WriteAll(card, "");
    fs::resize_file(card, 64ull << 20);
    const auto copy = RunProgram(
        "bmaptool", {"copy", "--bmap", "user.bmap", "user.img", card.string()}, d.string());
    ASSERT_EQ(0, copy.status) << copy.err;
    const std::string image = ReadAll(d / "user.img");
    const std::string written = ReadAll(card);
    // Must hold before the comparisons below, which take the image's length as a position in the
    // card.
    ASSERT_GE(written.size(), image.size());
    EXPECT_TRUE(written.compare(0, image.size(), image) == 0) << "the card differs from the image";
    EXPECT_EQ(std::string::npos, written.find_first_not_of('\0', image.size()))
        << "past the image the card is as it was";
}

} // namespace
