// kt48pack's progress line from the plug-in's reports: the figures are the plug-in's, the
// percentage is 100 only when every file and byte is in, and a narrow terminal loses words
// before numbers.
#include <gtest/gtest.h>

#include <string>

#include "tools/kt48pack/progress.h"

namespace {

// Hand-made reports go straight into ProgressLine and the returned text is checked, with no build
// or terminal running. The width suite sends one fixed report through a table of column counts and
// compares whole strings. The two plain tests pass 0 columns, which leaves the line unshortened,
// and search it for a fragment.
constexpr uint64_t kMiB = 1 << 20;

PackerProgress Report(uint32_t files, uint32_t ofFiles, uint64_t bytes, uint64_t ofBytes,
                      uint32_t phase = kPackerPhaseCopy) {
    // Filled by position: bytes go in before files, the reverse of this function's parameters.
    return {bytes, ofBytes, files, ofFiles, kPackerImageUser, phase};
}

struct WidthCase {
    int columns;
    const char* line;
};

class ProgressLineWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(ProgressLineWidth, KeepsTheNumbersAndDropsWordsFirst) {
    // Half of the files but 75% of the bytes are in, so the expected 50% can only be the file
    // share.
    const PackerProgress p = Report(75000, 150000, 30 * kMiB, 40 * kMiB);
    const std::string line = kt48pack::ProgressLine(p, GetParam().columns);
    EXPECT_EQ(line, GetParam().line);
    if (GetParam().columns > 0) {
        EXPECT_LT(line.size(), size_t(GetParam().columns)) << "the last column stays free";
    }
}

// The widths sit on edges: the full line is 76 characters, so 76 columns already drop the program
// name, and the 40-character form fits 41 columns but not 40. At 3 columns even the % sign goes.
INSTANTIATE_TEST_SUITE_P(
    Widths, ProgressLineWidth,
    testing::Values(
        WidthCase{0,
                  "kt48pack: user image: copying 75000/150000 files, 30.0 MiB of 40.0 MiB (50%)"},
        WidthCase{80,
                  "kt48pack: user image: copying 75000/150000 files, 30.0 MiB of 40.0 MiB (50%)"},
        WidthCase{76, "user image: copying 75000/150000 files, 30.0 MiB of 40.0 MiB (50%)"},
        WidthCase{50, "copying 75000/150000 files, 30.0 MiB/40.0 MiB 50%"},
        WidthCase{41, "75000/150000 files 30.0 MiB/40.0 MiB 50%"},
        WidthCase{40, "75000/150000 30.0 MiB/40.0 MiB 50%"}, WidthCase{20, "75000/150000 50%"},
        WidthCase{10, "50%"}, WidthCase{3, "50"}),
    [](const testing::TestParamInfo<WidthCase>& info) {
        return "Columns" + std::to_string(info.param.columns);
    });

// The smaller of the two shares: many small files do not pass for done when their bytes are.
TEST(ProgressLine, PercentageIsTheSmallerShareAndReaches100OnlyAtTheEnd) {
    EXPECT_NE(std::string::npos,
              kt48pack::ProgressLine(Report(30000, 150000, 39 * kMiB, 40 * kMiB), 0).find("(20%)"));
    // 99.999% of the files must round down to 99.
    EXPECT_NE(
        std::string::npos,
        kt48pack::ProgressLine(Report(149999, 150000, 40 * kMiB, 40 * kMiB), 0).find("(99%)"));
    EXPECT_NE(
        std::string::npos,
        kt48pack::ProgressLine(Report(150000, 150000, 40 * kMiB, 40 * kMiB), 0).find("(100%)"));
    // 0 of 0 has to come out as complete, without a division by zero.
    EXPECT_NE(std::string::npos, kt48pack::ProgressLine(Report(0, 0, 0, 0), 0).find("(100%)"))
        << "an image without files has nothing left to copy";
}

TEST(ProgressLine, NamesThePhaseThePluginReports) {
    // The counts are complete throughout, so only the phase can change the words.
    for (const auto& [phase, words] :
         {std::pair{kPackerPhaseTables, "user image: formatting"},
          std::pair{kPackerPhaseLoader, "user image: packing the loader"},
          std::pair{kPackerPhaseSync, "user image: syncing"}})
        EXPECT_NE(std::string::npos,
                  kt48pack::ProgressLine(Report(3, 3, kMiB, kMiB, phase), 0).find(words))
            << words;
}

} // namespace
