// Operating-system layer, Win32 backend: private-profile files.
#include "platform/win32/win32.h"
// winbase.h maps WriteProfileString onto the win.ini function; ours is the private-profile one.
#undef WriteProfileString

#include <cstring>

namespace kt48::platform {

namespace {

bool HoldsLineBreak(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

} // namespace

std::uint32_t ReadProfileString(const char* file, const char* section, const char* key,
                                const char* defaultValue, char* out, std::uint32_t size) {
    if (out == nullptr || size == 0)
        return 0;
    // A null section or key would ask for the list of names, which callers here never want.
    if (file == nullptr || section == nullptr || key == nullptr) {
        const char* fallback = defaultValue != nullptr ? defaultValue : "";
        std::size_t count = std::strlen(fallback);
        if (count > size - 1)
            count = size - 1;
        std::memcpy(out, fallback, count);
        out[count] = '\0';
        return static_cast<std::uint32_t>(count);
    }
    return ::GetPrivateProfileStringA(section, key, defaultValue != nullptr ? defaultValue : "",
                                      out, size, file);
}

bool WriteProfileString(const char* file, const char* section, const char* key, const char* value) {
    if (file == nullptr || section == nullptr)
        return false;
    // The system writes a line break inside a name or value as it stands, which would forge
    // lines of the file (a key of its own, a section); such writes are refused, as on POSIX.
    if (HoldsLineBreak(section) || HoldsLineBreak(key) || HoldsLineBreak(value))
        return false;
    return ::WritePrivateProfileStringA(section, key, value, file) != FALSE;
}

} // namespace kt48::platform
