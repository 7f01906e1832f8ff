// Operating-system layer, Win32 backend: changing and creating folders, the Windows and system
// folders, the process's error mode.
#include "platform/win32/win32.h"

namespace kt48::platform {

bool ChangeFolder(const char* path) {
    return path != nullptr && *path != '\0' && ::SetCurrentDirectoryA(path) != FALSE;
}

bool CreateFolder(const char* path) {
    return path != nullptr && *path != '\0' && ::CreateDirectoryA(path, nullptr) != FALSE;
}

std::uint32_t SetProcessErrorMode(std::uint32_t mode) {
    return ::SetErrorMode(mode);
}

std::string WindowsFolder() {
    char folder[MAX_PATH + 1] = "";
    const UINT length = ::GetWindowsDirectoryA(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(folder, length) : std::string();
}

std::string SystemFolder() {
    char folder[MAX_PATH + 1] = "";
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::string(folder, length) : std::string();
}

} // namespace kt48::platform
