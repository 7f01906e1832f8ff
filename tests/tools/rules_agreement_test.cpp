// kt48pack's pre-check against the plug-in: for each row the pre-check predicts the volume from
// the sizes, mode and format code, the plug-in (loaded as the host loads it) builds the images,
// and the boot sector and partition table the plug-in wrote must show exactly the prediction.
// A row the pre-check refuses must make the plug-in fail, and the other way round.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "packer/packer_module.h"
#include "packer/packing_rules.h"
#include "packer/scratch.h"
#include "tools/kt48pack/plan/capacity.h"

namespace fs = std::filesystem;
using namespace kt48::test;

namespace {

// Offsets read straight from the files, independent of either side's code.
constexpr std::size_t kTableFirstSector = 446 + 8; // first partition entry: LBA start
constexpr std::size_t kTableSectorCount = 446 + 12;
constexpr std::size_t kSectorsPerCluster = 13;
constexpr std::size_t kReservedSectors = 14;
constexpr std::size_t kRootEntries = 17;
constexpr std::size_t kFatSize16 = 22;
constexpr std::size_t kFatSize32 = 36;

uint32_t Le(const Bytes& b, std::size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = v << 8 | b.at(at + i);
    }
    return v;
}

struct RulesCase {
    const char* name;
    uint32_t mode;
    uint32_t totalMB;
    uint32_t systemMB;
    uint32_t formatCode;
};

class RulesAgreement : public ::testing::TestWithParam<RulesCase> {};

// What one image file holds: partition start and size from the table, the format's figures
// from the boot sector behind any loader area.
struct WrittenVolume {
    uint32_t imageSectors = 0;
    uint32_t sectorsPerCluster = 0, reserved = 0, rootEntries = 0, fatSectors = 0;
};

WrittenVolume ReadVolume(const fs::path& image, uint32_t areaBytes) {
    const Bytes bytes = ReadAll(image);
    WrittenVolume v;
    const uint32_t first = Le(bytes, areaBytes + kTableFirstSector, 4);
    const std::size_t boot = areaBytes + std::size_t(first) * 512;
    v.imageSectors = first + Le(bytes, areaBytes + kTableSectorCount, 4);
    v.sectorsPerCluster = bytes.at(boot + kSectorsPerCluster);
    v.reserved = Le(bytes, boot + kReservedSectors, 2);
    v.rootEntries = Le(bytes, boot + kRootEntries, 2);
    v.fatSectors = Le(bytes, boot + kFatSize16, 2);
    if (v.fatSectors == 0) {
        v.fatSectors = Le(bytes, boot + kFatSize32, 4);
    }
    return v;
}

void ExpectPrediction(const WrittenVolume& written, const kt48::FormatCodeFields& fields,
                      const char* which) {
    const kt48pack::VolumeGeometry predicted = kt48pack::ChooseGeometry(
        written.imageSectors, fields.forcedFatType, fields.clusterSelector);
    SCOPED_TRACE(which);
    EXPECT_EQ(predicted.sectorsPerCluster, written.sectorsPerCluster);
    EXPECT_EQ(predicted.reservedSectors, written.reserved);
    EXPECT_EQ(predicted.rootEntries, written.rootEntries);
    EXPECT_EQ(predicted.fatSectors, written.fatSectors);
}

