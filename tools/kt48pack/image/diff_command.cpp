// kt48pack diff: why two images differ, read-only.
#include <iostream>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_diff.h"
#include "tools/kt48pack/json_document.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

// Also handed to FailUnknownOption, which draws its suggestion from the options named in this
// text: an option added to the parser should be listed here too.
const char kDiffHelp[] =
    "Usage: kt48pack diff A B [--json] [-q]\n"
    "\n"
    "Tells why two images differ, without changing them (ours or any other tool's, with or\n"
    "without a partition table). It reports, in this order: the layout (loader area, its\n"
    "bytes, the partition table), the volume fields (FAT type, geometry, OEM name, serial,\n"
    "labels, clean bits, FSInfo, free clusters), then the trees: each folder and file only in\n"
    "A or only in B (a folder as one line, with what it holds), and for each one in both what\n"
    "differs: type, attributes, short name, size, content (SHA-256), stamps. When all that is\n"
    "the same but the bytes are not, it says where: the files lie in other clusters (the\n"
    "first of them named), their entries in other slots, or the first byte that differs and\n"
    "what it belongs to.\n"
    "\n"
    "Both volumes are read as inspect and check read them; what is wrong with either is\n"
    "reported as warnings (in --json as each image's \"findings\"), a damaged file's content\n"
    "is not compared, and the exit status is then 2.\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON document instead of text: \"differences\" (objects with\n"
    "              \"kind\", \"paths\", \"cluster\" and \"text\", as findings are), \"same\",\n"
    "              \"notes\" and the two \"images\" with their findings\n"
    "  -q, --quiet print nothing; the exit status tells\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 when the images hold the same, 1 when they differ, 2 for a usage error,\n"
    "an image that cannot be read or a volume with findings.\n";

// When helpShown is set, a and b may be empty and must not be used.
struct DiffCommandLine {
    std::string a, b;
    bool json = false;
    bool quiet = false;
    bool helpShown = false;
};

// Images and options may come in any order; the images are gathered first and counted once all
// arguments are read, so a wrong option is reported before a missing image.
DiffCommandLine ParseDiffCommandLine(const std::vector<std::string>& argv) {
    ArgCursor args("diff", argv);
    DiffCommandLine line;
    std::vector<std::string> images;
    while (!args.Done()) {
        if (!args.AtOption()) {
            images.push_back(args.TakePositional());
            continue;
        }
        const std::string option = args.TakeOption();
        // Nothing to do for the marker itself: the cursor treats what follows as positional, so an
        // image whose name starts with "-" can be given after it.
        if (option == "--")
            continue;
        if (option == "-h" || option == "--help") {
            std::cout << kDiffHelp;
            // Returns before the images are counted, so --help works without any.
            line.helpShown = true;
            return line;
        }
        if (option == "--json" || option == "-q" || option == "--quiet") {
            // Must precede the assignment, so that "--json=yes" is refused instead of being taken
            // as plain --json.
            args.NoValue();
            (option == "--json" ? line.json : line.quiet) = true;
            continue;
        }
        // Does not return, so an unknown option never reaches the next round of the loop.
        args.FailUnknownOption(kDiffHelp);
    }
    if (images.size() < 2)
        args.Fail(images.empty() ? "missing images A and B" : "missing image B");
    if (images.size() > 2)
        args.Fail("two images only (also got '" + images[2] + "')");
    line.a = images[0];
    line.b = images[1];
    return line;
}

// Each difference as a line, or as an object of the document's "differences", as it comes.
class Printer : public DiffSink {
  public:
    // A null writer selects text. Both the command line and the writer are kept by reference or
    // pointer and have to outlive the printer, as they do in Diff.
    Printer(const DiffCommandLine& line, JsonWriter* json) : line_(line), json_(json) {}
    void Difference(const Finding& difference) override {
        // Dropping the line loses nothing the status needs: Diff takes the count of differences
        // from DiffResult, not from this class.
        if (line_.quiet)
            return;
        if (json_ == nullptr) {
            std::cout << difference.text << "\n";
            return;
        }
        FindingJson(*json_, difference);
        // Hands the text over in portions, so that a long list of differences is not all held in
        // memory. With 600 differences it is written after the 256th and the 512th; the last Take
        // in Diff brings the remaining 88.
        if (++written_ % 256 == 0)
            std::cout << json_->Take();
    }

