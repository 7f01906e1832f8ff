// Operating-system layer, Win32 backend: the version record and the product type.
#include "platform/win32/win32.h"

#include <cstdio>
#include <cstring>

namespace kt48::platform {

// Answers two questions about the running system: its version numbers with the service pack text,
// and the product type string from the registry. The two functions share no state and may be
// called in either order. On failure QueryOsVersion leaves the caller's record untouched, while
// ReadProductType leaves an empty string in a usable buffer.
bool QueryOsVersion(OsVersion& version) {
    OSVERSIONINFOEXA extended{};
    extended.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA); // 156
    OSVERSIONINFOA* info = reinterpret_cast<OSVERSIONINFOA*>(&extended);
    // The size field tells the call which structure it was given, so a refusal of the longer one
    // is retried with the shorter.
    if (!::GetVersionExA(info)) {
        OSVERSIONINFOA basic{};
        basic.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA); // 148
        if (!::GetVersionExA(&basic))
            return false;
        extended = OSVERSIONINFOEXA{};
        // The short record is a prefix of the long one: 148 bytes are copied and the last 8 stay
        // zero.
        std::memcpy(&extended, &basic, sizeof basic);
    }
    version = OsVersion{};
    version.platform = extended.dwPlatformId;
    version.major = extended.dwMajorVersion;
    version.minor = extended.dwMinorVersion;
    version.build = extended.dwBuildNumber;
    std::snprintf(version.servicePack, sizeof version.servicePack, "%s", extended.szCSDVersion);
    return true;
}

bool ReadProductType(char* out, std::size_t size) {
    if (out == nullptr || size == 0)
        return false;
    out[0] = '\0';
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0,
                        KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char value[80] = "";
    DWORD length = sizeof value;
    DWORD type = 0;
    const LONG result = ::RegQueryValueExA(key, "ProductType", nullptr, &type,
                                           reinterpret_cast<BYTE*>(value), &length);
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // Registry strings may be stored without a terminator, so a value filling all 80 bytes would
    // otherwise run on.
    value[sizeof value - 1] = '\0';
    std::snprintf(out, size, "%s", value);
    return true;
}

} // namespace kt48::platform
