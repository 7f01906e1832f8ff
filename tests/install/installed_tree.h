// Test helper: kt48pack as users get it, installed with `cmake --install` or packaged by cpack.
#pragma once

#include <filesystem>
#include <string>

namespace kt48::test {

// `cmake --install` of this build into prefix; false (log in logFile) when it fails.
bool CmakeInstall(const std::filesystem::path& prefix, const std::filesystem::path& logFile);

// cpack's Debian package of this build, made in folder (with cpack.log beside it), or an
// empty path.
std::filesystem::path MakePackage(const std::filesystem::path& folder);

// The compiler flags a program needs to load this build's module: the sanitizers of a
// sanitizer build (an instrumented module refuses a host without their run time), else none.
std::string HostCompilerFlags();

} // namespace kt48::test
