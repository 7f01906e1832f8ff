// kt48pack: the command line of the commands that read one image.
#include "tools/kt48pack/image/image_command.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>

#include "fatvol/fat.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

// Turns the arguments of an image command into one record and makes the short texts these commands
// print. The parser goes through the arguments once: a positional becomes the image path, known
// options set flags, and the rest are offered to the shared verbosity option before they fail as
// unknown. A help option returns at once, so a missing image is no error then. The formatters keep
// no state; the verbosity outlasts the call, as it belongs to the run.
ImageCommandLine ParseImageCommandLine(const char* command, const std::vector<std::string>& argv,
                                       const char* help) {
    ArgCursor args(command, argv);
    ImageCommandLine line;
    while (!args.Done()) {
        if (!args.AtOption()) {
            if (!line.image.empty())
                args.Fail("one IMAGE only (also got '" + args.TakePositional() + "')");
            line.image = args.TakePositional();
            continue;
        }
        const std::string option = args.TakeOption();
        if (option == "--")
            continue;
        if (option == "-h" || option == "--help") {
            std::cout << help;
            line.helpShown = true;
            return line;
        }
        if (option == "--json") {
            args.NoValue();
            line.json = true;
            continue;
        }
        // For a command other than inspect this test fails, and --hash ends below as an unknown
        // option.
        if (option == "--hash" && std::string(command) == "inspect") {
            args.NoValue();
            line.hash = true;
            continue;
        }
        if (!TakeVerbosityOption(option, args))
            args.FailUnknownOption(help);
    }
    if (line.image.empty())
        args.Fail("missing IMAGE");
    return line;
}

bool TakeVerbosityOption(const std::string& option, ArgCursor& args) {
    const bool quiet = option == "-q" || option == "--quiet";
    if (!quiet && option != "-v" && option != "--verbose")
        return false;
    args.NoValue();
    const Verbosity asked = quiet ? Verbosity::kQuiet : Verbosity::kVerbose;
    // Repeating the same option passes; -q after -v, or -v after -q, fails.
    if (CurrentVerbosity() != Verbosity::kNormal && CurrentVerbosity() != asked)
        args.Fail("-q and -v contradict each other; give one of them");
    SetVerbosity(asked);
    return true;
}

std::string FatTypeName(uint32_t fatType) {
    return "FAT" + std::to_string(FatTypeBits(fatType));
}

std::string LayoutName(const ImageLayout& l) {
    if (l.kind == ImageLayout::Kind::WholeVolume)
        return "whole-volume";
    if (l.gpt)
        return "gpt";
    if (const kt48::PackingMode* mode = ModeInFrontAt(l.diskOffset))
        return mode->name;
    // Reached when no mode belongs at the table's offset. The result of FindPackingMode is used
    // without a test, so kModeInside must stay a mode it finds.
    return l.loaderUsed > 0 ? kt48::FindPackingMode(kt48::kModeInside)->name : "plain";
}

std::string DateTimeText(uint16_t date, uint16_t time) {
    if (date == 0)
        return "";
    char text[32];
    // Year since 1980 in the top 7 bits, then month and day; seconds count in twos. Date 0x583F
    // and time 0x6DA5 give 2024-01-31 13:45:10.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

std::string Hex(uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*" PRIX32, width, value);
    return text;
}

std::string LabelText(const std::string& stored) {
    std::string t = stored;
    // An all-blank label shrinks to nothing, hence the test before back().
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return Cp437ToUtf8(t);
}

void FindingJson(JsonWriter& json, const Finding& finding) {
    json.BeginObject();
    json.String("kind", finding.kind);
    json.BeginArray("paths");
    for (const std::string& path : finding.paths)
        json.String(nullptr, path);
    json.EndArray();
    if (finding.cluster >= 0)
        json.Number("cluster", uint64_t(finding.cluster));
    else
        json.Null("cluster");
    json.String("text", finding.text);
    json.EndObject();
}

} // namespace kt48pack
