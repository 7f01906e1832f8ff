// kt48pack: the progress line of a long build, on a terminal only.
#include "tools/kt48pack/progress.h"

#include <algorithm>
#include <cstdio>

#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kInterval = std::chrono::milliseconds(200);
} // namespace

BuildProgress::BuildProgress(std::vector<Image> images, bool enabled) : images_(std::move(images)) {
    for (const Image& image : images_) {
        total_ += image.bytes;
        // A file left by an earlier build counts only once the plug-in has replaced it.
        Before b;
        std::error_code ec;
        b.existed = fs::exists(image.path, ec);
        if (b.existed) {
            b.time = fs::last_write_time(image.path, ec);
            b.size = fs::file_size(image.path, ec);
        }
        before_.push_back(b);
    }
    if (enabled && total_ > 0)
        thread_ = std::thread([this] { Run(); });
}

BuildProgress::~BuildProgress() {
    Stop();
}

void BuildProgress::Stop() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

uint64_t BuildProgress::Copied() const {
    uint64_t copied = 0;
    for (size_t i = 0; i < images_.size(); ++i) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(images_[i].path, ec);
        if (ec)
            continue;
        if (before_[i].existed && size == before_[i].size &&
            fs::last_write_time(images_[i].path, ec) == before_[i].time)
            continue;
        const uint64_t written = size > images_[i].dataOffset ? size - images_[i].dataOffset : 0;
        copied += std::min<uint64_t>(written, images_[i].bytes);
    }
    return copied;
}

void BuildProgress::Run() {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
        std::this_thread::sleep_for(kInterval);
        if (stop_ || std::chrono::steady_clock::now() - start < kQuietStart)
            continue;
        const uint64_t copied = Copied();
        std::fprintf(stderr, "\r\033[Kkt48pack: copied %s of %s (%d%%)", HumanSize(copied).c_str(),
                     HumanSize(total_).c_str(), static_cast<int>(copied * 100 / total_));
        std::fflush(stderr);
        shown_ = true;
    }
}

} // namespace kt48pack
