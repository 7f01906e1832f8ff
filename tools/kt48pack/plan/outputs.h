// kt48pack build: where the images go. What may stand at an image path, the room its folder
// offers, the temporary names the plug-in writes them under, and the visible cause of a failed
// build.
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
// space, the file-size limit, an input that vanished or is not the file the check saw: another
// file, another length, or a link on its way), or empty. Looks at the host only after a
// failure.
std::string FailureCause(const BuildPlan& plan);

// The first free temporary names beside an image (the rule of packer/imagerules.h), one of
// which the plug-in will take: what the progress line watches grow.
std::vector<std::filesystem::path> FreeTempNames(const std::filesystem::path& image);

} // namespace kt48pack
