// kt48pack: what the commands that read one image (inspect, check) share: their command line
// "IMAGE [--json]" and the names they print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt48pack {

struct ImageCommandLine {
    std::string image;
    bool json = false;
    bool helpShown = false; // -h or --help: the help was printed, nothing else to do
};

// Parses the arguments of command; usage errors as UsageError, help printed from help.
ImageCommandLine ParseImageCommandLine(const char* command, const std::vector<std::string>& argv,
                                       const char* help);

// "FAT12", "FAT16", "FAT32" for the library's FAT types.
std::string FatTypeName(uint32_t fatType);

} // namespace kt48pack
