// kt48pack: the progress line of a long build, on a terminal only.
#include "tools/kt48pack/progress.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "tools/kt48pack/text.h"

namespace kt48pack {

namespace {
// Draws one status line on standard error while a build runs. Receive stores a report under the
// mutex; Run, on its own thread, wakes every kInterval, copies the stored report and prints what
// ProgressLine makes of it over the previous line. Reports that arrive between two wakes replace
// each other, so only the newest is shown. Stop ends the thread and then erases the line, and the
// destructor calls it as well.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kInterval = std::chrono::milliseconds(200);

const char* PhaseWords(uint32_t phase) {
    switch (phase) {
    case kPackerPhaseTables:
        return "formatting";
    case kPackerPhaseCopy:
        return "copying";
    case kPackerPhaseLoader:
        return "packing the loader";
    case kPackerPhaseSync:
        return "syncing";
    case kPackerPhaseDone:
        return "done";
    default:
        return "starting";
    }
}

const char* ImageWord(uint32_t image) {
    return image == kPackerImageSystem ? "system" : image == kPackerImageUser ? "user" : "";
}

// A total of zero counts as 100, which leaves the other figure to decide. With 1 of 3 files and
// half the bytes done the result is the smaller of 33 and 50, so 33.
unsigned Percent(const PackerProgress& p) {
    // Floors of each fraction: 100 only when the last file and byte are in.
    const uint64_t files = p.filesTotal == 0 ? 100 : uint64_t(p.filesDone) * 100 / p.filesTotal;
    const uint64_t bytes = p.bytesTotal == 0 ? 100 : p.bytesDone * 100 / p.bytesTotal;
    return unsigned(files < bytes ? files : bytes);
}
} // namespace

std::string ProgressLine(const PackerProgress& p, int columns) {
    const std::string image = ImageWord(p.image);
    const std::string phase = PhaseWords(p.phase);
    const std::string count = std::to_string(p.filesDone) + "/" + std::to_string(p.filesTotal);
    const std::string done = HumanSize(p.bytesDone), total = HumanSize(p.bytesTotal);
    const std::string percent = std::to_string(Percent(p)) + "%";
    const std::string who = image.empty() ? "" : image + " image: ";
    // Ordered from longest to shortest, because the loop below takes the first form that fits.
    const std::vector<std::string> forms = {
        "kt48pack: " + who + phase + " " + count + " files, " + done + " of " + total + " (" +
            percent + ")",
        who + phase + " " + count + " files, " + done + " of " + total + " (" + percent + ")",
        phase + " " + count + " files, " + done + "/" + total + " " + percent,
        count + " files " + done + "/" + total + " " + percent,
        count + " " + done + "/" + total + " " + percent,
        count + " " + percent,
        percent,
    };
    // The line is ASCII, so a byte is a column.
    for (const std::string& form : forms)
        if (columns <= 0 || form.size() < size_t(columns))
            return form;
    // Reached when even the bare percentage is too wide: with 3 columns "45%" is cut to "45", and
    // with 1 column nothing is left.
    return columns > 1 ? percent.substr(0, size_t(columns) - 1) : "";
}

BuildProgress::BuildProgress(bool enabled) {
    if (enabled) {
        // The stop signals go to the main thread alone, which holds them while the images are
        // renamed: the line's thread starts with them blocked.
        const kt48::platform::StopSignalsHeld held;
        thread_ = std::thread([this] { Run(); });
    }
}

BuildProgress::~BuildProgress() {
    Stop();
}

void BuildProgress::Receive(void* context, const PackerProgress* progress) {
    auto* self = static_cast<BuildProgress*>(context);
    if (self == nullptr || progress == nullptr)
        return;
    // Held over both writes, so that Run sees neither a half-copied report nor the flag without
    // its report.
    const std::lock_guard<std::mutex> lock(self->mutex_);
    self->last_ = *progress;
    self->reported_ = true;
}

void BuildProgress::Stop() {
    // Must come before the join, or Run would never leave its loop. The join then waits for the
    // current sleep to end.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // shown_ is a plain bool that Run writes, so it is read only after the join. Resetting it lets
    // a second Stop do nothing.
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void BuildProgress::Run() {
    const auto start = std::chrono::steady_clock::now();
    kt48::platform::TerminalResized(); // from now on a resize is seen
    int columns = kt48::platform::StandardErrorColumns();
    while (!stop_) {
        std::this_thread::sleep_for(kInterval);
        // stop_ is tested again because it may have been set during the sleep.
        if (stop_ || std::chrono::steady_clock::now() - start < kQuietStart)
            continue;
        if (kt48::platform::TerminalResized())
            columns = kt48::platform::StandardErrorColumns();
        PackerProgress now;
        {
            // The lock covers the copy alone, so a slow terminal does not hold up Receive.
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!reported_)
                continue;
            now = last_;
        }
        std::fprintf(stderr, "\r\033[K%s", ProgressLine(now, columns).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
}

} // namespace kt48pack
