// Packer: building the system and user image files (partition table, FAT volume, files, loader).
#include "packer/build.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cu/stringlist.h"
#include "fatvol/fat.h"
#include "packer/copy.h"
#include "packer/imagedriver.h"
#include "packer/loader.h"
#include "packer/packerkt48.h"
#include "packer/packing_rules.h"
#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

const char kSystemImageFailed[] = "Create system image file fail.";
const char kUserImageFailed[] = "Create user image file fail.";
const char16_t kDrive[] = u"A:";

constexpr uint32_t kSectorsPerKB = 2;
constexpr uint64_t kSectorBytes = 512;
// Images of this many kilobytes or fewer leave no partition behind the 64 leading sectors.
constexpr int64_t kSmallestImageKB = kPartitionFirstSector / kSectorsPerKB;
// The partition table and the partition entry count sectors in 32 bits.
constexpr int64_t kLargestImageSectors = 0xFFFFFFFFll;

// detail: what a host that asked for more than the fixed messages (host options) is told too.
void SetError(const BuildJob& job, const char* message, const char* detail = nullptr) {
    std::snprintf(job.errorText, kPackerErrorTextSize, "%s%s", message,
                  job.hostOptions != 0 && detail != nullptr ? detail : "");
}

bool HasPath(const char* path) {
    return path != nullptr && *path != '\0';
}

bool RootFileIsCopied(const BuildJob& job) {
    return job.placementCode == kt48::kPlacementUser || job.placementCode == kt48::kPlacementSystem;
}

bool Has(const BuildJob& job, uint32_t option) {
    return (job.hostOptions & option) != 0;
}

// Where an image goes: a held folder and a name in it, so that whatever becomes of the folder's
// path during the build, the image is written, renamed and removed there and nowhere else. From a
// path (the plain Build), the folder of its folder part is opened when the image starts.
struct ImageTarget {
    platform::Folder folder;
    std::string name;
    bool IsSet() const { return folder.IsOpen() && !name.empty(); }
    std::string Shown() const { return folder.PathOf(name); }
};

// False when path has no file name or its folder cannot be opened (the report says why).
bool TargetOfPath(const char* path, ImageTarget& target, BuildReport& report) {
    if (!HasPath(path)) {
        return false;
    }
    if (!platform::OpenFolderOf(path, target.folder, target.name)) {
        report.FailWithSystemError("open folder", path);
        return false;
    }
    return true;
}

bool TargetOfHandle(std::intptr_t folder, const char* name, ImageTarget& target,
                    BuildReport& report) {
    target.name = HasPath(name) && std::strpbrk(name, "/\\") == nullptr ? name : "";
    if (!target.folder.Open(platform::HandleOfInteger(folder))) {
        report.Fail("open folder", name, 0, "the folder handle the host gave is no open folder");
        return false;
    }
    return true;
}

// True when the target names an existing file that this build reads (or, for the user image,
// the system image it just made): deleting or rewriting it would destroy an input. Listed
// identities (checked inputs) are compared as they are; other inputs are looked at.
bool NamesAnInput(const BuildJob& job, const ImageTarget& target, const ImageTarget* systemImage) {
    platform::FileIdentity image;
    if (platform::ClassifyPathIn(target.folder, target.name.c_str()) ==
            platform::PathKind::Missing ||
        !platform::IdentifyFileIn(target.folder, target.name.c_str(), image)) {
        return false;
    }
    const auto is = [&image](const char* input) {
        platform::FileIdentity identity;
        return input != nullptr && platform::IdentifyFile(input, identity) && identity == image;
    };
    platform::FileIdentity system;
    if (is(job.loaderPath) || (RootFileIsCopied(job) && is(job.rootFilePath)) ||
        (systemImage != nullptr &&
         platform::IdentifyFileIn(systemImage->folder, systemImage->name.c_str(), system) &&
         system == image)) {
        return true;
    }
    const bool listed = Has(job, kPackerCheckedInputs);
    for (const FolderMap* map : {job.systemFolders, job.userFolders}) {
        if (map == nullptr) {
            continue;
        }
        for (const auto& entry : *map) {
            C_CUStringList* files = entry.second;
            for (std::int32_t i = 0, n = files->GetCount(); i < n; i += listed ? 2 : 1) {
                platform::FileIdentity identity;
                bool followsLink = false;
                if (listed ? kt48::ParseInputIdentity(files->GetAt(i + 1), identity.volume,
                                                      identity.file, followsLink) &&
                                 identity == image
                           : is(files->GetAt(i))) {
                    return true;
                }
            }
        }
    }
    return false;
}

