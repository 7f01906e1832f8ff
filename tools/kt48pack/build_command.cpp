// kt48pack build: configures the plug-in, registers the host files and builds the images.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "packer/hostextension.h"
#include "packer/packing_rules.h"
#include "platform/platform.h"
#include "tools/kt48pack/build_manifest.h"
#include "tools/kt48pack/build_report.h"
#include "tools/kt48pack/commands.h"
#include "tools/kt48pack/diagnostics.h"
#include "tools/kt48pack/packer_module.h"
#include "tools/kt48pack/plan/build_plan.h"
#include "tools/kt48pack/plan/depfile.h"
#include "tools/kt48pack/plan/followed_hints.h"
#include "tools/kt48pack/plan/output_lock.h"
#include "tools/kt48pack/plan/outputs.h"
#include "tools/kt48pack/progress.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {

// Each file by its path without links as the check made it (below the folder that holds every
// tree, which the plug-in walks from through the handle kt48pack holds, or absolute), followed by
// its identity, size and times as the check saw them (checked inputs): the plug-in walks that
// path following no link (but the name of one the scan followed) and copies that very file, as
// it was then, or fails.
std::string MultiString(const std::vector<HostFile>& files) {
    std::string out;
    for (const HostFile& f : files) {
        out += f.hostText.empty() ? HostPath(f.RealPath()) : f.hostText;
        out += '\0';
        kt48::platform::FileFacts scanned;
        scanned.identity = f.identity;
        scanned.size = static_cast<int64_t>(f.bytes);
        scanned.modified = f.modified;
        scanned.changed = f.changed;
        out += kt48::InputIdentityText(scanned, f.FollowsLink());
        out += '\0';
    }
    out += '\0';
    if (files.empty())
        out += '\0';
    return out;
}

// The plug-in measures and packs a loader file in every mode; without --loader it gets an
// empty one, made exclusively in the temporary folder and removed again when the build ends or
// is stopped (each time only while its name is still that file): an output never committed.
struct EmptyLoader {
    fs::path path; // without links, as the plug-in gets it
    kt48::platform::AtomicOutput file;
    explicit EmptyLoader(kt48::platform::InterruptCleanup& cleanup) : file(&cleanup, {}) {
        const fs::path folder = RealPathOf(fs::temp_directory_path());
        if (!file.Create(HostPath(folder / "kt48pack-empty-loader.bin").c_str()))
            throw Failure("cannot create an empty loader file in '" + ShownPath(folder) + "'");
        file.CloseFile(); // the plug-in opens it
        path = folder / fs::u8path(HostToUtf8(file.tempName()));
    }
};

// What kt48pack asks of the plug-in beyond its documented interface: the images replace their
// paths together and whole (full length unless --compact), the inputs are the files the check
// saw, a stop removes what the build made, short-name tails go on past ~9999, and the images
// are synced unless --no-sync.
uint32_t HostOptions(const Settings& s) {
    return kPackerReplaceTogether | kPackerInterruptCleanup | kPackerCheckedInputs |
           kPackerWideTails | (s.compact ? 0u : uint32_t{kPackerFullLength}) |
           (s.sync && !*s.sync ? uint32_t{kPackerNoSync} : 0u);
}

void Configure(PackerObject& packer, const Settings& s, const BuildPlan& plan,
               const fs::path& loader) {
    if (!packer.Extension().SetHostOptions(HostOptions(s)))
        throw Failure("the plug-in refuses the host options of this kt48pack");
    // Absolute, as every path the plug-in gets (the loader and the root file keep the plug-in's
    // 259-byte limit).
    const std::string rootText = s.rootFile ? HostPath(plan.rootFileReal) : "";
    if (!packer->Configure(plan.mode, HostPath(loader).c_str(), rootText.c_str(),
                           static_cast<uint32_t>(plan.total), static_cast<uint32_t>(plan.reserved),
                           plan.systemMegabytes, plan.userLabel.c_str(), plan.systemLabel.c_str(),
                           plan.formatCode))
        throw Failure(packer.ErrorText("Configure failed"));
}

void Register(PackerObject& packer, const Settings& s, const BuildPlan& plan) {
    for (const FolderRegistration& r : plan.userSources.registrations()) {
        ShowRegistration(s, "user", r);
        const std::string list = MultiString(r.files);
        if (!packer->AddUserFolder(list.data(), Utf8ToHost(r.folder).c_str()) && !r.files.empty())
            throw Failure(packer.ErrorText("registering user folder " + r.folder + " failed"));
    }
    for (const FolderRegistration& r : plan.systemSources.registrations()) {
        ShowRegistration(s, "system", r);
        const std::string list = MultiString(r.files);
        if (!packer->AddSystemFolder(list.data(), Utf8ToHost(r.folder).c_str()) && !r.files.empty())
            throw Failure(packer.ErrorText("registering system folder " + r.folder + " failed"));
    }
}