  private:
    const DiffCommandLine& line_;
    JsonWriter* json_;
    uint64_t written_ = 0;
};

// One element of the "images" array. The side must have been through DiffImages, which fills in
// everything but its path.
void SideJson(JsonWriter& json, const DiffSide& side) {
    json.BeginObject();
    json.String("image", ShownPath(std::filesystem::u8path(side.path)));
    json.Number("length", side.file.length());
    json.String("layout", LayoutName(side.layout));
    json.Number("fat", FatTypeBits(side.layout.geometry.fatType));
    json.Number("folders", side.totals.folders);
    json.Number("files", side.totals.files);
    json.Number("bytes", side.totals.bytes);
    json.BeginArray("findings");
    for (const Finding& finding : side.findings)
        FindingJson(json, finding);
    json.EndArray();
    json.EndObject();
}

// Findings outrank the comparison: with one finding in A the status is 2 whether there are three
// differences or none, because a damaged volume cannot be compared in full.
int Status(const DiffSide& a, const DiffSide& b, const DiffResult& result) {
    if (!a.findings.empty() || !b.findings.empty())
        return kExitUsage;
    return result.differences > 0 ? kExitFailure : kExitSuccess;
}

int Diff(const DiffCommandLine& line) {
    // Owned here and not inside DiffImages, because the totals, layouts and findings of both sides
    // are still needed after the comparison.
    DiffSide a, b;
    a.path = line.a;
    b.path = line.b;
    JsonWriter json;
    // With both --json and -q, quiet wins and no document is begun.
    const bool toJson = line.json && !line.quiet;
    // The array is opened before the comparison starts, since the printer adds each difference to
    // it while DiffImages runs. Nothing else may be written to the document until the array is
    // closed below.
    if (toJson) {
        BeginDocument(json, "diff");
        json.String("a", ShownPath(std::filesystem::u8path(line.a)));
        json.String("b", ShownPath(std::filesystem::u8path(line.b)));
        json.BeginArray("differences");
    }
    Printer printer(line, toJson ? &json : nullptr);
    const DiffResult result = DiffImages(a, b, printer);
    // Worked out before any closing output because the document records it too.
    const int status = Status(a, b, result);
    // Leaves before the warnings at the end as well, so under -q even findings show only as status
    // 2.
    if (line.quiet)
        return status;
    if (toJson) {
        // Closes "differences"; only now can other members follow.
        json.EndArray();
        json.Bool("same", result.differences == 0);
        json.BeginArray("notes");
        for (const Finding& note : result.notes)
            FindingJson(json, note);
        json.EndArray();
        json.BeginArray("images");
        SideJson(json, a);
        SideJson(json, b);
        json.EndArray();
        EndDocument(json, status);
        // What is left since the printer's last portion, or the whole document when there were
        // fewer than 256 differences.
        std::cout << json.Take();
    } else {
        // Notes are shown but not counted: images with notes and no differences still "hold the
        // same" and give status 0.
        for (const Finding& note : result.notes)
            std::cout << "note: " << note.text << "\n";
        std::cout << "'" << line.a << "' (A) and '" << line.b << "' (B) "
                  << (result.differences == 0
                          ? std::string("hold the same")
                          : "differ: " + std::to_string(result.differences) +
                                (result.differences == 1 ? " difference" : " differences"))
                  << "\n";
    }
    // Written in both modes. Standard error keeps them out of the JSON on standard output, where
    // the same findings stand under each image. The loop goes over pointers so that neither side
    // is copied.
    for (const DiffSide* side : {&a, &b})
        for (const Finding& finding : side->findings)
            std::cerr << "kt48pack: warning: '" << side->path << "': " << finding.text << "\n";
    return status;
}

} // namespace

int RunDiff(const std::vector<std::string>& argv) {
    // Outside the try block: a wrong command line leaves as a UsageError, with the command's name
    // for the hint to its help.
    const DiffCommandLine line = ParseDiffCommandLine(argv);
    if (line.helpShown)
        return kExitSuccess;
    try {
        return Diff(line);
    } catch (const Failure& e) {
        // Like cmp and diff: trouble is 2, apart from 1 for "they differ".
        throw Failure(e.what(), kExitUsage);
    }
}

} // namespace kt48pack
