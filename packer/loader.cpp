// Packer: packing the loader program into the user image file.
#include "packer/loader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

const char kMessagePackFailed[] = "Pack loader program fail.";

void SetOversizeMessage(char* errorText, uint32_t limit) {
    std::snprintf(errorText, kPackerErrorTextSize, "Pack loader program can't large than %d.",
                  static_cast<int>(limit));
}

void SetFailMessageIfEmpty(char* errorText) {
    if (errorText[0] == '\0') {
        std::snprintf(errorText, kPackerErrorTextSize, "%s", kMessagePackFailed);
    }
}

// Reads the whole loader program (size bytes, as its opening measured) into the start of a
// buffer of room bytes (zero-filled behind it). Fails when it cannot be read, or is longer than
// limit (then with the oversize message).
std::unique_ptr<unsigned char[]> ReadLoader(platform::File& loader, std::int64_t size,
                                            uint32_t limit, std::size_t room, std::size_t& length,
                                            char* errorText) {
    if (!loader.IsOpen() || size < 0) {
        return nullptr;
    }
    if (static_cast<uint64_t>(size) > limit) {
        SetOversizeMessage(errorText, limit);
        return nullptr;
    }
    length = static_cast<std::size_t>(size);
    std::unique_ptr<unsigned char[]> program(new unsigned char[room ? room : 1]());
    if (loader.Read(program.get(), length) != size) {
        return nullptr;
    }
    return program;
}

// Writes the loader (limit bytes at most) into the open image file at offset, followed by zeros
// up to room bytes when room is larger than the loader.
int PackLoaderAt(platform::File& image, uint64_t offset, platform::File& loader,
                 std::int64_t loaderSize, uint32_t limit, std::size_t room, char* errorText) {
    int result = 0;
    if (image.IsOpen()) {
        std::size_t length = 0;
        const std::unique_ptr<unsigned char[]> program =
            ReadLoader(loader, loaderSize, limit, room > limit ? room : limit, length, errorText);
        const std::size_t bytes = room > length ? room : length;
        if (program &&
            image.WriteAt(program.get(), bytes, offset) == static_cast<std::int64_t>(bytes)) {
            result = 1;
        }
    }
    if (!result) {
        SetFailMessageIfEmpty(errorText);
    }
    return result;
}

// The path forms open both files here; the image must exist.
int PackLoaderByPath(const char* imagePath, uint64_t offset, const char* loaderPath, uint32_t limit,
                     std::size_t room, char* errorText) {
    platform::File image;
    platform::File loader;
    std::int64_t size = -1;
    image.Open(imagePath, platform::OpenMode::ReadWrite);
    if (image.IsOpen()) {
        loader.Open(loaderPath, platform::OpenMode::Read, size);
    }
    return PackLoaderAt(image, offset, loader, size, limit, room, errorText);
}

} // namespace

int PackLoaderInside(const char* imagePath, const char* loaderPath, uint32_t limit,
                     char* errorText) {
    return PackLoaderByPath(imagePath, kLoaderInsideOffset, loaderPath, limit, 0, errorText);
}

int PackLoaderAhead(const char* imagePath, const char* loaderPath, uint32_t area, char* errorText) {
    return PackLoaderByPath(imagePath, 0, loaderPath, area, area, errorText);
}

int PackLoaderInside(platform::File& image, platform::File& loader, std::int64_t loaderSize,
                     uint32_t limit, char* errorText) {
    return PackLoaderAt(image, kLoaderInsideOffset, loader, loaderSize, limit, 0, errorText);
}

int PackLoaderAhead(platform::File& image, platform::File& loader, std::int64_t loaderSize,
                    uint32_t area, char* errorText) {
    return PackLoaderAt(image, 0, loader, loaderSize, area, area, errorText);
}
