// kt48pack build --manifest: the build's inputs, options and images as one JSON document.
#include "tools/kt48pack/build_manifest.h"

#include <cstdlib>

#include "platform/platform.h"
#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/image/content_hash.h"
#include "tools/kt48pack/image/image_command.h"
#include "tools/kt48pack/image/image_disk.h"
#include "tools/kt48pack/image/volume_session.h"
#include "tools/kt48pack/image/volume_walk.h"
#include "tools/kt48pack/json_writer.h"
#include "tools/kt48pack/plan/depfile.h"
#include "tools/kt48pack/plan/side_output.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// The document's text goes to the file as it grows, a piece at a time.
class ManifestOutput {
  public:
    explicit ManifestOutput(const fs::path& file) : output_("--manifest", file, "manifest") {}
    JsonWriter& json() { return json_; }
    void Flush() { output_.Write(json_.Take()); }
    void Commit() {
        Flush();
        output_.Commit();
    }

  private:
    SideOutput output_;
    JsonWriter json_;
};

// {"path", "size", "sha256"} of a host input, the very file the check saw when expected is set.
void InputJson(ManifestOutput& out, const char* key, const fs::path& shown, const fs::path& real,
               const kt48::platform::FileIdentity* expected) {
    uint64_t size = 0;
    std::string error;
    const auto digest = HashHostFile(HostPath(real), expected, size, error);
    if (!digest)
        throw Failure("--manifest: the input '" + ShownPath(shown) + "' " + error);
    JsonWriter& json = out.json();
    json.BeginObject(key);
    json.String("path", shown.lexically_normal().generic_u8string());
    json.Number("size", size);
    json.String("sha256", C_CUSha256::Text(*digest));
}

void InputsJson(ManifestOutput& out, const BuildPlan& plan,
                const std::optional<fs::path>& project) {
    JsonWriter& json = out.json();
    json.BeginObject("inputs");
    if (project) {
        InputJson(out, "project", *project, *project, nullptr);
        json.EndObject();
    } else {
        json.Null("project");
    }
    const struct {
        const char* key;
        const fs::path& given;
        const fs::path& real;
        const kt48::platform::FileIdentity& identity;
    } singles[] = {{"loader", plan.loader, plan.loaderReal, plan.loaderIdentity},
                   {"root_file", plan.rootFile, plan.rootFileReal, plan.rootFileIdentity}};
    for (const auto& single : singles) {
        if (single.given.empty()) {
            json.Null(single.key);
            continue;
        }
        InputJson(out, single.key, single.given, single.real, &single.identity);
        json.EndObject();
    }
    json.BeginArray("files");
    for (const VolumeSources* sources : {&plan.userSources, &plan.systemSources}) {
        for (const FolderRegistration& r : sources->registrations()) {
            for (const HostFile& f : r.files) {
                InputJson(out, nullptr, f.path(), f.RealPath(), &f.identity);
                json.String("volume", sources == &plan.userSources ? "user" : "system");
                json.String("folder", r.folder);
                json.String("name", f.name);
                json.EndObject();
                out.Flush();
            }
        }
    }
    json.EndArray();
    json.EndObject();
}

void OptionsJson(JsonWriter& json, const BuildPlan& plan, const Settings& s) {
    json.BeginObject("options");
    json.Number("total_megabytes", plan.total);
    json.Number("reserved_megabytes", plan.reserved);
    json.Number("system_megabytes", plan.system);
    json.String("mode", kt48::FindPackingMode(plan.mode)->name);
    json.Number("format_code", plan.formatCode);
    json.String("root_file_in", plan.placement == kt48::kPlacementUser     ? "user"
                                : plan.placement == kt48::kPlacementSystem ? "system"
                                                                           : "none");
    json.String("user_label", Cp437ToUtf8(plan.userLabel));
    json.String("system_label", Cp437ToUtf8(plan.systemLabel));
    json.Bool("compact", s.compact);
    json.BeginArray("excludes");
    for (const std::string& pattern : s.excludes)
        json.String(nullptr, pattern);
    json.EndArray();
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"))
        json.String("source_date_epoch", epoch);
    else
        json.Null("source_date_epoch");
    json.EndObject();
}

