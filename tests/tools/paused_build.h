// Test helper: a kt48pack build that stops at a named moment (the test builds of kt48pack and of
// the module, whose pause points wait where KT48_PAUSE_AT says; tests/support/pause_points.cpp),
// so that a test changes the host or stops the build at exactly that moment.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace kt48::test {

class PausedBuild {
  public:
    // Runs `kt48pack build args...` (the test build, with the test module) in folder cwd, to
    // stop at moment; pauseDir is where the pause files go.
    PausedBuild(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const std::filesystem::path& pauseDir, const std::string& moment)
        : pause_(pauseDir), moment_(moment) {
        std::filesystem::create_directories(pause_);
        std::vector<std::string> all = {"build", "--module", KT48_PAUSED_MODULE};
        all.insert(all.end(), args.begin(), args.end());
        ChildOptions options;
        options.env = {"KT48_PAUSE_DIR=" + pause_.string(), "KT48_PAUSE_AT=" + moment,
                       "SOURCE_DATE_EPOCH=1700000000"};
        child_ = std::make_unique<ChildProcess>(KT48PACK_PAUSED_EXE, all, cwd.string(), options);
    }

    // True once the build waits at its moment; false when it ended first or took too long.
    bool Reached() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(pause_ / (moment_ + ".reached")))
                return true;
            if (!child_->Running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Signal(int signal) { child_->Signal(signal); }
    // Lets the build go on from its moment and waits for its end.
    RunResult Finish() {
        WriteAll(pause_ / (moment_ + ".go"), "");
        return child_->Wait();
    }

  private:
    std::filesystem::path pause_;
    std::string moment_;
    std::unique_ptr<ChildProcess> child_;
};

} // namespace kt48::test