// The image's sector count when it has room for a partition and fits the 32-bit layout.
bool ImageSectors(int64_t sizeKB, uint32_t& sectors) {
    if (sizeKB <= kSmallestImageKB || sizeKB > kLargestImageSectors / kSectorsPerKB) {
        return false;
    }
    sectors = static_cast<uint32_t>(sizeKB * kSectorsPerKB);
    return true;
}

const char* ImageMessage(ImageKind which) {
    return which == ImageKind::System ? kSystemImageFailed : kUserImageFailed;
}

const char* ImageName(ImageKind which) {
    return which == ImageKind::System ? "system" : "user";
}

PackerImage ReportedImage(ImageKind which) {
    return which == ImageKind::System ? kPackerImageSystem : kPackerImageUser;
}

// Why a finished image did not replace its path, for hosts that asked for more than the fixed
// message (host options); appended to the image's message.
const char kTempReplaced[] = " Its temporary file is no longer the one this build made; it was "
                             "left alone and nothing was renamed.";
const char kPathNotAFile[] = " Its path no longer names a regular file.";
const char kOnlySystemReplaced[] = " The system image replaced its path; the user image did not.";

// Refuses, before anything on the host is touched, an image too small or too large for the
// layout, or a target that names a file this build reads: true, with the image's message.
bool RefuseImage(const BuildJob& job, const ImageTarget& target, int64_t sizeKB,
                 const ImageTarget* systemImage, ImageKind which, uint32_t& sectors) {
    const char* why = !target.IsSet()                  ? "no image path was given"
                      : !ImageSectors(sizeKB, sectors) ? "the image is too small for a partition, "
                                                         "or larger than its table can describe"
                      : NamesAnInput(job, target, systemImage)
                          ? "the image path names a file this build reads"
                          : nullptr;
    if (why != nullptr) {
        job.report->Fail("check", target.IsSet() ? target.Shown().c_str() : "", 0, why);
        SetError(job, ImageMessage(which));
        return true;
    }
    return false;
}

// Gives up on an image after its checks passed: the image's message, and no image at its target
// (an earlier image there, a regular file, is removed as a failed image is).
int FailImage(const BuildJob& job, const ImageTarget& target, const char* message,
              const char* detail = nullptr) {
    if (message != nullptr) {
        SetError(job, message, detail);
    }
    platform::RemoveRegularFileIn(target.folder, target.name.c_str());
    return 0;
}

// The file a build writes an image into: a platform AtomicOutput beside the target, reached
// through its one handle (the image driver, the loader packing, the sync) until it is renamed
// onto the target when complete; with the pause points "<image>-created", "-extend", "-rename".
// Without sync (kPackerNoSync) neither the file nor its folder is synced.
class ImageOutput {
  public:
    // syncLater: Finish only starts the sync, Sync waits for it (an image that waits for another).
    ImageOutput(ImageKind which, const BuildJob& job, platform::InterruptCleanup* cleanup,
                bool syncLater = false)
        : m_output(cleanup,
                   {platform::Replacing::RegularFile, !Has(job, kPackerNoSync), ImageName(which)}),
          m_report(*job.report), m_syncLater(syncLater) {}

    bool Create(const ImageTarget& target) {
        if (!m_output.Create(target.folder, target.name.c_str())) {
            const int code = m_output.CreateError();
            m_report.Fail("create", target.Shown().c_str(), code,
                          code != 0 ? nullptr : "every temporary name beside it is taken");
            return false;
        }
        m_report.SetImageFile(m_output.TempPath().c_str());
        return true;
    }

    platform::File& file() { return m_output.file(); }
    std::string tempPath() const { return m_output.TempPath(); }

    // Makes the file length bytes long when it is shorter (0: as it is), then syncs it (with
    // syncLater: starts its sync).
    bool Finish(uint64_t length) {
        if (!(m_syncLater ? m_output.Extend(length) : m_output.Finish(length))) {
            m_report.FailWithSystemError(m_syncLater ? "extend" : "extend and sync",
                                         m_output.TempPath().c_str());
            return false;
        }
        return true;
    }

    // Waits for the sync that Finish started (syncLater).
    bool Sync() {
        if (!m_output.Sync()) {
            m_report.FailWithSystemError("sync", m_output.TempPath().c_str());
            return false;
        }
        return true;
    }

    // True when the finished file may be renamed onto the target: its temporary name is still
    // its own, and the target names a regular file or nothing. detail: why not.
    bool Ready(const char*& detail) { return Failed(m_output.Check(), detail); }

