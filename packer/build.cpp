// Packer: building the system and user image files (partition table, FAT volume, files, loader).
#include "packer/build.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cu/stringlist.h"
#include "fatvol/fat.h"
#include "packer/copy.h"
#include "packer/imagedriver.h"
#include "packer/imagerules.h"
#include "packer/loader.h"
#include "packer/packerkt48.h"
#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

const char kSystemImageFailed[] = "Create system image file fail.";
const char kUserImageFailed[] = "Create user image file fail.";
const char16_t kDrive[] = u"A:";

constexpr uint32_t kSectorsPerKB = 2;
// Images of this many kilobytes or fewer leave no partition behind the 64 leading sectors.
constexpr int64_t kSmallestImageKB = kPartitionFirstSector / kSectorsPerKB;
// The partition table and the partition entry count sectors in 32 bits.
constexpr int64_t kLargestImageSectors = 0xFFFFFFFFll;

void SetError(const BuildJob& job, const char* message) {
    std::snprintf(job.errorText, kPackerErrorTextSize, "%s", message);
}

bool HasPath(const char* path) {
    return path != nullptr && *path != '\0';
}

bool RootFileIsCopied(const BuildJob& job) {
    return job.placementCode == kt48::kPlacementUser || job.placementCode == kt48::kPlacementSystem;
}

