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

// Watches the image files grow while the plug-in builds them (Build blocks, so the line comes
// from a second thread that only reads file lengths). Shows nothing for the first second and
// nothing at all when standard error is not a terminal. The line names the step and its
// figure never goes back, whatever file the plug-in is writing at the moment; it is cut to the
// terminal's width (asked again when the terminal is resized) and cleared at the end.
class BuildProgress {
  public:
    struct Image {
        std::string name;                         // "user" or "system"
        std::filesystem::path path;               // where the finished image goes
        std::vector<std::filesystem::path> temps; // free names the plug-in may write it under
        uint64_t dataOffset = 0;  // where copied file data starts in the file being written
        uint64_t bytes = 0;       // what will be copied into it
        bool packsLoader = false; // the loader is packed once the files are in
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
    bool Replaced(size_t i) const;
    bool Finished(size_t i) const;
    uint64_t Copied(size_t i) const;
    std::string Line();
    void Run();

    std::vector<Image> images_;
    std::vector<Before> before_;
    uint64_t total_ = 0;
    uint64_t shownBytes_ = 0; // never shrinks
    std::atomic<bool> stop_{false};
    bool shown_ = false;
    std::thread thread_;
};

} // namespace kt48pack