    // Renames the finished file onto the target (a regular file there is replaced, nothing
    // else), then syncs the folder. detail: why not, when it fails.
    bool Commit(const char*& detail) {
        const platform::OutputFailure failure = m_output.Commit();
        const int code = platform::LastSystemError();
        if (failure == platform::OutputFailure::RenameFailed) {
            m_report.Fail("rename", m_output.TempPath().c_str(), code);
        }
        return Failed(failure, detail);
    }

  private:
    bool Failed(platform::OutputFailure failure, const char*& detail) {
        detail = nullptr;
        if (failure == platform::OutputFailure::TargetNotFile ||
            failure == platform::OutputFailure::TargetFolder) {
            detail = kPathNotAFile;
            m_report.Fail("rename", m_output.folder().PathOf(m_output.target()).c_str(), 0,
                          "it no longer names a regular file");
        } else if (failure != platform::OutputFailure::None) {
            detail = kTempReplaced;
            m_report.Fail("rename", m_output.TempPath().c_str(), 0,
                          "it is no longer the file this build made; it was left alone");
        }
        return detail == nullptr;
    }

    platform::AtomicOutput m_output;
    BuildReport& m_report;
    bool m_syncLater;
};

// Bytes in front of the user image: the loader area of a mode that packs in front. A mode
// without a row has nothing in front; its loader cannot be packed.
uint32_t LoaderAreaBytes(const BuildJob& job, ImageKind which) {
    const kt48::PackingMode* mode = kt48::FindPackingMode(job.packingMode);
    if (which != ImageKind::User || mode == nullptr ||
        mode->placement != kt48::LoaderPlacement::InFront) {
        return 0;
    }
    return mode->loaderAreaKB * 1024;
}

// Packs the loader into the user image's file by packing mode; 1, or 0 with the message.
int PackUserLoader(const BuildJob& job, platform::File& image, HostFileOpener& opener) {
    const kt48::PackingMode* mode = kt48::FindPackingMode(job.packingMode);
    if (mode == nullptr) {
        SetError(job, kUserImageFailed);
        return 0;
    }
    platform::File loader;
    std::int64_t size = -1;
    opener.OpenUnlisted(job.loaderPath, loader, size); // failing: "Pack loader program fail."
    if (size > 0) {
        job.report->Phase(kPackerImageUser, kPackerPhaseLoader);
    }
    const uint32_t area = mode->loaderAreaKB * 1024;
    const int packed = mode->placement == kt48::LoaderPlacement::Inside
                           ? PackLoaderInside(image, loader, size, area, job.errorText)
                           : PackLoaderAhead(image, loader, size, area, job.errorText);
    if (!packed && loader.IsOpen()) {
        const bool tooLarge = size > static_cast<std::int64_t>(area);
        const int code = platform::LastSystemError();
        job.report->Fail(tooLarge ? "check" : "pack loader",
                         tooLarge ? job.loaderPath : job.report->ImageFile(), tooLarge ? 0 : code,
                         tooLarge ? "the loader grew past its area since Configure" : nullptr);
    }
    return packed;
}

enum class Written { Complete, Refused, Failed };

// Writes one image into out, a temporary file beside its target, from its checks to a complete,
// synced file (the user image behind its loader area, with its loader); the image's message
// when it fails. Nothing at the target is touched.
Written WriteImage(const BuildJob& job, const ImageTarget& target, int64_t sizeKB,
                   const ImageTarget* systemImage, ImageKind which, ImageOutput& out) {
    uint32_t sectors = 0;
    if (RefuseImage(job, target, sizeKB, systemImage, which, sectors)) {
        return Written::Refused;
    }
    // Only a regular file may be replaced: a folder, link, device, FIFO or socket at the target
    // is left as it is.
    if (platform::ClassifyPathIn(target.folder, target.name.c_str()) == platform::PathKind::Other) {
        job.report->Fail("check", target.Shown().c_str(), 0,
                         "the image path names something other than a file");
        SetError(job, ImageMessage(which));
        return Written::Refused;
    }
    HostFileOpener opener(Has(job, kPackerCheckedInputs), ImageName(which), job.report,
                          job.inputFolder);
    job.report->Phase(ReportedImage(which), kPackerPhaseTables);
    if (!out.Create(target)) {
        SetError(job, ImageMessage(which));
        return Written::Failed;
    }
    ImageDriverUseFile(&out.file(), !Has(job, kPackerNoSync));
    const int volume =
        CreateVolumeImage(job, out.tempPath().c_str(), LoaderAreaBytes(job, which),
                          kPartitionFirstSector, sectors - kPartitionFirstSector, which, &opener);
    ImageDriverUseFile(nullptr);
    if (!volume) {
        SetError(job, ImageMessage(which));
        return Written::Failed;
    }
    if (which == ImageKind::User && !PackUserLoader(job, out.file(), opener)) {
        return Written::Failed; // with the packing's own message
    }
    const uint64_t full = Has(job, kPackerFullLength)
                              ? LoaderAreaBytes(job, which) + uint64_t(sectors) * kSectorBytes
                              : 0;
    job.report->Phase(ReportedImage(which), kPackerPhaseSync);
    if (!out.Finish(full)) {
        SetError(job, ImageMessage(which));
        return Written::Failed;
    }
    return Written::Complete;
}