TEST_P(RulesAgreement, PreCheckPredictsWhatThePlugInWrites) {
    const RulesCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir.path();
    const fs::path loader = root / "loader.bin";
    WriteBytes(loader, Pattern(600, 1));
    const fs::path user = root / "user.img";
    const fs::path system = root / "system.img";

    const kt48::FormatCodeFields fields = kt48::DecodeFormatCode(c.formatCode);
    const uint32_t systemMB = kt48::RaisedSystemMB(c.totalMB, c.systemMB);
    const uint32_t areaKB = kt48::LoaderAreaInFrontKB(c.mode);
    const uint64_t userSectors = (uint64_t(c.totalMB - systemMB) * 1024 - areaKB) * 2;
    const bool predictedOk =
        kt48pack::FormatProblem(
            kt48pack::ChooseGeometry(userSectors, fields.forcedFatType, fields.clusterSelector))
            .empty() &&
        (systemMB == 0 || kt48pack::FormatProblem(kt48pack::ChooseGeometry(
                                                      uint64_t(systemMB) * 2048,
                                                      fields.forcedFatType, fields.clusterSelector))
                              .empty());

    I_Packer* packer = NewPacker();
    ASSERT_NE(packer, nullptr) << ModuleError();
    ASSERT_EQ(packer->Configure(c.mode, loader.string().c_str(), "", c.totalMB, 0, c.systemMB,
                                "USER", "SYSTEM", c.formatCode),
              1);
    const int32_t built = packer->Build(user.string().c_str(), system.string().c_str());
    packer->Free();
    ASSERT_EQ(built == 1, predictedOk) << "the pre-check and the plug-in disagree on the format";
    if (!predictedOk) {
        return;
    }
    const WrittenVolume writtenUser = ReadVolume(user, areaKB * 1024);
    EXPECT_EQ(writtenUser.imageSectors, userSectors);
    ExpectPrediction(writtenUser, fields, "user image");
    if (systemMB != 0) {
        const WrittenVolume writtenSystem = ReadVolume(system, 0);
        EXPECT_EQ(writtenSystem.imageSectors, uint64_t(systemMB) * 2048);
        ExpectPrediction(writtenSystem, fields, "system image");
    }
}

// Sizes on both sides of the size table's rows that whole megabytes reach, every packing mode,
// forced types and cluster selectors, refusals, and the system region raised on a large device.
constexpr uint32_t kForce16 = kt48::kForcedFat16 << kt48::kForcedTypeShift;
constexpr uint32_t kForce32 = kt48::kForcedFat32 << kt48::kForcedTypeShift;
constexpr uint32_t kSelect32 = 1u << kt48::kClusterSelectorShift;
constexpr uint32_t kSelect64 = 2u << kt48::kClusterSelectorShift;

INSTANTIATE_TEST_SUITE_P(
    Rows, RulesAgreement,
    ::testing::Values(
        RulesCase{"Fat12TwoMB", kt48::kModeInside, 2, 0, 0},
        RulesCase{"Fat12FourMBAhead16", kt48::kModeAhead16, 4, 0, 0},
        RulesCase{"Fat12FourMBInside", kt48::kModeInside, 4, 0, 0},
        RulesCase{"Fat16SixteenMBAhead8", kt48::kModeAhead8, 16, 0, 0},
        RulesCase{"Fat16RowEdge31MB", kt48::kModeInside, 31, 0, 0},
        RulesCase{"Fat16PastRowEdge32MB", kt48::kModeInside, 32, 0, 0},
        RulesCase{"Fat16Largest512MB", kt48::kModeInside, 512, 0, 0},
        RulesCase{"Fat32Smallest513MB", kt48::kModeAhead16, 513, 0, 0},
        RulesCase{"WithSystemImage", kt48::kModeAhead16, 64, 8, 0},
        RulesCase{"ForcedFat16Selector32", kt48::kModeInside, 100, 0, kForce16 | kSelect32},
        RulesCase{"ForcedFat16TooFewClusters", kt48::kModeInside, 100, 0, kForce16 | kSelect64},
        RulesCase{"ForcedFat32Selector16", kt48::kModeInside, 600, 0, kForce32},
        RulesCase{"ForcedFat32TooFewClusters", kt48::kModeInside, 64, 0, kForce32 | kSelect32},
        RulesCase{"ForcedTypeOutOfRangeChoosesBySize", kt48::kModeInside, 16, 0,
                  7u << kt48::kForcedTypeShift | kSelect64},
        RulesCase{"SystemRaisedOnLargeDevice", kt48::kModeAhead16, 4000, 8, 0}),
    CaseName());

} // namespace