// True when path names an existing file that this build reads (or, for the user image, the
// system image it just made): deleting or rewriting path would destroy an input.
bool NamesAnInput(const BuildJob& job, const char* path, const char* systemImagePath) {
    if (!platform::FileExists(path)) {
        return false;
    }
    if (platform::SameFile(path, job.loaderPath) ||
        (RootFileIsCopied(job) && platform::SameFile(path, job.rootFilePath)) ||
        (systemImagePath != nullptr && platform::SameFile(path, systemImagePath))) {
        return true;
    }
    for (const FolderMap* map : {job.systemFolders, job.userFolders}) {
        if (map == nullptr) {
            continue;
        }
        for (const auto& entry : *map) {
            C_CUStringList* files = entry.second;
            for (std::int32_t i = 0, n = files->GetCount(); i < n; ++i) {
                if (platform::SameFile(path, files->GetAt(i))) {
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

// Refuses, before anything on the host is touched, an image too small or too large for the
// layout, or a path that names a file this build reads: true, with the image's message.
bool RefuseImage(const BuildJob& job, const char* path, int64_t sizeKB, const char* systemImagePath,
                 ImageKind which, uint32_t& sectors) {
    if (!HasPath(path) || !ImageSectors(sizeKB, sectors) ||
        NamesAnInput(job, path, systemImagePath)) {
        SetError(job, ImageMessage(which));
        return true;
    }
    return false;
}

// Gives up on an image after its checks passed: the image's message, and no image at path (an
// earlier image there, a regular file, is removed as a failed image is).
int FailImage(const BuildJob& job, const char* path, const char* message) {
    if (message != nullptr) {
        SetError(job, message);
    }
    if (platform::ClassifyPath(path) == platform::PathKind::RegularFile) {
        platform::RemoveFile(path);
    }
    return 0;
}

// The file a build writes an image into, beside the image's path under a name of its own:
// created exclusively, so that it never replaces anything (an unrelated file of that name, a
// second build's file), and renamed onto the path only when the image is complete. Removed
// with the object unless it was committed.
class ImageTemp {
  public:
    // Tries the temporary names in their order until one can be created.
    bool Create(const char* imagePath) {
        for (unsigned attempt = 0; attempt < kt48::kImageTempAttempts; ++attempt) {
            const std::string candidate = imagePath + kt48::ImageTempSuffix(attempt);
            platform::File file;
            if (file.Open(candidate.c_str(), platform::OpenMode::CreateNew)) {
                m_path = candidate;
                return true;
            }
            // Nothing there, and still not created: the folder is missing or cannot be written,
            // which no other name mends.
            if (platform::ClassifyPath(candidate.c_str()) == platform::PathKind::Missing) {
                return false;
            }
        }
        return false;
    }
    ~ImageTemp() {
        if (!m_path.empty()) {
            platform::RemoveFile(m_path.c_str());
        }
    }
    ImageTemp() = default;
    ImageTemp(const ImageTemp&) = delete;
    ImageTemp& operator=(const ImageTemp&) = delete;

    const char* path() const { return m_path.c_str(); }
    // Puts the finished image at imagePath in one step (replacing an earlier regular file).
    bool Commit(const char* imagePath) {
        if (platform::ClassifyPath(imagePath) == platform::PathKind::Other ||
            !platform::RenameFileReplacing(m_path.c_str(), imagePath)) {
            return false;
        }
        m_path.clear();
        return true;
    }

  private:
    std::string m_path;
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
int PackUserLoader(const BuildJob& job, const char* file) {
    const kt48::PackingMode* mode = kt48::FindPackingMode(job.packingMode);
    if (mode == nullptr) {
        SetError(job, kUserImageFailed);
        return 0;
    }
    const uint32_t area = mode->loaderAreaKB * 1024;
    return mode->placement == kt48::LoaderPlacement::Inside
               ? PackLoaderInside(file, job.loaderPath, area, job.errorText)
               : PackLoaderAhead(file, job.loaderPath, area, job.errorText);
}

// One image from its checks to its place at path. The image is written into a temporary file
// (the user image behind its loader area), so that path holds either what it held before or
// the whole new image, never a part of one.
int BuildImage(const BuildJob& job, const char* path, int64_t sizeKB, const char* systemImagePath,
               ImageKind which) {
    uint32_t sectors = 0;
    if (RefuseImage(job, path, sizeKB, systemImagePath, which, sectors)) {
        return 0;
    }
    // Only a regular file may be replaced: a folder, link, device, FIFO or socket at the path is
    // left as it is.
    if (platform::ClassifyPath(path) == platform::PathKind::Other) {
        SetError(job, ImageMessage(which));
        return 0;
    }
    ImageTemp temp;
    if (!temp.Create(path) ||
        !CreateVolumeImage(job, temp.path(), LoaderAreaBytes(job, which), kPartitionFirstSector,
                           sectors - kPartitionFirstSector, which)) {
        return FailImage(job, path, ImageMessage(which));
    }
    if (which == ImageKind::User && !PackUserLoader(job, temp.path())) {
        return FailImage(job, path, nullptr);
    }
    if (!temp.Commit(path)) {
        return FailImage(job, path, ImageMessage(which));
    }
    return 1;
}

} // namespace

int CreateVolumeImage(const BuildJob& job, const char* path, uint64_t diskOffset,
                      uint32_t firstSector, uint32_t partitionSectors, ImageKind which) {
    const bool system = which == ImageKind::System;
    FatInit(0);
    ImageDriverTakeFailure(); // a failure of an earlier image is not this one's
    RegisterImageDriver();
    ImageDriverSetDiskOffset(diskOffset);
    const FormatChoice format =
        ChooseFormat(firstSector + partitionSectors, job.forcedFatType, job.clusterSelector);

    int ok = PartitionAndFormat(path, firstSector, partitionSectors, format.fatType,
                                format.sectorsPerCluster) == 0;
    if (ok) {
        int16_t partitions[kPartitionListSize] = {};
        uint16_t count = 0;
        if (FatOpenDisk(0, path, partitions, kPartitionListSize, &count) != 0 || count == 0 ||
            FatMountDrive(partitions[0], kDrive) != 0 ||
            FatSetLabel(kDrive, system ? job.systemLabel : job.userLabel) != 0) {
            ok = 0;
        }
    }
    if (ok && job.placementCode == (system ? kt48::kPlacementSystem : kt48::kPlacementUser)) {
        C_CUStringList rootFile;
        rootFile.Add(job.rootFilePath);
        ok = CopyListToVolume(&rootFile, nullptr, 0);
    }
    const FolderMap* folders = system ? job.systemFolders : job.userFolders;
    if (ok && folders != nullptr) {
        for (const auto& entry : *folders) {
            ok = CopyListToVolume(entry.second, entry.first.c_str(), 1);
            if (!ok) {
                break;
            }
        }
    }
    FatUnmountDrive(kDrive);
    FatCloseDisk(0);
    // The unmount's write-backs report no errors of their own.
    if (ImageDriverTakeFailure()) {
        ok = 0;
    }
    FatExit();
    ImageDriverSetDiskOffset(0);
    return ok;
}

int BuildSystemImage(const BuildJob& job, const char* path) {
    return BuildImage(job, path, job.systemImageKB, nullptr, ImageKind::System);
}

int BuildUserImage(const BuildJob& job, const char* path, const char* systemImagePath) {
    return BuildImage(job, path, job.userImageKB, systemImagePath, ImageKind::User);
}

int BuildImages(const BuildJob& job, const char* userImagePath, const char* systemImagePath) {
    // The OEM locale and the file-size rule last for the build only: the host gets back the
    // locale it had, and a file-size limit fails the image instead of ending the host.
    const platform::OemRuntimeLocaleScope locale;
    const platform::FileSizeLimitAsError fileSizeLimit;
    const bool withSystem = job.systemImageKB != 0;
    if (withSystem && !BuildSystemImage(job, systemImagePath)) {
        return 0;
    }
    if (!withSystem && job.placementCode == kt48::kPlacementSystem) {
        return 0; // the root file is meant for a system image that is not built
    }
    return BuildUserImage(job, userImagePath, withSystem ? systemImagePath : nullptr);
}

std::int32_t BuildPackerImages(C_PackerKT48& packer, const char* userImagePath,
                               const char* systemImagePath) {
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
    return BuildImages(job, userImagePath, systemImagePath);
}
