// Packer: the rules of a packing job that the plug-in applies and that kt48pack checks before it
// calls the plug-in: packing modes and their loader areas, root-file placement, the format
// code's fields, the system-region raise on large devices, where the partition starts, the
// FAT type and cluster size chosen by image size, the names of temporary image files, and the
// identity texts of checked inputs. Both sides include this header, so that a pre-check can
// never drift from what the plug-in does.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fatvol/fat.h"
#include "platform/platform.h"

namespace kt48 {

// --- packing modes (the low two bits of Configure's mode) ---------------------------------------
constexpr uint32_t kPackingModeMask = 3;
constexpr uint32_t kModeInside = 0;
constexpr uint32_t kModeAhead16 = 1;
constexpr uint32_t kModeAhead8 = 2; // mode 3 has no packing method: the user image fails

// Where the loader goes: inside the image at kLoaderInsideOffset (sectors 1 to 32, in the gap the
// layout leaves zero before the partition at sector 64), or in a zero-filled area of the mode's
// size in front of the image, which the user region then loses.
enum class LoaderPlacement { Inside, InFront };
constexpr uint32_t kLoaderInsideOffset = 512;

// The one table of packing modes: the plug-in packs and sizes by it, kt48pack parses, checks,
// describes and recognises images by it. A new mode is a new row.
struct PackingMode {
    uint32_t code;         // the value Configure takes
    const char* name;      // kt48pack's name for it (--mode, inspect)
    uint32_t loaderAreaKB; // the largest loader; in front, also the area's size
    LoaderPlacement placement;
};
constexpr PackingMode kPackingModes[] = {
    {kModeInside, "inside", 16, LoaderPlacement::Inside},
    {kModeAhead16, "ahead16", 16, LoaderPlacement::InFront},
    {kModeAhead8, "ahead8", 8, LoaderPlacement::InFront},
};
// A mode without a row (3) is sized as a 16 KB area in front when configured; its build fails.
constexpr uint32_t kUnknownModeAreaKB = 16;

constexpr const PackingMode* FindPackingMode(uint32_t code) {
    for (const PackingMode& mode : kPackingModes) {
        if (mode.code == code) {
            return &mode;
        }
    }
    return nullptr;
}

// The loader must fit this many kilobytes in every mode, inside too.
constexpr uint32_t LoaderAreaKB(uint32_t code) {
    const PackingMode* mode = FindPackingMode(code);
    return mode != nullptr ? mode->loaderAreaKB : kUnknownModeAreaKB;
}
// Kilobytes in front of the user image, taken off the user region.
constexpr uint32_t LoaderAreaInFrontKB(uint32_t code) {
    const PackingMode* mode = FindPackingMode(code);
    return mode == nullptr                               ? kUnknownModeAreaKB
           : mode->placement == LoaderPlacement::InFront ? mode->loaderAreaKB
                                                         : 0;
}

// --- root-file placement ------------------------------------------------------------------------
constexpr uint32_t kPlacementNone = 0;
constexpr uint32_t kPlacementUser = 1;
constexpr uint32_t kPlacementSystem = 2;

// --- the format code ----------------------------------------------------------------------------
// When any of bits 24-27 is set, bits 28-31 select the cluster size, bits 24-27 force the FAT
// type and bits 0-23 are the placement code; otherwise only bits 0-7 count, as the placement
// code, and the FAT type and cluster size follow the image size.
constexpr uint32_t kForcedTypeMask = 0x0F000000;
constexpr int kForcedTypeShift = 24;
constexpr int kClusterSelectorShift = 28;
constexpr uint32_t kLongPlacementMask = 0x00FFFFFF;
constexpr uint32_t kShortPlacementMask = 0x000000FF;

// Forced FAT types as the format code carries them; any other value chooses by size.
constexpr uint32_t kForcedFat16 = 1;
constexpr uint32_t kForcedFat32 = 2;

struct FormatCodeFields {
    bool forcesType = false;      // bits 24-27 not all zero
    uint32_t forcedFatType = 0;   // bits 24-27
    uint32_t clusterSelector = 0; // bits 28-31; meaningful only when forcesType
    uint32_t placement = 0;
};

constexpr FormatCodeFields DecodeFormatCode(uint32_t code) {
    FormatCodeFields fields;
    fields.forcesType = (code & kForcedTypeMask) != 0;
    if (fields.forcesType) {
        fields.forcedFatType = (code & kForcedTypeMask) >> kForcedTypeShift;
        fields.clusterSelector = code >> kClusterSelectorShift;
        fields.placement = code & kLongPlacementMask;
    } else {
        fields.placement = code & kShortPlacementMask;
    }
    return fields;
}

// The format code that carries these fields (the short form when no type is forced).
constexpr uint32_t EncodeFormatCode(uint32_t forcedFatType, uint32_t clusterSelector,
                                    uint32_t placement) {
    return forcedFatType != 0 ? clusterSelector << kClusterSelectorShift |
                                    (forcedFatType << kForcedTypeShift & kForcedTypeMask) |
                                    (placement & kLongPlacementMask)
                              : placement & kShortPlacementMask;
}

// --- region sizes -------------------------------------------------------------------------------
// Devices of 4000 MB and more get a system volume of at least 40 MB.
constexpr uint32_t kLargeDeviceMB = 4000;
constexpr uint32_t kMinimumSystemMB = 40;

constexpr uint32_t RaisedSystemMB(uint32_t totalMB, uint32_t systemMB) {
    return totalMB >= kLargeDeviceMB && systemMB != 0 && systemMB < kMinimumSystemMB
               ? kMinimumSystemMB
               : systemMB;
}

// The partition always starts at this sector; sector 0 holds the partition table.
constexpr uint32_t kPartitionFirstSector = 64;

// --- FAT type and cluster size ------------------------------------------------------------------
struct FormatChoice {
    uint32_t fatType; // FatType12, FatType16 or FatType32
    uint32_t sectorsPerCluster;
};

// Sectors per cluster a forced FAT type takes from the format code's selector.
constexpr uint32_t SelectedSectorsPerCluster(uint32_t selector) {
    return selector == 0 ? 16 : selector == 1 ? 32 : 64;
}

// Inclusive upper bounds on the whole image's sectors (the 64 in front of the partition
// included), smallest first; larger images get FAT32 with 64 sectors per cluster. The rows are
// the device's own choice and differ from the library's default cluster sizes on purpose.
struct FormatSizeRow {
    uint64_t upToImageSectors;
    FormatChoice choice;
};
constexpr FormatSizeRow kFormatSizeTable[] = {
    {4000, {FatType12, 1}},     {6400, {FatType12, 2}},      {8000, {FatType12, 4}},
    {8400, {FatType12, 8}},     {32680, {FatType16, 2}},     {63488, {FatType16, 4}},
    {1048576, {FatType16, 16}}, {33554432, {FatType32, 16}}, {67108864, {FatType32, 32}},
};
constexpr FormatChoice kLargestImageFormat = {FatType32, 64};

// FAT type and sectors per cluster for an image of imageSectors, or as the format code forces.
constexpr FormatChoice ChooseFormat(uint64_t imageSectors, uint32_t forcedFatType,
                                    uint32_t clusterSelector) {
    if (forcedFatType == kForcedFat16 || forcedFatType == kForcedFat32) {
        return {forcedFatType == kForcedFat16 ? FatType16 : FatType32,
                SelectedSectorsPerCluster(clusterSelector)};
    }
    for (const FormatSizeRow& row : kFormatSizeTable) {
        if (imageSectors <= row.upToImageSectors) {
            return row.choice;
        }
    }
    return kLargestImageFormat;
}

// --- temporary image files ---------------------------------------------------------------------
// A build writes each image into a file of its own beside the image, created exclusively (so it
// never replaces anything: an unrelated file of that name, a second build's file), and renames it
// onto the image path when it is complete. Its name follows the platform's rule of temporary
// names beside a target (platform::TempPathBeside): never longer than the image's name.
constexpr unsigned kImageTempAttempts = platform::kTempNameAttempts;
using TempName = platform::TempName;

// The path of temporary name number attempt (0, 1, ...) beside imagePath.
inline TempName ImageTempPath(const std::string& imagePath, unsigned attempt, std::string& path) {
    return platform::TempPathBeside(imagePath, attempt, path);
}

// --- checked inputs ------------------------------------------------------------------------------
// A host file as the lists of checked inputs carry it (kPackerCheckedInputs,
// packer/hostextension.h): "id:VOLUME:FILE:SIZE:MODIFIED:CHANGED" in hexadecimal (device and
// inode on POSIX, volume serial number and file index on Windows; the times as platform
// FileTimes), or "link:..." for a file whose own name is a link the host's scan followed (the
// plug-in then follows that one link, never one of the folders on the way, and compares what it
// leads to). The plug-in copies that very file, and fails the build when its size or a time is
// not the scan's once it is copied: a file written meanwhile.
inline std::string InputIdentityText(const platform::FileFacts& facts, bool followsLink) {
    char text[96];
    std::snprintf(text, sizeof text, "%s:%llx:%llx:%llx:%llx:%llx", followsLink ? "link" : "id",
                  static_cast<unsigned long long>(facts.identity.volume),
                  static_cast<unsigned long long>(facts.identity.file),
                  static_cast<unsigned long long>(facts.size),
                  static_cast<unsigned long long>(facts.modified),
                  static_cast<unsigned long long>(facts.changed));
    return text;
}
// Strict, as InputIdentityText writes it: five numbers of hexadecimal digits only (no sign,
// blank or 0x, nothing after the last). A build reads each file's identity three times, so
// without sscanf. readable is left as it is.
inline bool ParseInputIdentity(const char* text, platform::FileFacts& facts, bool& followsLink) {
    if (text == nullptr)
        return false;
    followsLink = std::strncmp(text, "link:", 5) == 0;
    const char* at = followsLink                         ? text + 5
                     : std::strncmp(text, "id:", 3) == 0 ? text + 3
                                                         : nullptr;
    if (at == nullptr)
        return false;
    const char* const end = at + std::strlen(at);
    uint64_t numbers[5] = {};
    for (std::size_t i = 0; i < 5; ++i) {
        const std::from_chars_result read = std::from_chars(at, end, numbers[i], 16);
        const bool last = i == 4;
        if (read.ec != std::errc() || read.ptr == at ||
            (last ? read.ptr != end : read.ptr == end || *read.ptr != ':'))
            return false;
        at = read.ptr + 1;
    }
    if (numbers[2] > uint64_t(INT64_MAX))
        return false;
    facts.identity = {numbers[0], numbers[1]};
    facts.size = static_cast<std::int64_t>(numbers[2]);
    facts.modified = numbers[3];
    facts.changed = numbers[4];
    return true;
}
// Only the identity, for what needs no more.
inline bool ParseInputIdentity(const char* text, uint64_t& volume, uint64_t& file,
                               bool& followsLink) {
    platform::FileFacts facts;
    if (!ParseInputIdentity(text, facts, followsLink))
        return false;
    volume = facts.identity.volume;
    file = facts.identity.file;
    return true;
}

} // namespace kt48