// The folders of a build, held from the end of the checks to the end of the summary: the one
// that holds every tree, from which the plug-in walks the trees' files, and those the images go
// into, in which it writes, renames and syncs each image; the summary reads the images back from
// there. Whatever becomes of the folders' paths meanwhile, the build reads and writes in them.
class HeldFolders {
  public:
    explicit HeldFolders(const BuildPlan& plan) {
        const fs::path& trees = plan.host.folder();
        if (!trees.empty() && !inputs_.Open(HostPath(trees).c_str()))
            throw Failure("cannot open the folder '" + ShownPath(trees) + "' of the trees");
        for (const ImageJob& job : plan.jobs) {
            const fs::path parent = job.path.parent_path();
            Output& out = std::string(job.name) == "system" ? system_ : user_;
            if (!out.folder.Open(HostPath(parent).c_str()))
                throw Failure("cannot open the folder '" + ShownPath(parent) + "' of " +
                              job.origin + " '" + ShownPath(job.given) + "'");
            out.name = HostPath(job.path.filename());
        }
    }
    // SetInputFolder's argument (-1: the paths are absolute), and that folder's path when held.
    std::intptr_t InputFolder() const { return Handle(inputs_); }
    fs::path InputFolderPath() const {
        return inputs_.IsOpen() ? fs::u8path(HostToUtf8(inputs_.path())) : fs::path();
    }
    // BuildIn's arguments.
    std::intptr_t UserFolder() const { return Handle(user_); }
    const char* UserName() const { return user_.name.c_str(); }
    std::intptr_t SystemFolder() const { return Handle(system_); }
    const char* SystemName() const { return system_.name.c_str(); }
    // Where each image of the plan can be read now (UTF-8), in the plan's order.
    std::vector<std::string> ImageFiles(const BuildPlan& plan) const {
        std::vector<std::string> files;
        for (const ImageJob& job : plan.jobs) {
            const Output& out = std::string(job.name) == "system" ? system_ : user_;
            files.push_back(HostToUtf8(kt48::platform::ReachablePathOf(out.folder, out.name)));
        }
        return files;
    }

  private:
    struct Output {
        kt48::platform::Folder folder;
        std::string name;
    };
    static std::intptr_t Handle(const kt48::platform::Folder& folder) {
        return kt48::platform::HandleAsInteger(folder.IsOpen() ? folder.native()
                                                               : kt48::platform::File::kInvalid);
    }
    static std::intptr_t Handle(const Output& out) { return Handle(out.folder); }
    kt48::platform::Folder inputs_;
    Output user_, system_;
};

// BuildIn, with the progress line showing what the plug-in reports; its time in seconds.
double BuildImages(PackerObject& packer, const HeldFolders& folders) {
    const auto start = std::chrono::steady_clock::now();
    int built;
    {
        BuildProgress progress(kt48::platform::StandardErrorIsTerminal() && !Quiet());
        packer.Extension().SetProgress(&BuildProgress::Receive, &progress);
        built = packer.Extension().BuildIn(folders.UserFolder(), folders.UserName(),
                                           folders.SystemFolder(), folders.SystemName());
        packer.Extension().SetProgress(nullptr, nullptr);
    }
    if (!built) {
        // The plug-in's message stays as it is; the cause it met follows it.
        PackerFailure failure = {};
        const bool known = packer.Extension().GetFailure(&failure) == 1;
        throw Failure(packer.ErrorText("the build failed") +
                      (known ? " (" + FailureText(failure, folders.InputFolderPath()) + ")" : ""));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Everything through the loaded plug-in, in the host's order: Configure, the registrations,
// Build. Returns the time Build took.
double CallPlugin(const Settings& s, const BuildPlan& plan, const HeldFolders& folders) {
    // A stop removes the empty loader; during Build the plug-in first removes the image files
    // it made and hands the signal on to this, which ends kt48pack with 128 + the signal.
    kt48::platform::InterruptCleanup cleanup(kt48::platform::InterruptEnding::Exit);
    const OutputLock lock(plan, !s.noWait);
    std::optional<EmptyLoader> empty;
    fs::path loader = plan.loaderReal;
    if (loader.empty()) {
        empty.emplace(cleanup);
        loader = empty->path;
    }
    PackerModule module(s.module ? *s.module : DefaultModulePath());
    PackerObject packer(module);
    if (!packer.Extension().SetInputFolder(folders.InputFolder()))
        throw Failure("the plug-in refuses the folder of the trees");
    Configure(packer, s, plan, loader);
    Register(packer, s, plan);
    return BuildImages(packer, folders);
}

} // namespace

int RunBuild(const std::vector<std::string>& argv) {
    ArgCursor args("build", argv);
    Settings s;
    if (ParseBuildCommandLine(args, s) == Parsed::kHelpShown)
        return kExitSuccess;
    SetVerbosity(s.verbosity);
    if (s.project)
        MergeProject(*s.project, args, s);
    BuildPlan plan;
    PlanBuildFollowingHints(argv, s, args, plan);
    std::optional<HeldFolders> folders;
    if (!s.dryRun)
        folders.emplace(plan);
    kt48::platform::PausePoint("scanned");
    if (s.dryRun) {
        kt48::platform::IgnoreBrokenPipes(); // a closed output fails the report, not the process
        PrintPlan(s, plan);
        return kExitSuccess;
    }
    const std::optional<Depfile> depfile =
        s.depfile ? std::optional(PrepareDepfile(*s.depfile, plan, s.project)) : std::nullopt;
    const std::optional<fs::path> manifest =
        s.manifest ? std::optional(CheckExtraOutput("--manifest", *s.manifest, plan, s.project))
                   : std::nullopt;
    const double seconds = CallPlugin(s, plan, *folders);
    if (depfile)
        WriteDepfile(*depfile);
    if (manifest)
        WriteManifest(*manifest, plan, s);
    kt48::platform::IgnoreBrokenPipes(); // the images are in place: only the report is left
    PrintSummary(s, plan, folders->ImageFiles(plan), seconds);
    return kExitSuccess;
}

} // namespace kt48pack
