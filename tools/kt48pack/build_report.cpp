// kt48pack build: the plan of a dry run, the summary of a build, -v's registrations.
#include "tools/kt48pack/build_report.h"

#include <cstdio>
#include <iostream>

#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/json_document.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// Labels are padded with blanks, so a label of nothing but blanks comes back empty, which
// PrintPlan shows as "no label".
std::string WithoutTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// "16 KiB area in front of the image (mode ahead16)", "at byte 512 of the image (mode inside)".
std::string LoaderAreaText(const BuildPlan& plan) {
    // A mode number without a table entry gives null here. The number then stands in for the name,
    // and the text takes the "in front of the image" form.
    const kt48::PackingMode* mode = kt48::FindPackingMode(plan.mode);
    const std::string name = mode ? mode->name : std::to_string(plan.mode);
    const std::string where =
        mode && mode->placement == kt48::LoaderPlacement::Inside
            ? "inside the image at byte " + std::to_string(kt48::kLoaderInsideOffset) + ", up to " +
                  std::to_string(kt48::LoaderAreaKB(plan.mode)) + " KiB"
            : std::to_string(kt48::LoaderAreaInFrontKB(plan.mode)) + " KiB in front of the image";
    return where + " (mode " + name + "), loader " +
           (plan.loader.empty() ? "none" : std::to_string(plan.loaderBytes) + " bytes");
}

// Whole clusters left once the planned tree is on the volume. A plan that uses more than there
// are, say 120 of 100, gives 0 instead of wrapping round to a huge unsigned number.
uint64_t FreeClusters(const ImageJob& job) {
    const uint64_t clusters = uint64_t(job.geometry.clusters);
    return clusters > job.clustersUsed ? clusters - job.clustersUsed : 0;
}

// What the plan and the summary say of an image alike.
void ImageFigures(JsonWriter& json, const ImageJob& job, const BuildPlan& plan) {
    const VolumeSources& sources = *job.sources;
    json.String("name", job.name);
    json.String("path", ShownPath(fs::u8path(ShownOutput(job.path))));
    json.Number("fat", uint64_t(job.geometry.fatBits));
    json.Number("cluster_bytes", job.geometry.ClusterBytes());
    json.String("label", WithoutTrailingBlanks(Cp437ToUtf8(job.label)));
    json.Number("folders", sources.folderCount());
    json.Number("files", job.Files());
    json.Number("bytes", job.Bytes());
    json.Number("clusters", uint64_t(job.geometry.clusters));
    json.Number("free_clusters", FreeClusters(job));
    json.Number("free_bytes", FreeClusters(job) * job.geometry.ClusterBytes());
    json.Number("excluded", sources.excludedCount());
    json.Number("skipped_links", sources.skippedLinkCount());
    json.Number("loader_area_bytes", job.loaderArea);
    if (std::string(job.name) == "user") {
        const kt48::PackingMode* mode = kt48::FindPackingMode(plan.mode);
        json.String("mode", mode ? mode->name : std::to_string(plan.mode));
        json.Number("loader_bytes", plan.loaderBytes);
    }
}

// The array is written even when there are no warnings, so a reader of the document always finds
// the key. Its elements carry no key of their own, hence the nullptr.
void WarningsArray(JsonWriter& json) {
    json.BeginArray("warnings");
    for (const std::string& w : Warnings())
        json.String(nullptr, w);
    json.EndArray();
}

} // namespace

void ShowRegistration(const Settings& s, const char* volume, const FolderRegistration& r) {
    if (!Verbose())
        return;
    std::ostream& out = s.json ? std::cerr : std::cout;
    // The root folder is a lone backslash, and the line below adds one before each name. Emptying
    // it here gives "\A.TXT" for a file in the root instead of a doubled backslash; a folder
    // "\DOCS" gives "\DOCS\A.TXT".
    const std::string folder = r.folder == "\\" ? "" : r.folder;
    // A folder without files would leave no trace in the loop below, so it gets a line of its own,
    // with the unshortened name.
    if (r.files.empty())
        out << volume << ": " << r.folder << "\n";
    for (const HostFile& f : r.files)
        out << volume << ": " << folder << "\\" << Typable(f.name) << " <- " << ShownPath(f.path())
            << "\n";
}

