// Platform layer, POSIX: changing and creating folders, the system's own folders, error mode.
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kt48::platform {

bool ChangeFolder(const char* path) {
    return path != nullptr && *path != '\0' && ::chdir(path) == 0;
}

bool CreateFolder(const char* path) {
    return path != nullptr && *path != '\0' && ::mkdir(path, 0777) == 0;
}

// There are no critical-error dialogs to suppress here.
std::uint32_t SetProcessErrorMode(std::uint32_t) {
    return 0;
}

// The folders that play the parts of the Windows folder and the system folder: the system's
// configuration and its libraries.
std::string WindowsFolder() {
    return "/etc";
}
std::string SystemFolder() {
    return "/usr/lib";
}

} // namespace kt48::platform
