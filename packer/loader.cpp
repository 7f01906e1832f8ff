// Packer: packing the loader program into the user image file.
#include "packer/loader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "packer/hostfile.h"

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

// Start of the extension of the last path component (its last dot), or the end of the text.
// A drive, or any prefix up to a colon, never holds the extension.
std::size_t ExtensionStart(const std::string& path) {
    std::size_t componentStart = path.find_last_of("\\/");
    componentStart = componentStart == std::string::npos ? 0 : componentStart + 1;
    if (componentStart == 0) {
        const std::size_t colon = path.find(':');
        if (colon != std::string::npos) {
            componentStart = colon + 1;
        }
    }
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < componentStart) {
        return path.size();
    }
    return dot;
}

bool HasTempExtension(const std::string& path) {
    const std::size_t start = ExtensionStart(path);
    if (path.size() - start != sizeof kTempExtension - 1) {
        return false;
    }
    for (std::size_t i = 0; i < sizeof kTempExtension - 1; ++i) {
        char c = path[start + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kTempExtension[i]) {
            return false;
        }
    }
    return true;
}

// Copies the whole image behind what the temporary file already holds, in the chunks of
// PlanImageCopy. Returns 1 when every byte arrived.
int AppendImage(std::FILE* image, std::FILE* temp) {
    uint64_t length = 0;
    if (!HostStreamLength(image, length) || std::fseek(image, 0, SEEK_SET) != 0) {
        return 0;
    }
    const ImageCopyPlan plan = PlanImageCopy(length);
    const std::size_t bufferSize = plan.wholeChunks ? kImageCopyChunk : plan.lastChunk;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize ? bufferSize : 1]);
    auto move = [&](std::size_t count) {
        return std::fread(buffer.get(), 1, count, image) == count &&
               std::fwrite(buffer.get(), 1, count, temp) == count;
    };
    for (uint64_t chunk = 0; chunk < plan.wholeChunks; ++chunk) {
        if (!move(kImageCopyChunk)) {
            return 0;
        }
    }
    return move(plan.lastChunk) ? 1 : 0;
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
    const std::string path(imagePath);
    const std::string temp = path.substr(0, ExtensionStart(path)) + kTempExtension;
    if (temp.size() >= kHostPathRoom) {
        return 0;
    }
    std::memcpy(out, temp.c_str(), temp.size() + 1);
    return 1;
}

int PackLoaderInside(const char* imagePath, const char* loaderPath, uint32_t limit,
                     char* errorText) {
    int result = 0;
    HostStream image(std::fopen(imagePath, "r+b"));
    HostStream loader(image ? std::fopen(loaderPath, "rb") : nullptr);
    uint64_t length = 0;
    if (loader && HostStreamLength(loader.get(), length) &&
        std::fseek(loader.get(), 0, SEEK_SET) == 0) {
        if (length > limit) {
            SetOversizeMessage(errorText, limit);
        } else {
            const std::size_t size = static_cast<std::size_t>(length);
            std::unique_ptr<unsigned char[]> program(new unsigned char[size ? size : 1]);
            if (std::fread(program.get(), 1, size, loader.get()) == size &&
                std::fseek(image.get(), kLoaderInsideOffset, SEEK_SET) == 0 &&
                std::fwrite(program.get(), 1, size, image.get()) == size) {
                result = 1;
            }
        }
    }
    loader.reset();
    // Buffered data reaches the image only when the stream is closed.
    if (image && std::fclose(image.release()) != 0) {
        result = 0;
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
        SameHostFile(tempPath, imagePath) || SameHostFile(tempPath, loaderPath)) {
        SetFailMessageIfEmpty(errorText);
        return 0;
    }
    HostStream temp(std::fopen(tempPath, "wb"));
    if (!temp) {
        SetFailMessageIfEmpty(errorText);
        return 0;
    }
    int result = 0;
    HostStream loader(std::fopen(loaderPath, "rb"));
    uint64_t length = 0;
    if (loader && HostStreamLength(loader.get(), length) &&
        std::fseek(loader.get(), 0, SEEK_SET) == 0) {
        if (length > area) {
            SetOversizeMessage(errorText, area);
        } else {
            std::unique_ptr<unsigned char[]> block(new unsigned char[area ? area : 1]());
            const std::size_t size = static_cast<std::size_t>(length);
            if (std::fread(block.get(), 1, size, loader.get()) == size &&
                std::fwrite(block.get(), 1, area, temp.get()) == area) {
                result = 1;
            }
        }
    }
    loader.reset();
    if (result) {
        HostStream image(std::fopen(imagePath, "rb"));
        result = image ? AppendImage(image.get(), temp.get()) : 0;
    }
    if (std::fclose(temp.release()) != 0) {
        result = 0;
    }
    // Runs after a failure as well: the image path then holds the incomplete file, which the
    // caller deletes with the image.
    std::remove(imagePath);
    if (std::rename(tempPath, imagePath) != 0) {
        std::remove(tempPath);
        result = 0;
    }
    if (!result) {
        SetFailMessageIfEmpty(errorText);
    }
    return result;
}