void PrintPlan(const Settings& s, const BuildPlan& plan) {
    if (s.json) {
        JsonWriter json;
        BeginDocument(json, "build");
        json.Bool("dry_run", true);
        json.BeginArray("images");
        for (const ImageJob& job : plan.jobs) {
            json.BeginObject();
            ImageFigures(json, job, plan);
            json.Number("file_bytes", job.finalBytes);
            json.EndObject();
        }
        json.EndArray();
        WarningsArray(json);
        EndDocument(json, kExitSuccess);
        std::cout << json.Text();
        return;
    }
    if (Quiet())
        return;
    for (const ImageJob& job : plan.jobs) {
        const VolumeGeometry& g = job.geometry;
        const std::string label = WithoutTrailingBlanks(Cp437ToUtf8(job.label));
        std::cout << job.name << " image: " << ShownOutput(job.path) << "\n"
                  << "  FAT" << g.fatBits << ", " << g.ClusterBytes() << "-byte clusters, "
                  << (label.empty() ? std::string("no label") : "label \"" + label + "\"") << "\n"
                  << "  " << job.sources->folderCount() << " folders, " << job.Files() << " files, "
                  << job.Bytes() << " bytes\n"
                  << "  free after the build: " << HumanSize(FreeClusters(job) * g.ClusterBytes())
                  << " (" << FreeClusters(job) << " of " << g.clusters << " clusters)\n"
                  << "  loader area: "
                  << (std::string(job.name) == "user" ? LoaderAreaText(plan) : "none") << "\n"
                  << "  file: " << HumanSize(job.finalBytes) << " (" << job.finalBytes
                  << " bytes)\n";
    }
    std::cout << "dry run: every check passed, nothing was written\n";
}

void PrintSummary(const Settings& s, const BuildPlan& plan,
                  const std::vector<std::string>& imageFiles, double seconds) {
    if (Quiet() && !s.json)
        return;
    JsonWriter json;
    BeginDocument(json, "build");
    json.Bool("dry_run", false);
    json.BeginArray("images");
    std::string text;
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        const ImageJob& job = plan.jobs[i];
        ImageFile file;
        ImageLayout layout;
        std::string error;
        VolumeSession session;
        if (!file.Open(imageFiles[i]) || !session.Open(file, layout, error))
            throw Failure("the plug-in reported success, but '" + ShownPath(job.path) +
                          "' holds no readable volume" + (error.empty() ? "" : ": " + error));
        const FatGeometry& b = layout.geometry;
        const std::string label = WithoutTrailingBlanks(b.bootLabel);
        const int fatBits = int(FatTypeBits(b.fatType));
        json.BeginObject();
        ImageFigures(json, job, plan);
        json.Number("file_bytes", file.length());
        json.EndObject();
        const VolumeSources& sources = *job.sources;
        text += std::string(job.name) + " image: " + ShownOutput(job.path) + "\n  " +
                std::to_string(file.length()) + " bytes, FAT" + std::to_string(fatBits) + ", " +
                std::to_string(b.sectorsPerCluster * kSectorBytes) + "-byte clusters, label \"" +
                Cp437ToUtf8(label) + "\"\n  " + std::to_string(sources.folderCount()) +
                " folders, " + std::to_string(job.Files()) + " files, " +
                std::to_string(job.Bytes()) + " bytes copied\n";
        if (sources.excludedCount() > 0)
            text += "  " + std::to_string(sources.excludedCount()) +
                    " files and folders left out by the exclude patterns\n";
        if (sources.skippedLinkCount() > 0)
            text += "  " + std::to_string(sources.skippedLinkCount()) +
                    " symbolic links left out (--symlinks skip)\n";
    }
    json.EndArray();
    json.Decimal("seconds", seconds, 2);
    WarningsArray(json);
    EndDocument(json, kExitSuccess);
    if (s.json) {
        std::cout << json.Text();
        return;
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", seconds);
    std::cout << text << "built in " << took << " s\n";
}

} // namespace kt48pack

namespace kt48pack {

namespace {

// A host path as messages show it: below the current folder relative to it, else as it is.
std::string ShownHostPath(const char* hostPath, const fs::path& inputFolder) {
    fs::path path = fs::u8path(HostToUtf8(hostPath));
    if (path.is_relative() && !inputFolder.empty())
        path = inputFolder / path;
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec && path.is_absolute()) {
        const fs::path below = path.lexically_relative(here);
        if (!below.empty() && *below.begin() != "..")
            return ShownPath(below);
    }
    return ShownPath(path);
}

} // namespace

std::string FailureText(const PackerFailure& failure, const fs::path& inputFolder) {
    const char* image = failure.image == kPackerImageSystem ? "the system image"
                        : failure.image == kPackerImageUser ? "the user image"
                                                            : "the build";
    std::string text =
        std::string(image) + ": cannot " +
        (failure.operation != nullptr && *failure.operation != '\0' ? failure.operation : "go on");
    if (failure.hostPath != nullptr && *failure.hostPath != '\0')
        text += " '" + ShownHostPath(failure.hostPath, inputFolder) + "'";
    if (failure.reason != nullptr && *failure.reason != '\0')
        text += std::string(": ") + failure.reason;
    return text;
}

} // namespace kt48pack
