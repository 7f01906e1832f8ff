// kt48pack build: configures the plug-in, registers the host files and builds the images.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "packer/imagerules.h"
#include "platform/platform.h"
#include "tools/kt48pack/build_report.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/packer_module.h"
#include "tools/kt48pack/plan/build_plan.h"
#include "tools/kt48pack/plan/depfile.h"
#include "tools/kt48pack/plan/outputs.h"
#include "tools/kt48pack/progress.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

std::string MultiString(const HostPaths& host, const std::vector<HostFile>& files) {
    std::string out;
    for (const HostFile& f : files) {
        out += host.Text(f.path());
        out += '\0';
    }
    out += '\0';
    if (files.empty())
        out += '\0';
    return out;
}

// The plug-in measures and packs a loader file in every mode; without --loader it gets an
// empty one, removed again when the build ends.
struct EmptyLoader {
    fs::path path;
    EmptyLoader() {
        std::random_device random;
        path = fs::temp_directory_path() /
               ("kt48pack-empty-loader-" + std::to_string(random()) + ".bin");
        std::ofstream(path, std::ios::binary | std::ios::trunc);
        if (!fs::exists(path))
            throw Failure("cannot create an empty loader file in '" +
                          ShownPath(fs::temp_directory_path()) + "'");
    }
    ~EmptyLoader() {
        std::error_code ec;
        fs::remove(path, ec);
    }
    EmptyLoader(const EmptyLoader&) = delete;
    EmptyLoader& operator=(const EmptyLoader&) = delete;
};

// What kt48pack asks of the plug-in beyond its documented interface: the images replace their
// paths together and whole (full length unless --compact), and a stop removes what the build
// made.
uint32_t HostOptions(const Settings& s) {
    return kt48::kHostReplaceTogether | kt48::kHostInterruptCleanup |
           (s.compact ? 0 : kt48::kHostFullLength);
}

void Configure(PackerObject& packer, const Settings& s, const BuildPlan& plan,
               const fs::path& loader) {
    const std::string rootText = s.rootFile ? plan.host.Text(plan.rootFile) : "";
    if (!packer->Configure(kt48::ModeWithHostOptions(plan.mode, HostOptions(s)),
                           plan.host.Text(loader).c_str(), rootText.c_str(),
                           static_cast<uint32_t>(plan.total), static_cast<uint32_t>(plan.reserved),
                           plan.systemMegabytes, plan.userLabel.c_str(), plan.systemLabel.c_str(),
                           plan.formatCode))
        throw Failure(packer.ErrorText("Configure failed"));
}

void Register(PackerObject& packer, const Settings& s, const BuildPlan& plan) {
    for (const FolderRegistration& r : plan.userSources.registrations()) {
        ShowRegistration(s, "user", r);
        const std::string list = MultiString(plan.host, r.files);
        if (!packer->AddUserFolder(list.data(), Utf8ToHost(r.folder).c_str()) && !r.files.empty())
            throw Failure(packer.ErrorText("registering user folder " + r.folder + " failed"));
    }
    for (const FolderRegistration& r : plan.systemSources.registrations()) {
        ShowRegistration(s, "system", r);
        const std::string list = MultiString(plan.host, r.files);
        if (!packer->AddSystemFolder(list.data(), Utf8ToHost(r.folder).c_str()) && !r.files.empty())
            throw Failure(packer.ErrorText("registering system folder " + r.folder + " failed"));
    }
}

// Build, with the progress line watching the images grow; its time in seconds.
double BuildImages(PackerObject& packer, const BuildPlan& plan) {
    std::vector<BuildProgress::Image> watched;
    for (const ImageJob& job : plan.jobs)
        watched.push_back({job.name, job.path, FreeTempNames(job.path),
                           job.loaderArea + job.geometry.DataOffset(), job.Bytes(),
                           std::string(job.name) == "user"});
    const auto start = std::chrono::steady_clock::now();
    const std::string systemText = plan.system > 0 ? plan.host.Text(plan.jobs.front().path) : "";
    int built;
    {
        InterruptCleanup cleanup(plan);
        BuildProgress progress(watched, kt48::platform::StandardErrorIsTerminal() && !Quiet());
        const WorkingFolder inHostFolder(plan.host.folder()); // where the paths start
        built = packer->Build(plan.host.Text(plan.jobs.back().path).c_str(), systemText.c_str());
    }
    if (!built) {
        // The plug-in's message stays as it is; what kt48pack can see of the cause follows it.
        const std::string cause = FailureCause(plan);
        throw Failure(packer.ErrorText("the build failed") +
                      (cause.empty() ? "" : " (" + cause + ")"));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plug-in's file ends after the last sector it wrote; fsck.fat, loop mounts and emulators
// want the whole disk the partition table describes. Extending the file adds zeros after the
// plug-in's bytes (a hole, where the file system keeps sparse files) and changes none of them.
void ExtendToFullLength(const BuildPlan& plan) {
    const kt48::platform::FileSizeLimitAsError limitAsError;
    for (const ImageJob& job : plan.jobs) {
        kt48::platform::File file;
        const std::int64_t size =
            file.Open(HostPath(job.path).c_str(), kt48::platform::OpenMode::ReadWrite) ? file.Size()
                                                                                       : -1;
        if (size >= 0 && uint64_t(size) >= job.diskBytes)
            continue;
        if (size < 0 || !file.Resize(static_cast<std::int64_t>(job.diskBytes)))
            throw Failure("the " + std::string(job.name) + " image '" + ShownPath(job.given) +
                          "' was built, but cannot be extended to the " + HumanSize(job.diskBytes) +
                          " of its disk (--compact leaves it as it is)");
    }
}

// Everything through the loaded plug-in, in the host's order: Configure, the registrations,
// Build. Returns the time Build took.
double CallPlugin(const Settings& s, const BuildPlan& plan) {
    std::optional<EmptyLoader> empty;
    fs::path loader = plan.loader;
    if (loader.empty()) {
        empty.emplace();
        loader = empty->path;
    }
    PackerModule module(s.module ? *s.module : DefaultModulePath());
    PackerObject packer(module);
    {
        const WorkingFolder inHostFolder(plan.host.folder()); // where the paths start
        Configure(packer, s, plan, loader);
        Register(packer, s, plan);
    }
    return BuildImages(packer, plan);
}

} // namespace

int RunBuild(const std::vector<std::string>& argv) {
    ArgCursor args("build", argv);
    Settings s;
    if (ParseBuildCommandLine(args, s) == Parsed::kHelpShown)
        return kExitSuccess;
    SetVerbosity(s.verbosity);
    if (s.project)
        MergeProject(ProjectFile(*s.project), args, s);
    BuildPlan plan;
    PlanBuild(s, args, plan);
    kt48::platform::PausePoint("scanned");
    if (s.dryRun) {
        PrintPlan(s, plan);
        return kExitSuccess;
    }
    const std::optional<Depfile> depfile =
        s.depfile ? std::optional(PrepareDepfile(*s.depfile, plan, s.project)) : std::nullopt;
    const double seconds = CallPlugin(s, plan);
    if (!s.compact)
        ExtendToFullLength(plan);
    if (depfile)
        WriteDepfile(*depfile);
    PrintSummary(s, plan, seconds);
    return kExitSuccess;
}

} // namespace kt48pack
