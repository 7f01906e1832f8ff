// kt48pack: what the commands that read an image share: the command line of inspect and check
// ("IMAGE [--json]"), the names they print, and findings as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kt48pack/image/finding.h"

namespace kt48pack {

struct ImageCommandLine {
    std::string image;
    bool json = false;
    bool hash = false;      // inspect --hash: each file's SHA-256
    bool helpShown = false; // -h or --help: the help was printed, nothing else to do
};

// Parses the arguments of command; usage errors as UsageError, help printed from help.
ImageCommandLine ParseImageCommandLine(const char* command, const std::vector<std::string>& argv,
                                       const char* help);

// "FAT12", "FAT16", "FAT32" for the library's FAT types.
std::string FatTypeName(uint32_t fatType);

class JsonWriter;
// A finding as an object of an array: {"kind", "paths", "cluster" (null when none), "text"}.
void FindingJson(JsonWriter& json, const Finding& finding);

} // namespace kt48pack
