// kt48pack: the progress line of a long build, on a terminal only.
#include "tools/kt48pack/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kInterval = std::chrono::milliseconds(200);

// The line as a terminal of that many columns shows it without wrapping: a wrapped line would
// stay behind at every update. The last column stays free, where some terminals wrap at once.
// The line is ASCII, so a byte is a column.
std::string Fitted(std::string line, int columns) {
    if (columns > 0 && line.size() >= size_t(columns))
        line.resize(size_t(columns) - 1);
    return line;
}

uint64_t SizeOf(const fs::path& p) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(p, ec);
    return ec ? 0 : size;
}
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
    if (enabled && total_ > 0) {
        // The stop signals go to the main thread alone, which holds them while the images are
        // renamed: the line's thread starts with them blocked.
        const kt48::platform::StopSignalsHeld held;
        thread_ = std::thread([this] { Run(); });
    }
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

// Something new stands at the image's path: the finished image, or the file a plug-in that
// writes in place is filling.
bool BuildProgress::Replaced(size_t i) const {
    std::error_code ec;
    const fs::path& path = images_[i].path;
    if (!fs::exists(path, ec))
        return false;
    return !before_[i].existed || fs::file_size(path, ec) != before_[i].size ||
           fs::last_write_time(path, ec) != before_[i].time;
}

// The image is at its path and no temporary file of it is left.
bool BuildProgress::Finished(size_t i) const {
    std::error_code ec;
    for (const fs::path& temp : images_[i].temps)
        if (fs::exists(temp, ec))
            return false;
    return Replaced(i);
}

// What has reached the file the image is written into.
uint64_t BuildProgress::Copied(size_t i) const {
    const Image& image = images_[i];
    uint64_t size = Replaced(i) ? SizeOf(image.path) : 0;
    for (const fs::path& temp : image.temps)
        size = std::max(size, SizeOf(temp));
    return std::min<uint64_t>(size > image.dataOffset ? size - image.dataOffset : 0, image.bytes);
}

std::string BuildProgress::Line() {
    uint64_t copied = 0;
    std::string step;
    for (size_t i = 0; i < images_.size(); ++i) {
        const uint64_t done = Copied(i);
        copied += done;
        if (!step.empty())
            continue;
        if (done < images_[i].bytes)
            step = "copying";
        else if (!Finished(i))
            step = images_[i].packsLoader ? "packing the loader"
                                          : "finishing the " + images_[i].name + " image";
    }
    shownBytes_ = std::max(shownBytes_, copied);
    const std::string figures = HumanSize(shownBytes_) + " of " + HumanSize(total_);
    const std::string percent = std::to_string(shownBytes_ * 100 / total_) + "%";
    if (step == "copying")
        return "kt48pack: copying " + figures + " (" + percent + ")";
    return "kt48pack: " + (step.empty() ? std::string("finishing") : step) + " (" + figures +
           " copied, " + percent + ")";
}

void BuildProgress::Run() {
    const auto start = std::chrono::steady_clock::now();
    kt48::platform::TerminalResized(); // from now on a resize is seen
    int columns = kt48::platform::StandardErrorColumns();
    while (!stop_) {
        std::this_thread::sleep_for(kInterval);
        if (stop_ || std::chrono::steady_clock::now() - start < kQuietStart)
            continue;
        if (kt48::platform::TerminalResized())
            columns = kt48::platform::StandardErrorColumns();
        std::fprintf(stderr, "\r\033[K%s", Fitted(Line(), columns).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
}

} // namespace kt48pack
