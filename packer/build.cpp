// Packer: building the system and user image files (partition table, FAT volume, files, loader).
#include "packer/build.h"

#include <cstdio>
#include <cstring>

#include "cu/custringlist.h"
#include "fatvol/fat.h"
#include "packer/copy.h"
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
    return job.placementCode == 1 || job.placementCode == 2;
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

// Builds the volume image; a failure leaves the image's message and no file at path.
int MakeVolumeImage(const BuildJob& job, const char* path, uint32_t sectors, ImageKind which) {
    if (!CreateVolumeImage(job, path, kPartitionFirstSector, sectors - kPartitionFirstSector,
                           which)) {
        SetError(job, ImageMessage(which));
        platform::RemoveFile(path);
        return 0;
    }
    return 1;
}

} // namespace

int CreateVolumeImage(const BuildJob& job, const char* path, uint32_t firstSector,
                      uint32_t partitionSectors, ImageKind which) {
    const bool system = which == ImageKind::System;
    platform::SetOemRuntimeLocale();
    FatInit(0);
    RegisterImageDriver();
    const FormatChoice format =
        ChooseFormat(firstSector + partitionSectors, job.forcedFatType, job.clusterSelector);

    platform::RemoveFile(path);
    int ok = CreateImageFile(path);
    if (ok && PartitionAndFormat(path, firstSector, partitionSectors, format.fatType,
                                 format.sectorsPerCluster) != 0) {
        ok = 0;
    }
    if (ok) {
        int16_t partitions[kPartitionListSize] = {};
        uint16_t count = 0;
        if (FatOpenDisk(0, path, partitions, kPartitionListSize, &count) != 0 || count == 0 ||
            FatMountDrive(partitions[0], kDrive) != 0 ||
            FatSetLabel(kDrive, system ? job.systemLabel : job.userLabel) != 0) {
            ok = 0;
        }
    }
    if (ok && job.placementCode == (system ? 2u : 1u)) {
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
    FatExit();
    if (!ok) {
        platform::RemoveFile(path);
    }
    return ok;
}

int BuildSystemImage(const BuildJob& job, const char* path) {
    uint32_t sectors = 0;
    if (RefuseImage(job, path, job.systemImageKB, nullptr, ImageKind::System, sectors)) {
        return 0;
    }
    return MakeVolumeImage(job, path, sectors, ImageKind::System);
}

int BuildUserImage(const BuildJob& job, const char* path, const char* systemImagePath) {
    uint32_t sectors = 0;
    if (RefuseImage(job, path, job.userImageKB, systemImagePath, ImageKind::User, sectors)) {
        return 0;
    }
    if (job.packingMode == 1 || job.packingMode == 2) {
        // The temporary file of the packing replaces whatever it names.
        char tempPath[kVolumePathRoom];
        if (LoaderTempPath(path, tempPath) && NamesAnInput(job, tempPath, systemImagePath)) {
            SetError(job, "Pack loader program fail.");
            return 0;
        }
    }
    if (!MakeVolumeImage(job, path, sectors, ImageKind::User)) {
        return 0;
    }
    int packed = 0;
    switch (job.packingMode) {
    case 0:
        packed = PackLoaderInside(path, job.loaderPath, kLoaderInsideLimit, job.errorText);
        break;
    case 1:
        packed = PackLoaderAhead(path, job.loaderPath, kLoaderAreaMode1, job.errorText);
        break;
    case 2:
        packed = PackLoaderAhead(path, job.loaderPath, kLoaderAreaMode2, job.errorText);
        break;
    default: // mode 3 has no packing method
        SetError(job, kUserImageFailed);
        break;
    }
    if (!packed) {
        platform::RemoveFile(path);
        return 0;
    }
    return 1;
}

int BuildImages(const BuildJob& job, const char* userImagePath, const char* systemImagePath) {
    const bool withSystem = job.systemImageKB != 0;
    if (withSystem && !BuildSystemImage(job, systemImagePath)) {
        return 0;
    }
    if (!withSystem && job.placementCode == 2) {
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
