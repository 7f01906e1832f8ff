// Packer: packing the loader program into the user image file.
#pragma once

#include <cstdint>

// Packing mode 0 writes the loader inside the image at this byte offset (sectors 1 to 32,
// inside the gap the image layout leaves zero before the partition at sector 64).
constexpr uint32_t kLoaderInsideOffset = 512;
// Largest loader packed inside the image (mode 0), and the loader areas in front of the image.
constexpr uint32_t kLoaderInsideLimit = 16384;
constexpr uint32_t kLoaderAreaMode1 = 16384;
constexpr uint32_t kLoaderAreaMode2 = 8192;
// Modes 1 and 2 copy the image behind the loader area in chunks of this many bytes.
constexpr uint32_t kImageCopyChunk = 0x30000;

// The packer's error text: both functions write their message into it (256 bytes, terminated).
constexpr int kPackerErrorTextSize = 256;

// Writes the loader program into the existing image file at byte 512; the image keeps its
// length. A loader longer than limit fails with "Pack loader program can't large than <limit>.",
// any other failure with "Pack loader program fail." (only when errorText is still empty).
int PackLoaderInside(const char* imagePath, const char* loaderPath, uint32_t limit,
                     char* errorText);

// Rebuilds the image file as an area of `area` bytes (the loader, then zeros) followed by the
// image byte for byte, through the temporary file "<image path without extension>.tmp".
// Messages as PackLoaderInside. An image path whose extension is ".tmp", or a temporary path
// that names the loader program, fails before any file is created.
int PackLoaderAhead(const char* imagePath, const char* loaderPath, uint32_t area, char* errorText);

// The temporary path PackLoaderAhead works through: the image path with its extension replaced
// by ".tmp". Returns 0 when that path would not fit in 259 characters.
int LoaderTempPath(const char* imagePath, char (&out)[260]);

// How PackLoaderAhead splits the copy of an image of `length` bytes: `wholeChunks` chunks of
// kImageCopyChunk bytes, then one last read and write of `lastChunk` bytes (1 to
// kImageCopyChunk, or 0 only for an empty image).
struct ImageCopyPlan {
    uint64_t wholeChunks;
    uint32_t lastChunk;
};
ImageCopyPlan PlanImageCopy(uint64_t length);
