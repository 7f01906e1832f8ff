// kt48pack build: where the images go. What may stand at an image path, the room its folder
// offers, the temporary names an interrupted build must not leave behind, and the visible
// cause of a failed build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kt48pack/plan/build_plan.h"

namespace kt48pack {

// Refuses an image path that names anything but a regular file or nothing: the plug-in would
// delete it (a symbolic link such as /dev/stdout, a device, a FIFO, a folder).
void CheckImagePath(const ImageJob& job);

// Before the build: each image folder can be written, holds the bytes the images need, and
// the file-size limit lets them grow that far. Throws Failure naming the folder.
void CheckRoom(const BuildPlan& plan);

// What kt48pack can see of why the plug-in failed (the folder gone or read-only, too little
// space, the file-size limit, an input that vanished or has another length than the check
// measured), or empty. Looks at the host only after a failure.
std::string FailureCause(const BuildPlan& plan);

// For the time of the build: the names the plug-in may create that are free now (each image
// path and the temporary names beside it) are removed when the build is interrupted.
class InterruptCleanup {
  public:
    explicit InterruptCleanup(const BuildPlan& plan);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

// The first free temporary names beside an image, one of which the plug-in will take.
std::vector<std::filesystem::path> FreeTempNames(const std::filesystem::path& image);

// The temporary names the plug-in takes beside an image while it writes it, in the order it
// tries them: IMAGE.tmp, IMAGE.1.tmp, IMAGE.2.tmp ... (as packer/build.cpp forms them).
std::filesystem::path ImageTempPath(const std::filesystem::path& image, unsigned n);

} // namespace kt48pack
