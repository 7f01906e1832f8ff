// kt48pack build: where the images go. What may stand at an image path, and the room its folder
// offers.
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

} // namespace kt48pack
