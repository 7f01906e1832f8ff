// Utility library: the optional FileAttributes companion library, loaded from the module's own
// folder when the module is loaded. Its two functions are looked up anew at every call, so a
// library that lacks one says so (in a message box) each time it is needed.
#include "cu/fileattributes.h"

#include "cu/filename.h"
#include "cu/libload.h"
#include "cu/osversion.h"

namespace {

constexpr char kCompanionName[] = "FileAttributes";
constexpr char kCompanionCaption[] = "File Attributes";
constexpr uint32_t kVersionTextSize = 100;

using GetFileTimesFunction = int (*)(const char* path, kt48::platform::FileTime* creation,
                                     kt48::platform::FileTime* lastAccess,
                                     kt48::platform::FileTime* lastWrite);
using GetFileLenFunction = std::int32_t (*)(const char* path);

// The library is left alone on Win32s and on Windows 95 (4.0), whose file-time services it
// cannot build on; every later platform may use it.
bool PlatformSuitsCompanion() {
    uint32_t platform = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    char text[kVersionTextSize];
    if (!GetOsVersion(&platform, text, sizeof text, &major, &minor)) {
        return false;
    }
    switch (platform) {
    case kt48::platform::kOsPlatformNt:
    case kt48::platform::kOsPlatformPosix:
        return true;
    case kt48::platform::kOsPlatformWindows:
        return major > 4 || (major == 4 && minor > 0);
    default:
        return false;
    }
}

template <class Function> Function Lookup(void* library, const char* name) {
    return reinterpret_cast<Function>(
        GetProcAddressWithMessage(library, name, kCompanionCaption, nullptr, 1));
}

} // namespace

namespace cu_companion {

void* Load() {
    if (!PlatformSuitsCompanion()) {
        return nullptr;
    }
    const C_CUString path =
        GetModuleFolder(1) + kt48::platform::SharedLibraryFileName(kCompanionName).c_str();
    return LoadLibraryWithMessage(path.c_str(), nullptr, nullptr, 0);
}

std::int32_t GetFileLength(void* library, const char* path) {
    const GetFileLenFunction getFileLen = Lookup<GetFileLenFunction>(library, "GetFileLen");
    return getFileLen != nullptr ? getFileLen(path) : -1;
}

std::int32_t ReadFileTimes(void* library, const char* path, kt48::platform::FileTime* creation,
                           kt48::platform::FileTime* lastAccess,
                           kt48::platform::FileTime* lastWrite) {
    const GetFileTimesFunction getFileTimes = Lookup<GetFileTimesFunction>(library, "GetFileTimes");
    return getFileTimes != nullptr ? getFileTimes(path, creation, lastAccess, lastWrite) : 0;
}

void Release(void* library) {
    kt48::platform::CloseLibrary(library);
}

} // namespace cu_companion
