// Packer: packing the loader program into the user image file.
#include "packer/loader.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cu/cufilename.h"
#include "platform/platform.h"

namespace platform = kt48::platform;

namespace {

const char kMessagePackFailed[] = "Pack loader program fail.";
const char kTempExtension[] = ".tmp";
constexpr std::size_t kHostPathRoom = 260; // with the terminator

void SetOversizeMessage(char* errorText, uint32_t limit) {
    std::snprintf(errorText, kPackerErrorTextSize, "Pack loader program can't large than %d.",
                  static_cast<int>(limit));
}

void SetFailMessageIfEmpty(char* errorText) {
    if (errorText[0] == '\0') {
        std::snprintf(errorText, kPackerErrorTextSize, "%s", kMessagePackFailed);
    }
}

bool HasTempExtension(const char* path) {
    C_CUFileName fileName;
    fileName.SetPath(path);
    const C_CUString extension = fileName.GetExt();
    if (extension.size() != sizeof kTempExtension - 1) {
        return false;
    }
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kTempExtension[i]) {
            return false;
        }
    }
    return true;
}

// Copies the whole image behind what the temporary file already holds, in the chunks of
// PlanImageCopy. Returns 1 when every byte arrived.
int AppendImage(platform::File& image, platform::File& temp) {
    const std::int64_t length = image.Size();
    if (length < 0) {
        return 0;
    }
    const ImageCopyPlan plan = PlanImageCopy(static_cast<uint64_t>(length));
    const std::size_t bufferSize = plan.wholeChunks ? kImageCopyChunk : plan.lastChunk;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize ? bufferSize : 1]);
    auto move = [&](std::size_t count) {
        const std::int64_t expected = static_cast<std::int64_t>(count);
        return image.Read(buffer.get(), count) == expected &&
               temp.Write(buffer.get(), count) == expected;
    };
    for (uint64_t chunk = 0; chunk < plan.wholeChunks; ++chunk) {
        if (!move(kImageCopyChunk)) {
            return 0;
        }
    }
    return move(plan.lastChunk) ? 1 : 0;
}

// Reads the whole loader program into the start of a buffer of room bytes (zero-filled behind
// it). Fails when it cannot be read, or is longer than limit (then with the oversize message).
std::unique_ptr<unsigned char[]> ReadLoader(const char* loaderPath, uint32_t limit,
                                            std::size_t room, std::size_t& length,
                                            char* errorText) {
    platform::File loader;
    if (!loader.Open(loaderPath, platform::OpenMode::Read)) {
        return nullptr;
    }
    const std::int64_t size = loader.Size();
    if (size < 0) {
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

} // namespace

ImageCopyPlan PlanImageCopy(uint64_t length) {
    if (length <= kImageCopyChunk) {
        return {0, static_cast<uint32_t>(length)};
    }
    const uint64_t whole = (length - 1) / kImageCopyChunk;
    return {whole, static_cast<uint32_t>(length - whole * kImageCopyChunk)};
}

int LoaderTempPath(const char* imagePath, char (&out)[260]) {
    C_CUFileName fileName;
    fileName.SetPath(imagePath);
    const std::string temp = fileName.GetPathNoExt() + kTempExtension;
    if (temp.size() >= kHostPathRoom) {
        return 0;
    }
    std::memcpy(out, temp.c_str(), temp.size() + 1);
    return 1;
}

int PackLoaderInside(const char* imagePath, const char* loaderPath, uint32_t limit,
                     char* errorText) {
    int result = 0;
    platform::File image;
    if (image.Open(imagePath, platform::OpenMode::ReadWrite)) {
        std::size_t length = 0;
        const std::unique_ptr<unsigned char[]> program =
            ReadLoader(loaderPath, limit, limit, length, errorText);
        const std::int64_t expected = static_cast<std::int64_t>(length);
        if (program && image.Seek(kLoaderInsideOffset) == kLoaderInsideOffset &&
            image.Write(program.get(), length) == expected) {
            result = 1;
        }
    }
    if (!result) {
        SetFailMessageIfEmpty(errorText);
    }
    return result;
}

int PackLoaderAhead(const char* imagePath, const char* loaderPath, uint32_t area, char* errorText) {
    char tempPath[kHostPathRoom];
    // A temporary path equal to the image path would truncate the image itself, and one that
    // names the loader would destroy the loader before it is read.
    if (HasTempExtension(imagePath) || !LoaderTempPath(imagePath, tempPath) ||
        platform::SameFile(tempPath, imagePath) || platform::SameFile(tempPath, loaderPath)) {
        SetFailMessageIfEmpty(errorText);
        return 0;
    }
    platform::File temp;
    if (!temp.Open(tempPath, platform::OpenMode::CreateAlways)) {
        SetFailMessageIfEmpty(errorText);
        return 0;
    }
    int result = 0;
    std::size_t length = 0;
    const std::unique_ptr<unsigned char[]> block =
        ReadLoader(loaderPath, area, area, length, errorText);
    if (block && temp.Write(block.get(), area) == static_cast<std::int64_t>(area)) {
        platform::File image;
        result = image.Open(imagePath, platform::OpenMode::Read) ? AppendImage(image, temp) : 0;
    }
    temp.Close();
    // Runs after a failure as well: the image path then holds the incomplete file, which the
    // caller deletes with the image.
    platform::RemoveFile(imagePath);
    if (!platform::RenameFile(tempPath, imagePath)) {
        platform::RemoveFile(tempPath);
        result = 0;
    }
    if (!result) {
        SetFailMessageIfEmpty(errorText);
    }
    return result;
}
