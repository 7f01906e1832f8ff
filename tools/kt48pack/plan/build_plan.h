// kt48pack build: what a build will do once its settings have been checked against the host:
// the values for Configure, the registrations, and one job per image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kt48pack/plan/build_options.h"
#include "tools/kt48pack/plan/capacity.h"
#include "tools/kt48pack/plan/volume_sources.h"

namespace kt48pack {

struct ImageJob {
    const char* name = "";       // "user" or "system"
    std::string origin;          // the option or project key that named the path
    std::filesystem::path given; // the path as given, for messages
    std::filesystem::path path;  // absolute
    uint64_t imageSectors = 0;
    VolumeGeometry geometry;
    const VolumeSources* sources = nullptr;
    bool hasRootFile = false;
    std::string label; // as the volume will hold it (at most 11 bytes of code page 437)
    uint64_t rootFileBytes = 0;
    uint64_t loaderArea = 0;   // bytes in front of the image (the user image in ahead modes)
    uint64_t clustersUsed = 0; // what the tree takes of the volume's clusters
    uint64_t writtenBytes = 0; // about what the plug-in writes: up to the last cluster needed
    uint64_t diskBytes = 0;    // the whole disk: loader area, table and gap, partition
    uint64_t finalBytes = 0;   // the length of the finished file
    // What the build copies into this image, the root file included.
    uint64_t Files() const { return sources->fileCount() + (hasRootFile ? 1 : 0); }
    uint64_t Bytes() const { return sources->byteCount() + (hasRootFile ? rootFileBytes : 0); }
};

struct BuildPlan {
    BuildPlan() = default;
    BuildPlan(const BuildPlan&) = delete; // the jobs point at the sources
    BuildPlan& operator=(const BuildPlan&) = delete;

    // Configure's arguments.
    uint32_t mode = kDefaultMode;
    uint64_t total = 0, reserved = 0;
    uint32_t systemMegabytes = 0; // as given; the plug-in may raise it
    uint64_t system = 0;          // after that raise
    uint32_t formatCode = 0, forcedType = 0, selector = 0, placement = kPlacementNone;
    std::filesystem::path loader;   // absolute; empty for none
    std::filesystem::path rootFile; // absolute; empty for none
    std::string loaderOrigin, rootFileOrigin;
    uint64_t rootFileBytes = 0;
    uint64_t loaderBytes = 0;
    // Without links (canonical), as the plug-in gets them, and what they were when checked.
    std::filesystem::path loaderReal, rootFileReal;
    kt48::platform::FileIdentity loaderIdentity, rootFileIdentity;
    std::string userLabel, systemLabel; // as the volumes store them (code page 437)

    HostPaths host; // how the plug-in gets the host paths, and the folder to work in for it
    VolumeSources userSources{"user"};
    VolumeSources systemSources{"system"};
    std::vector<ImageJob> jobs; // the system image first, as the plug-in builds them
};

// Every check that can be made before the plug-in is loaded; throws UsageError or Failure.
void PlanBuild(const Settings& s, ArgCursor& args, BuildPlan& plan);

} // namespace kt48pack
