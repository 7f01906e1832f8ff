// kt48pack: what the commands that read an image share: the command line of inspect and check
// ("IMAGE [--json] [-q|-v]"), the names they print, and findings as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kt48pack/image/finding.h"

namespace kt48pack {

class ArgCursor;

struct ImageCommandLine {
    std::string image;
    bool json = false;
    bool hash = false;      // inspect --hash: each file's SHA-256
    bool helpShown = false; // -h or --help: the help was printed, nothing else to do
};

// Parses the arguments of command; usage errors as UsageError, help printed from help. -q and
// -v set the run's verbosity.
ImageCommandLine ParseImageCommandLine(const char* command, const std::vector<std::string>& argv,
                                       const char* help);
// -q/--quiet or -v/--verbose: sets the run's verbosity (once; the two contradict) and true;
// false for any other option.
bool TakeVerbosityOption(const std::string& option, ArgCursor& args);

// "FAT12", "FAT16", "FAT32".
std::string FatTypeName(uint32_t fatType);

struct ImageLayout;
// The layout as --json names it: "whole-volume", "gpt", a packing mode's name or "plain".
std::string LayoutName(const ImageLayout& layout);
// "2024-01-31 13:45:10" for a FAT date and time; empty for a date of 0.
std::string DateTimeText(uint16_t date, uint16_t time);
// value in upper-case hexadecimal, width digits at least.
std::string Hex(uint32_t value, int width);
// A label as stored (blank-padded code page 437) as text.
std::string LabelText(const std::string& stored);

class JsonWriter;
// A finding as an object of an array: {"kind", "paths", "cluster" (null when none), "text"}.
void FindingJson(JsonWriter& json, const Finding& finding);

} // namespace kt48pack