// One image from its checks to its place at its target, on its own: the target holds either
// what it held before or the whole new image, never a part of one; a failed image removes the
// file there.
int BuildImage(const BuildJob& job, const ImageTarget& target, int64_t sizeKB,
               const ImageTarget* systemImage, ImageKind which,
               platform::InterruptCleanup* cleanup) {
    ImageOutput out(which, job, cleanup);
    const Written written = WriteImage(job, target, sizeKB, systemImage, which, out);
    if (written == Written::Refused) {
        return 0;
    }
    if (written == Written::Failed) {
        return FailImage(job, target, nullptr);
    }
    const char* detail = nullptr;
    if (!out.Commit(detail)) {
        return FailImage(job, target, ImageMessage(which), detail);
    }
    job.report->Phase(ReportedImage(which), kPackerPhaseDone);
    return 1;
}

// Both images written first, then renamed into place one right after the other with the stop
// signals held; a failure before the renames leaves both targets as they were.
int BuildImagesTogether(const BuildJob& job, const ImageTarget& userImage,
                        const ImageTarget& systemImage, platform::InterruptCleanup* cleanup) {
    const bool withSystem = job.systemImageKB != 0;
    std::optional<ImageOutput> system;
    if (withSystem) {
        // Its sync runs while the user image is built, and is waited for before the renames.
        system.emplace(ImageKind::System, job, cleanup, true);
        if (WriteImage(job, systemImage, job.systemImageKB, nullptr, ImageKind::System, *system) !=
            Written::Complete) {
            return 0;
        }
    }
    ImageOutput user(ImageKind::User, job, cleanup);
    if (WriteImage(job, userImage, job.userImageKB, withSystem ? &systemImage : nullptr,
                   ImageKind::User, user) != Written::Complete) {
        return 0;
    }
    if (system && !system->Sync()) {
        SetError(job, kSystemImageFailed);
        return 0;
    }
    const platform::StopSignalsHeld held;
    const char* detail = nullptr;
    // Both are looked at before either is renamed, so that a name taken over meanwhile keeps the
    // pair as it was.
    if (system && !system->Ready(detail)) {
        SetError(job, kSystemImageFailed, detail);
        return 0;
    }
    if (!user.Ready(detail)) {
        SetError(job, kUserImageFailed, detail);
        return 0;
    }
    if (system && !system->Commit(detail)) {
        SetError(job, kSystemImageFailed, detail);
        return 0;
    }
    if (!user.Commit(detail)) {
        const std::string both =
            std::string(system ? kOnlySystemReplaced : "") + (detail != nullptr ? detail : "");
        SetError(job, kUserImageFailed, both.c_str());
        return 0;
    }
    platform::PausePoint("renamed");
    if (system) {
        job.report->Phase(kPackerImageSystem, kPackerPhaseDone);
    }
    job.report->Phase(kPackerImageUser, kPackerPhaseDone);
    return 1;
}

// Starts the report of a build: the files and bytes it copies, the host files measured as they
// are now, counted only for a host that follows the progress.
void StartReport(const BuildJob& job) {
    uint32_t files = 0;
    uint64_t bytes = 0;
    if (job.report->WantsProgress()) {
        const bool listed = Has(job, kPackerCheckedInputs);
        HostFileOpener opener(listed, "count", nullptr, job.inputFolder);
        const auto add = [&](const char* path, const char* identity) {
            ++files;
            const std::int64_t length = opener.Measure(path, identity);
            bytes += length > 0 ? static_cast<uint64_t>(length) : 0;
        };
        const bool withSystem = job.systemImageKB != 0;
        if ((job.placementCode == kt48::kPlacementUser) ||
            (job.placementCode == kt48::kPlacementSystem && withSystem)) {
            add(job.rootFilePath, nullptr);
        }
        for (const FolderMap* map : {withSystem ? job.systemFolders : nullptr, job.userFolders}) {
            for (const auto& entry : map != nullptr ? *map : FolderMap()) {
                C_CUStringList& list = *entry.second;
                for (std::int32_t i = 0, n = list.GetCount(); i < n; i += listed ? 2 : 1) {
                    add(list.GetAt(i), listed ? list.GetAt(i + 1) : nullptr);
                }
            }
        }
    }
    job.report->Start(files, bytes);
}

