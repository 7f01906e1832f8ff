// kt48pack: the progress line of a long build, on a terminal only, from what the plug-in
// reports through the host extension.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "packer/hostextension.h"

namespace kt48pack {

// The line for one report, fitted to a terminal of that many columns (0: no limit; the last
// column stays free, where some terminals wrap at once): the figures are kept and words dropped
// first ("kt48pack: user image: copying 120/150000 files, 1.0 MiB of 9.0 MiB (0%)" ... "0%").
// The percentage is the smaller of the files and the bytes done, so it is 100 only when both
// are.
std::string ProgressLine(const PackerProgress& progress, int columns);

// Draws the plug-in's reports while Build runs (Build blocks, so the line comes from a second
// thread that shows the last report). Shows nothing for the first second and nothing at all
// when disabled (standard error not a terminal). The line follows a resize of the terminal and
// is cleared at the end.
class BuildProgress {
  public:
    explicit BuildProgress(bool enabled);
    ~BuildProgress();
    BuildProgress(const BuildProgress&) = delete;
    BuildProgress& operator=(const BuildProgress&) = delete;

    // The PackerProgressFunction to give the plug-in, with this object as its context.
    static void Receive(void* context, const PackerProgress* progress);
    void Stop();

  private:
    void Run();

    std::mutex mutex_;
    PackerProgress last_ = {};
    bool reported_ = false;
    std::atomic<bool> stop_{false};
    bool shown_ = false;
    std::thread thread_;
};

} // namespace kt48pack
