// Packer: building the system and user image files (partition table, FAT volume, files, loader).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "packer/buildreport.h"
#include "packer/partition.h"
#include "platform/platform.h"

class C_CUStringList;
class HostFileOpener;

// A folder map: canonical folder text -> the host files registered for it (owned elsewhere).
using FolderMap = std::map<std::string, C_CUStringList*>;

// Everything a build reads from the packer's configuration. Sizes are kilobytes as Configure
// stored them (it refuses sizes its fields cannot hold); 64 bits, so that the sector counts
// derived from them never wrap.
struct BuildJob {
    uint32_t packingMode = 0;      // 0: loader inside, 1/2: loader area of 16/8 KiB ahead
    const char* loaderPath = "";   // the loader program ("Console UBP")
    const char* rootFilePath = ""; // copied to the root of the image the placement names
    uint32_t placementCode = 0;    // 1: user image, 2: system image, else none
    uint32_t forcedFatType = 0;    // 1: FAT16, 2: FAT32, else chosen by size
    uint32_t clusterSelector = 0;  // forced type only: 0 -> 16, 1 -> 32, else 64 sectors
    const char* userLabel = "";
    const char* systemLabel = "";
    const FolderMap* userFolders = nullptr;
    const FolderMap* systemFolders = nullptr;
    int64_t systemImageKB = 0; // 0: no system image
    int64_t userImageKB = 0;
    char* errorText = nullptr;     // the packer's 256-byte error text
    uint32_t hostOptions = 0;      // PackerHostOption bits (packer/hostextension.h); 0 by default
    BuildReport* report = nullptr; // progress and the cause of a failure; null: none kept
    // Where relative checked inputs start (the extension's SetInputFolder); null: here.
    const kt48::platform::Folder* inputFolder = nullptr;
};

enum class ImageKind { System, User };

// Builds the system image (when its size is not 0), then the user image with its loader.
// Returns 1, or 0 with the failing image's message in the error text.
int BuildImages(const BuildJob& job, const char* userImagePath, const char* systemImagePath);

// Fills the existing, empty file at path with the image: partition table, formatted and
// labelled volume, root file and folder map of the image, with the image's sector 0 at
// diskOffset bytes into the file (the loader area before it is left to the loader packing).
// Host files are opened by opener when one is given (checked inputs). Returns 1 or 0; the
// caller removes the file on failure.
int CreateVolumeImage(const BuildJob& job, const char* path, uint64_t diskOffset,
                      uint32_t firstSector, uint32_t partitionSectors, ImageKind which,
                      HostFileOpener* opener = nullptr);
