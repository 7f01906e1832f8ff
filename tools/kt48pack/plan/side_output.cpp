// kt48pack build: a file a build writes beside its images (--depfile, --manifest), replaced whole.
#include "tools/kt48pack/plan/side_output.h"

#include <cstdint>

#include "tools/kt48pack/cli.h"
#include "tools/kt48pack/text.h"

namespace fs = std::filesystem;

namespace kt48pack {

// Takes one text to its target in a fixed order: the constructor opens the output, Write adds
// bytes, and Commit finishes and then replaces the target. A step that fails throws through Fail,
// so later steps never run on a broken output.
SideOutput::SideOutput(const char* option, const fs::path& file, const char* moment)
    : m_option(option), m_file(file),
      m_output(&m_cleanup, {kt48::platform::Replacing::RegularFile, true, moment}) {
    if (!m_output.Create(HostPath(file).c_str()))
        Fail("cannot be written");
}

void SideOutput::Write(const std::string& text) {
    // Any count but the full size is a failure: 100 of 120 bytes written throws.
    if (m_output.file().Write(text.data(), text.size()) != std::int64_t(text.size()))
        Fail("cannot be written");
}

void SideOutput::Commit() {
    if (!m_output.Finish())
        Fail("cannot be written");
    switch (m_output.Commit()) {
    case kt48::platform::OutputFailure::None:
        return;
    case kt48::platform::OutputFailure::TargetNotFile:
    case kt48::platform::OutputFailure::TargetFolder:
        Fail("is not a regular file; it was left as it is");
    default:
        Fail("cannot be replaced");
    }
}

void SideOutput::Fail(const std::string& why) const {
    // The wording holds only if the images are finished before this object is constructed.
    throw Failure(m_option + ": the images were built, but '" + ShownPath(m_file) + "' " + why);
}

} // namespace kt48pack
