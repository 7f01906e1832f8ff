// kt48pack: the progress line of a long build, on a terminal only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kt48pack {

// Watches image files grow while the plug-in builds them (Build blocks, so the line comes from
// a second thread that only reads file lengths). Shows nothing for the first second and
// nothing at all when standard error is not a terminal.
class BuildProgress {
  public:
    struct Image {
        std::filesystem::path path;
        uint64_t dataOffset = 0; // where copied file data starts in the growing file
        uint64_t bytes = 0;      // what will be copied into it
    };

    BuildProgress(std::vector<Image> images, bool enabled);
    ~BuildProgress();
    void Stop();

  private:
    struct Before {
        bool existed = false;
        std::filesystem::file_time_type time{};
        uintmax_t size = 0;
    };
    void Run();
    uint64_t Copied() const;

    std::vector<Image> images_;
    std::vector<Before> before_;
    uint64_t total_ = 0;
    std::atomic<bool> stop_{false};
    bool shown_ = false;
    std::thread thread_;
};

} // namespace kt48pack
