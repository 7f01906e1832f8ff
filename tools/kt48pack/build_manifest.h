// kt48pack build --manifest: one JSON document per build that accounts for every byte: the
// inputs with their sizes and SHA-256, the options that shaped the images, and each image's
// SHA-256, size, layout and every entry of its volume (size, SHA-256, first cluster, stamps).
#pragma once

#include <filesystem>

#include "tools/kt48pack/plan/build_plan.h"

namespace kt48pack {

// After the build (the path checked before it with CheckExtraOutput): the images read back and the
// inputs hashed (each the file the check saw), the document written under a temporary name beside
// file and renamed onto it when whole. Throws Failure naming what could not be read or written.
void WriteManifest(const std::filesystem::path& file, const BuildPlan& plan, const Settings& s);

} // namespace kt48pack
