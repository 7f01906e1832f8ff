// kt48pack build: a file a build writes beside its images (--depfile, --manifest), replaced whole.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace kt48pack {

// Written under a temporary name beside the file and renamed onto it when complete, so that the
// file holds its old content or the whole new one; only a regular file is replaced, and a stop
// (INT, TERM, HUP, PIPE) while it is written removes the temporary file. Every failure throws
// Failure naming the option and the file: "--depfile: the images were built, but 'x' ...".
class SideOutput {
  public:
    // option: "--depfile"; moment: the pause-point name of the output ("depfile").
    SideOutput(const char* option, const std::filesystem::path& file, const char* moment);
    SideOutput(const SideOutput&) = delete;
    SideOutput& operator=(const SideOutput&) = delete;

    void Write(const std::string& text);
    // Syncs the file, renames it into place and syncs its folder.
    void Commit();

  private:
    [[noreturn]] void Fail(const std::string& why) const;

    std::string m_option;
    std::filesystem::path m_file;
    kt48::platform::InterruptCleanup m_cleanup{kt48::platform::InterruptEnding::Exit};
    kt48::platform::AtomicOutput m_output;
};

} // namespace kt48pack
