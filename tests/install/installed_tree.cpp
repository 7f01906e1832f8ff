// Test helper: kt48pack installed with `cmake --install` or packaged by cpack.
#include "installed_tree.h"

#include "tools/run.h"

namespace fs = std::filesystem;

namespace kt48::test {

// The shell opens logFile before cmake runs, so its folder must already exist. Output and errors
// both go there.
bool CmakeInstall(const fs::path& prefix, const fs::path& logFile) {
    return Shell(Quote(KT48_CMAKE) + " --install " + Quote(KT48_BUILD_DIR) + " --prefix " +
                 Quote(prefix.string()) + " >" + Quote(logFile.string()) + " 2>&1") == 0;
}

fs::path MakePackage(const fs::path& folder) {
    fs::create_directories(folder);
    if (Shell(Quote(KT48_CPACK) + " --config " +
              Quote(std::string(KT48_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
              Quote((folder / "package").string()) + " >" + Quote((folder / "cpack.log").string()) +
              " 2>&1") != 0)
        return {};
    // cpack writes into its own subfolder, apart from the log. The scan is not recursive, so only
    // files directly in that folder count, and the first .deb found is returned.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "package"))
        if (entry.path().extension() == ".deb")
            return entry.path();
    return {};
}

std::string HostCompilerFlags() {
    return KT48_HOST_FLAGS;
}

} // namespace kt48::test
