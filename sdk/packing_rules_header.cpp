// SDK: writes kt48pack/packing_rules.h, the values a host passes to Configure, from the rules
// header that the plug-in itself is built with (packer/packing_rules.h), so that the installed
// values cannot drift from what the module does. Run at build time: packing_rules_header OUT.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fatvol/layout.h"
#include "packer/packing_rules.h"

namespace {

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

int FatBits(uint32_t fatType) {
    return fatType == FatType12 ? 12 : fatType == FatType16 ? 16 : 32;
}

void Modes(std::ostream& out) {
    out << "// --- packing modes: Configure's mode (only its low two bits count) ---\n"
        << "constexpr std::uint32_t kPackingModeMask = " << kt48::kPackingModeMask << ";\n\n"
        << "// Where the loader program goes: inside the image, at byte kLoaderInsideOffset (in\n"
        << "// the sectors before the partition), or in a zero-filled area of loaderAreaKB\n"
        << "// kilobytes in front of the image, which the user region then loses. Either way the\n"
        << "// loader may hold at most loaderAreaKB kilobytes.\n"
        << "enum class LoaderPlacement { Inside, InFront };\n"
        << "constexpr std::uint32_t kLoaderInsideOffset = " << kt48::kLoaderInsideOffset << ";\n\n"
        << "struct PackingMode {\n"
        << "    std::uint32_t code;         // the value Configure takes\n"
        << "    const char* name;           // kt48pack's name for it (build --mode)\n"
        << "    std::uint32_t loaderAreaKB; // the largest loader; in front, the area's size too\n"
        << "    LoaderPlacement placement;\n"
        << "};\n";
    std::string names;
    for (const kt48::PackingMode& mode : kt48::kPackingModes) {
        std::string name = mode.name;
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        out << "constexpr std::uint32_t kMode" << name << " = " << mode.code << ";\n";
        names += "    {kMode" + name + ", \"" + mode.name + "\", " +
                 std::to_string(mode.loaderAreaKB) + ", LoaderPlacement::" +
                 (mode.placement == kt48::LoaderPlacement::Inside ? "Inside" : "InFront") + "},\n";
    }
    out << "constexpr PackingMode kPackingModes[] = {\n"
        << names << "};\n"
        << "// A mode without a row is sized as an area in front by Configure, and its Build\n"
        << "// fails.\n"
        << "constexpr std::uint32_t kUnknownModeAreaKB = " << kt48::kUnknownModeAreaKB << ";\n\n"
        << "// By mode & kPackingModeMask: the largest loader Configure accepts, and the\n"
        << "// kilobytes in front of the user image that the user region loses.\n";
    std::string limits, areas;
    for (uint32_t code = 0; code <= kt48::kPackingModeMask; ++code) {
        limits += (code > 0 ? ", " : "") + std::to_string(kt48::LoaderAreaKB(code));
        areas += (code > 0 ? ", " : "") + std::to_string(kt48::LoaderAreaInFrontKB(code));
    }
    out << "constexpr std::uint32_t kLoaderLimitKB[] = {" << limits << "};\n"
        << "constexpr std::uint32_t kLoaderAreaInFrontKB[] = {" << areas << "};\n\n";
}

void FormatCode(std::ostream& out) {
    const kt48::FormatCodeFields example =
        kt48::DecodeFormatCode(kt48::EncodeFormatCode(kt48::kForcedFat32, 1, kt48::kPlacementUser));
    out << "// --- the format code: Configure's last argument ---\n"
        << "// Placement of the root file: into the user image, the system image, or nowhere.\n"
        << "constexpr std::uint32_t kPlacementNone = " << kt48::kPlacementNone << ";\n"
        << "constexpr std::uint32_t kPlacementUser = " << kt48::kPlacementUser << ";\n"
        << "constexpr std::uint32_t kPlacementSystem = " << kt48::kPlacementSystem << ";\n\n"
        << "// When any bit of kForcedTypeMask is set, the code is\n"
        << "//   clusterSelector << kClusterSelectorShift | forcedFatType << kForcedTypeShift |\n"
        << "//   placement (the low 24 bits, kLongPlacementMask);\n"
        << "// otherwise only its low 8 bits count, as the placement (kShortPlacementMask),\n"
        << "// and the image size decides FAT type and cluster size (kFormatBySize).\n"
        << "// Example: FAT32 with " << kt48::SelectedSectorsPerCluster(example.clusterSelector)
        << " sectors per cluster and the root file in the user image is "
        << Hex(kt48::EncodeFormatCode(kt48::kForcedFat32, 1, kt48::kPlacementUser)) << ";\n"
        << "// the root file in the user image, FAT type and cluster size by size, is "
        << Hex(kt48::EncodeFormatCode(0, 0, kt48::kPlacementUser)) << ".\n"
        << "constexpr std::uint32_t kForcedTypeMask = " << Hex(kt48::kForcedTypeMask) << ";\n"
        << "constexpr int kForcedTypeShift = " << kt48::kForcedTypeShift << ";\n"
        << "constexpr int kClusterSelectorShift = " << kt48::kClusterSelectorShift << ";\n"
        << "constexpr std::uint32_t kLongPlacementMask = " << Hex(kt48::kLongPlacementMask) << ";\n"
        << "constexpr std::uint32_t kShortPlacementMask = " << Hex(kt48::kShortPlacementMask)
        << ";\n"
        << "// Forced FAT types; any other value of the field lets the size decide.\n"
        << "constexpr std::uint32_t kForcedFat16 = " << kt48::kForcedFat16 << ";\n"
        << "constexpr std::uint32_t kForcedFat32 = " << kt48::kForcedFat32 << ";\n"
        << "// Sectors per cluster of a forced FAT type, by cluster selector; a selector past the\n"
        << "// last row takes the last row's value.\n"
        << "constexpr std::uint32_t kSelectorSectorsPerCluster[] = {"
        << kt48::SelectedSectorsPerCluster(0) << ", " << kt48::SelectedSectorsPerCluster(1) << ", "
        << kt48::SelectedSectorsPerCluster(2) << "};\n\n";
}

void Sizes(std::ostream& out) {
    out << "// --- sizes ---\n"
        << "// Configure takes megabytes of kKilobytesPerMB kilobytes of 1024 bytes. The user\n"
        << "// image has (totalMB - reservedMB - systemMB) * kKilobytesPerMB kilobytes less\n"
        << "// kLoaderAreaInFrontKB[mode & kPackingModeMask], the system image systemMB (after\n"
        << "// the raise below) * kKilobytesPerMB. An image of K kilobytes is a disk of 2 * K\n"
        << "// sectors of kSectorBytes: the partition table in sector 0, the volume from\n"
        << "// kPartitionFirstSector to the end. In the modes that put the loader in front, the\n"
        << "// user image's file holds the loader area first and the disk after it.\n"
        << "constexpr std::uint32_t kSectorBytes = " << kSectorSize << ";\n"
        << "constexpr std::uint32_t kKilobytesPerMB = 1024;\n"
        << "constexpr std::uint32_t kPartitionFirstSector = " << kt48::kPartitionFirstSector
        << ";\n"
        << "// Devices of kLargeDeviceMB and more get a system image of at least kMinimumSystemMB\n"
        << "// (when one is asked for at all).\n"
        << "constexpr std::uint32_t kLargeDeviceMB = " << kt48::kLargeDeviceMB << ";\n"
        << "constexpr std::uint32_t kMinimumSystemMB = " << kt48::kMinimumSystemMB << ";\n\n"
        << "// FAT type (12, 16 or 32) and sectors per cluster by the image's sectors N, the "
        << kt48::kPartitionFirstSector << "\n"
        << "// before the partition included: the first row with N <= upToImageSectors; larger\n"
        << "// images take kLargestImageFormat.\n"
        << "struct FormatBySize {\n"
        << "    std::uint64_t upToImageSectors;\n"
        << "    std::uint32_t fatBits;\n"
        << "    std::uint32_t sectorsPerCluster;\n"
        << "};\n"
        << "constexpr FormatBySize kFormatBySize[] = {\n";
    for (const kt48::FormatSizeRow& row : kt48::kFormatSizeTable)
        out << "    {" << row.upToImageSectors << ", " << FatBits(row.choice.fatType) << ", "
            << row.choice.sectorsPerCluster << "},\n";
    out << "};\n"
        << "constexpr FormatBySize kLargestImageFormat = {0, "
        << FatBits(kt48::kLargestImageFormat.fatType) << ", "
        << kt48::kLargestImageFormat.sectorsPerCluster << "};\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: packing_rules_header OUT\n";
        return 2;
    }
    std::ostringstream text;
    text << "// Q31KT48Packer SDK: the values a host passes to I_Packer::Configure and the layout\n"
         << "// of the image files it gets (see ipacker.h beside this file). Generated from the\n"
         << "// rules the plug-in is built with; do not edit.\n"
         << "#pragma once\n\n"
         << "#include <cstdint>\n\n"
         << "namespace q31kt48packer {\n\n";
    Modes(text);
    FormatCode(text);
    Sizes(text);
    text << "\n} // namespace q31kt48packer\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text.str();
    out.close();
    if (!out) {
        std::cerr << "packing_rules_header: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
