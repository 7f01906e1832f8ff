// kt48pack: the command line of the commands that read one image.
#include "tools/kt48pack/image/image_command.h"

#include <iostream>

#include "fatvol/fat.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/json_writer.h"

namespace kt48pack {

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
        if (option == "--hash" && std::string(command) == "inspect") {
            args.NoValue();
            line.hash = true;
            continue;
        }
        args.FailUnknownOption(help);
    }
    if (line.image.empty())
        args.Fail("missing IMAGE");
    return line;
}

std::string FatTypeName(uint32_t fatType) {
    switch (fatType) {
    case FatType12:
        return "FAT12";
    case FatType16:
        return "FAT16";
    case FatType32:
        return "FAT32";
    default:
        return "unknown";
    }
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
