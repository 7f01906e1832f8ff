// Packer: packing the loader program into the user image file.
#pragma once

#include <cstdint>

#include "packer/packing_rules.h"
#include "platform/platform.h"

using kt48::kLoaderInsideOffset;
// Largest loader packed inside the image.
constexpr uint32_t kLoaderInsideLimit = kt48::LoaderAreaKB(kt48::kModeInside) * 1024;

// The packer's error text: both functions write their message into it (256 bytes, terminated).
constexpr int kPackerErrorTextSize = 256;

// Writes the loader program into the existing image file at byte 512; the image keeps its
// length. A loader longer than limit fails with "Pack loader program can't large than <limit>.",
// any other failure with "Pack loader program fail." (only when errorText is still empty).
int PackLoaderInside(const char* imagePath, const char* loaderPath, uint32_t limit,
                     char* errorText);

// Writes the loader area into the start of the existing image file, which already holds the
// image behind it (the builder wrote the volume there, so the image is never copied): the
// loader program, then zeros up to `area` bytes. Messages as PackLoaderInside.
int PackLoaderAhead(const char* imagePath, const char* loaderPath, uint32_t area, char* errorText);

// The same on the image's open file and an open loader of loaderSize bytes (as its opening
// measured), so that the build reaches its image through its one handle; a loader that is not
// open fails with "Pack loader program fail.".
int PackLoaderInside(kt48::platform::File& image, kt48::platform::File& loader,
                     std::int64_t loaderSize, uint32_t limit, char* errorText);
int PackLoaderAhead(kt48::platform::File& image, kt48::platform::File& loader,
                    std::int64_t loaderSize, uint32_t area, char* errorText);