// A time stamp, or only its date (the access stamp has no time).
void Stamp(JsonWriter& json, const char* key, uint16_t date, uint16_t time, bool dateOnly) {
    const std::string text = DateTimeText(date, time).substr(0, dateOnly ? 10 : std::string::npos);
    if (text.empty())
        json.Null(key);
    else
        json.String(key, text);
}

// Every entry of the volume as the walk yields it, with its content's SHA-256.
class EntryLister : public WalkVisitor {
  public:
    explicit EntryLister(ManifestOutput& out) : out_(out) {}
    void Entry(const WalkItem& item) override {
        const VolumeEntry& e = item.entry;
        JsonWriter& json = out_.json();
        json.BeginObject();
        json.String("path", item.path);
        json.String("type", e.IsFolder() ? "folder" : "file");
        if (!e.IsFolder()) {
            json.Number("size", e.size);
            const auto digest = HashWalkedFile(item);
            if (digest)
                json.String("sha256", C_CUSha256::Text(*digest));
            else
                json.Null("sha256");
        }
        json.Number("first_cluster", e.firstCluster);
        json.String("short_name", Cp437ToUtf8(e.shortName));
        json.Number("attributes", e.attributes);
        Stamp(json, "modified", e.writeDate, e.writeTime, false);
        Stamp(json, "created", e.createDate, e.createTime, false);
        Stamp(json, "accessed", e.accessDate, 0, true);
        json.EndObject();
        if (++written_ % 256 == 0)
            out_.Flush();
    }
    void Leave(const WalkItem&) override {}
    void Found(const Finding& finding) override { findings.push_back(finding); }
    std::vector<Finding> findings;

  private:
    ManifestOutput& out_;
    uint64_t written_ = 0;
};

void ImageJson(ManifestOutput& out, const ImageJob& job) {
    ImageFile file;
    ImageLayout layout;
    VolumeSession session;
    std::string error;
    if (!file.Open(job.path.u8string()))
        throw Failure("--manifest: " + file.error());
    const auto digest = HashImageRange(file, 0, file.length());
    if (!digest || !session.Open(file, layout, error))
        throw Failure("--manifest: the built image '" + ShownPath(job.given) +
                      "' cannot be read back: " + (digest ? error : file.error()));
    JsonWriter& json = out.json();
    const FatGeometry& g = layout.geometry;
    json.BeginObject();
    json.String("name", job.name);
    json.String("path", job.given.lexically_normal().generic_u8string());
    json.Number("size", file.length());
    json.String("sha256", C_CUSha256::Text(*digest));
    json.String("layout", LayoutName(layout));
    json.Number("loader_area", layout.loaderSize);
    json.Number("loader_used", layout.loaderUsed);
    if (layout.kind == ImageLayout::Kind::Table) {
        const FatPartitionInfo& p = layout.partitions[layout.chosen];
        json.Number("table_offset", layout.diskOffset);
        json.Number("partition_start", p.start);
        json.Number("partition_sectors", p.sectors);
    }
    json.Number("volume_offset", layout.volumeOffset);
    json.String("fat", FatTypeName(g.fatType));
    json.Number("cluster_bytes", g.bytesPerCluster);
    json.Number("clusters", g.clusterCount);
    json.Number("free_clusters", g.freeClusters);
    json.String("label", LabelText(g.rootLabel));
    json.String("serial", Hex(g.serial, 8));
    json.BeginArray("entries");
    EntryLister lister(out);
    VolumeWalk walk(g);
    if (!walk.Run(lister, error))
        throw Failure("--manifest: the built image '" + ShownPath(job.given) +
                      "' cannot be read back: " + error);
    json.EndArray();
    json.BeginArray("findings");
    for (const Finding& finding : lister.findings)
        FindingJson(json, finding);
    json.EndArray();
    json.EndObject();
    out.Flush();
}

} // namespace

void WriteManifest(const fs::path& file, const BuildPlan& plan, const Settings& s) {
    ManifestOutput out(file);
    JsonWriter& json = out.json();
    json.BeginObject();
    InputsJson(out, plan, s.project);
    OptionsJson(json, plan, s);
    json.BeginArray("images");
    for (const ImageJob& job : plan.jobs)
        ImageJson(out, job);
    json.EndArray();
    json.EndObject();
    out.Commit();
}

} // namespace kt48pack
