// kt48pack check: a read-only consistency check of an image's volume, through the library.
#include <iostream>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/image/volume_walk.h"
#include "tools/kt48pack/json_document.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {

const char kCheckHelp[] =
    "Usage: kt48pack check IMAGE [--json] [-q|-v]\n"
    "\n"
    "Checks the first FAT volume of an image without changing it, as fsck.fat does when told to\n"
    "change nothing, and reports at least what it reports: the boot sector (its dirty flag, its\n"
    "extended signature, its backup copy in the reserved sectors, its label against the root\n"
    "folder's, a FAT count past 2, a root area that is not whole sectors, a volume without a\n"
    "table longer than its file), the FAT copies bit for bit, FAT entries 0 and 1 (the media\n"
    "byte, the reserved bits), the clean bit and the FSInfo free count; every cluster chain\n"
    "ends, is as long as its file's size needs, names only clusters of the volume and shares no\n"
    "cluster with another (both are named); no cluster is in use outside a chain (lost); every\n"
    "name is a valid one and stands once in its folder, long-name entries belong to their files\n"
    "(their checksums and fields), folders carry no size and their '.' and '..' entries are the\n"
    "first two and point where they must. Prints a line per finding, up to 20 of one kind (then\n"
    "how many more).\n"
    "\n"
    "Options:\n"
    "  --json         print one JSON document instead of text: its \"findings\" are objects\n"
    "                 with \"kind\", \"paths\", \"cluster\" and \"text\" (kt48pack(1) describes\n"
    "                 the rest)\n"
    "  -q, --quiet    print only the findings, not the summary line\n"
    "  -v, --verbose  print every finding, however many of one kind\n"
    "  -h, --help     show this help\n"
    "\n"
    "Exit status: 0 when the volume is clean, 1 when anything was found (a backup boot sector\n"
    "that differs included) or the image cannot be read, 2 for a usage error.\n";

// Keeps the findings and ignores the entries: the walk itself does the checking and reports
// through Found, so nothing has to be done per file or folder.
class Collector : public WalkVisitor {
  public:
    void Entry(const WalkItem&) override {}
    void Leave(const WalkItem&) override {}
    void Found(const Finding& finding) override { findings.push_back(finding); }
    std::vector<Finding> findings;
};

// What the printing needs, held by value, so that both printers run after Check has returned and
// its session and image file are gone.
struct Verdict {
    FatGeometry geometry{};
    WalkTotals totals;
    std::vector<Finding> findings;
};

// Findings are a normal result and come back in the verdict. A Failure is thrown only when the
// image cannot be opened, shows no usable volume or stops the walk.
Verdict Check(const std::string& image) {
    // Declared before the session that is opened on it: locals are destroyed in reverse order, so
    // the session ends while the file still exists.
    ImageFile file;
    if (!file.Open(image))
        throw Failure(file.error());
    Verdict v;
    ImageLayout layout;
    VolumeSession session;
    std::string error;
    Collector collector;
    // Opening writes into the same list the walk adds to later, so what is found while opening
    // stands before what the walk finds.
    if (!session.Open(file, layout, error, &collector.findings))
        throw Failure("'" + image + "': " + error);
    VolumeWalk walk(layout.geometry);
    // The walk works on the volume the session has opened, so it must run while the session is
    // alive, and only after Open has filled the layout.
    if (!walk.Run(collector, error))
        throw Failure("'" + image + "': " + error);
    v.geometry = layout.geometry;
    v.totals = walk.totals();
    // Moved, not copied, since a badly damaged volume can have a long list; the collector is not
    // used after this.
    v.findings = std::move(collector.findings);
    return v;
}

// Takes the exit status as an argument so that the document and the process report the same
// number. Neither -q nor -v has a part here: every finding is written, with no limit per kind.
void PrintJson(const std::string& image, const Verdict& v, int exitStatus) {
    JsonWriter json;
    BeginDocument(json, "check");
    json.String("image", ShownPath(std::filesystem::u8path(image)));
    json.Number("fat", FatTypeBits(v.geometry.fatType));
    // The same test that RunCheck derives the status from, so "clean" is true exactly when the
    // status is 0.
    json.Bool("clean", v.findings.empty());
    json.Number("clusters", v.geometry.clusterCount);
    json.Number("free_clusters", v.geometry.freeClusters);
    json.Number("folders", v.totals.folders);
    json.Number("files", v.totals.files);
    json.BeginArray("findings");
    for (const Finding& finding : v.findings)
        FindingJson(json, finding);
    json.EndArray();
    EndDocument(json, exitStatus);
    std::cout << json.Text();
}

// Findings are this command's result, not its diagnostics, so they go to standard output, grouped
// by kind only for the limit on how many are shown.
void PrintText(const std::string& image, const Verdict& v) {
    ProblemLines lines(std::cout, "");
    for (const Finding& finding : v.findings)
        lines.Add(finding.kind, finding.text);
    // Has to come before the return for -q: a quiet run still says how many lines of a kind were
    // held back.
    lines.Finish();
    if (Quiet())
        return;
    std::cout << "'" << image << "': " << FatTypeName(v.geometry.fatType) << ", "
              << Plural(v.totals.folders, "folder", "folders") << ", "
              << Plural(v.totals.files, "file", "files") << ", " << v.geometry.freeClusters
              << " of " << Plural(v.geometry.clusterCount, "cluster", "clusters") << " free: ";
    // Counts all findings, also those held back above: 30 of one kind print 20 lines, the line for
    // the other 10, and "30 findings" here.
    if (v.findings.empty())
        std::cout << "clean\n";
    else
        std::cout << Plural(v.findings.size(), "finding", "findings") << "\n";
}

} // namespace

int RunCheck(const std::vector<std::string>& argv) {
    const ImageCommandLine line = ParseImageCommandLine("check", argv, kCheckHelp);
    // Returns before the image is touched, so asking for help succeeds whatever image was named.
    if (line.helpShown)
        return kExitSuccess;
    const Verdict verdict = Check(line.image);
    // One finding of any kind is enough for status 1, which is also the default status of the
    // Failure that Check throws.
    const int status = verdict.findings.empty() ? kExitSuccess : kExitFailure;
    if (line.json)
        PrintJson(line.image, verdict, status);
    else
        PrintText(line.image, verdict);
    return status;
}

} // namespace kt48pack