// The images, the system image (when it has a size) first, to the targets made by target (which
// gets the image, the target and the report) once the report has started.
template <typename MakeTarget> int BuildImagesReported(const BuildJob& job, MakeTarget target);

} // namespace

int CreateVolumeImage(const BuildJob& job, const char* path, uint64_t diskOffset,
                      uint32_t firstSector, uint32_t partitionSectors, ImageKind which,
                      HostFileOpener* opener) {
    const bool system = which == ImageKind::System;
    FatInit(0);
    ImageDriverTakeFailure(); // a failure of an earlier image is not this one's
    RegisterImageDriver();
    ImageDriverSetDiskOffset(diskOffset);
    const FormatChoice format =
        ChooseFormat(firstSector + partitionSectors, job.forcedFatType, job.clusterSelector);

    BuildReport* const report = opener != nullptr ? opener->Report() : nullptr;
    const int16_t formatted = PartitionAndFormat(path, firstSector, partitionSectors,
                                                 format.fatType, format.sectorsPerCluster);
    int ok = formatted == 0;
    if (!ok) {
        ReportImageFailure(report);
        if (report != nullptr) {
            report->Fail("format", report->ImageFile(), 0,
                         formatted == FatErrTooFewClusters || formatted == FatErrTooManyClusters
                             ? "the FAT type and cluster size do not fit the image's size"
                             : FatResultReason(formatted));
        }
    }
    if (ok) {
        int16_t partitions[kPartitionListSize] = {};
        uint16_t count = 0;
        if (FatOpenDisk(0, path, partitions, kPartitionListSize, &count) != 0 || count == 0 ||
            FatMountDrive(partitions[0], kDrive) != 0 ||
            // The image is complete only once unmounted: a close need not write the cache out.
            FatSetCloseFlush(kDrive, 0) != 0 ||
            FatSetWideTails(kDrive, Has(job, kPackerWideTails) ? 1 : 0) != 0) {
            ok = 0;
            ReportImageFailure(report);
            if (report != nullptr) {
                report->Fail("mount", report->ImageFile(), 0, "the new volume cannot be mounted");
            }
        } else if (const FatResult labelled =
                       FatSetLabel(kDrive, system ? job.systemLabel : job.userLabel);
                   labelled != 0) {
            ok = 0;
            ReportImageFailure(report);
            if (report != nullptr) {
                report->Fail("label", "", 0,
                             labelled == FatErrBadName ? "the label holds a character volume "
                                                         "labels cannot"
                                                       : FatResultReason(labelled));
            }
        }
    }
    if (ok && report != nullptr) {
        report->Phase(system ? kPackerImageSystem : kPackerImageUser, kPackerPhaseCopy);
    }
    if (ok && job.placementCode == (system ? kt48::kPlacementSystem : kt48::kPlacementUser)) {
        C_CUStringList rootFile;
        rootFile.Add(job.rootFilePath);
        ok = CopyListToVolume(&rootFile, nullptr, 0, opener, false);
    }
    const FolderMap* folders = system ? job.systemFolders : job.userFolders;
    const bool listed = opener != nullptr && Has(job, kPackerCheckedInputs);
    if (ok && folders != nullptr) {
        for (const auto& entry : *folders) {
            ok = CopyListToVolume(entry.second, entry.first.c_str(), 1, opener, listed);
            if (!ok) {
                break;
            }
        }
    }
    FatUnmountDrive(kDrive);
    FatCloseDisk(0);
    // The unmount's write-backs report no errors of their own.
    ReportImageFailure(report);
    if (ImageDriverTakeFailure()) {
        ok = 0;
    }
    FatExit();
    ImageDriverSetDiskOffset(0);
    return ok;
}

namespace {

// A build's targets from the paths of the plain Build.
struct TargetsOfPaths {
    const char* userImagePath;
    const char* systemImagePath;
    bool operator()(ImageKind which, ImageTarget& target, BuildReport& report) const {
        return TargetOfPath(which == ImageKind::System ? systemImagePath : userImagePath, target,
                            report);
    }
};

// A build's targets from the folder handles and names of the extension's BuildIn.
struct TargetsOfHandles {
    std::intptr_t userFolder;
    const char* userName;
    std::intptr_t systemFolder;
    const char* systemName;
    bool operator()(ImageKind which, ImageTarget& target, BuildReport& report) const {
        const bool system = which == ImageKind::System;
        return TargetOfHandle(system ? systemFolder : userFolder, system ? systemName : userName,
                              target, report);
    }
};

// The target of an image, or the image's message when there is none.
template <typename MakeTarget>
bool TargetFor(const BuildJob& job, const MakeTarget& make, ImageKind which, ImageTarget& target) {
    job.report->Image(ReportedImage(which));
    if (make(which, target, *job.report)) {
        return true;
    }
    SetError(job, ImageMessage(which));
    return false;
}

template <typename MakeTarget> int BuildImagesReported(const BuildJob& job, MakeTarget make) {
    StartReport(job);
    const bool withSystem = job.systemImageKB != 0;
    if (!withSystem && job.placementCode == kt48::kPlacementSystem) {
        return 0; // the root file is meant for a system image that is not built
    }
    // The OEM locale and the file-size rule last for the build only: the host gets back the
    // locale it had, and a file-size limit fails the image instead of ending the host.
    const platform::OemRuntimeLocaleScope locale;
    const platform::FileSizeLimitAsError fileSizeLimit;
    std::optional<platform::InterruptCleanup> cleanup;
    if (Has(job, kPackerInterruptCleanup)) {
        cleanup.emplace(platform::InterruptEnding::PassOn);
    }
    platform::InterruptCleanup* removing = cleanup ? &*cleanup : nullptr;
    ImageTarget system, user;
    if (withSystem && !TargetFor(job, make, ImageKind::System, system)) {
        return 0;
    }
    if (Has(job, kPackerReplaceTogether)) {
        return TargetFor(job, make, ImageKind::User, user) &&
               BuildImagesTogether(job, user, system, removing);
    }
    if (withSystem &&
        !BuildImage(job, system, job.systemImageKB, nullptr, ImageKind::System, removing)) {
        return 0;
    }
    return TargetFor(job, make, ImageKind::User, user) &&
           BuildImage(job, user, job.userImageKB, withSystem ? &system : nullptr, ImageKind::User,
                      removing);
}

// The build's record of the packer's configuration.
BuildJob JobOf(C_PackerKT48& packer) {
    BuildJob job;
    job.packingMode = packer.m_packingMode;
    job.loaderPath = packer.m_paths[C_PackerKT48::kLoaderPath];
    job.rootFilePath = packer.m_paths[C_PackerKT48::kRootFilePath];
    job.placementCode = packer.m_placementCode;
    job.forcedFatType = packer.m_forcedFatType;
    job.clusterSelector = packer.m_clusterSizeSelector;
    job.userLabel = packer.m_userLabel;
    job.systemLabel = packer.m_systemLabel;
    job.userFolders = &packer.m_userFolders;
    job.systemFolders = &packer.m_systemFolders;
    job.systemImageKB = packer.m_systemKB;
    job.userImageKB = packer.m_userKB;
    job.errorText = packer.m_errorText;
    job.hostOptions = packer.m_hostOptions;
    job.report = &packer.m_report;
    job.inputFolder = &packer.m_inputFolder;
    return job;
}

} // namespace

int BuildImages(const BuildJob& job, const char* userImagePath, const char* systemImagePath) {
    const TargetsOfPaths targets{userImagePath, systemImagePath};
    if (job.report != nullptr) {
        return BuildImagesReported(job, targets);
    }
    BuildReport unread;
    BuildJob reported = job;
    reported.report = &unread;
    return BuildImagesReported(reported, targets);
}

std::int32_t BuildPackerImages(C_PackerKT48& packer, const char* userImagePath,
                               const char* systemImagePath) {
    return BuildImages(JobOf(packer), userImagePath, systemImagePath);
}

std::int32_t BuildPackerImagesIn(C_PackerKT48& packer, std::intptr_t userFolder,
                                 const char* userName, std::intptr_t systemFolder,
                                 const char* systemName) {
    return BuildImagesReported(JobOf(packer),
                               TargetsOfHandles{userFolder, userName, systemFolder, systemName});
}
