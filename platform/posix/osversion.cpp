// Platform layer, POSIX: the operating system's version record, from uname.
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

#include <sys/utsname.h>

namespace kt48::platform {

bool QueryOsVersion(OsVersion& version) {
    struct utsname name {};
    if (::uname(&name) != 0) {
        return false;
    }
    version = OsVersion{};
    version.platform = kOsPlatformPosix;
    // A release reads "major.minor.patch-extra"; missing numbers count as 0.
    const char* cursor = name.release;
    unsigned long numbers[3] = {0, 0, 0};
    for (unsigned long& number : numbers) {
        char* end = nullptr;
        number = std::strtoul(cursor, &end, 10);
        if (end == cursor || *end != '.') {
            break;
        }
        cursor = end + 1;
    }
    version.major = static_cast<uint32_t>(numbers[0]);
    version.minor = static_cast<uint32_t>(numbers[1]);
    version.build = static_cast<uint32_t>(numbers[2]);
    std::snprintf(version.servicePack, sizeof version.servicePack, "%.62s %.64s", name.sysname,
                  name.release);
    return true;
}

bool ReadProductType(char* out, std::size_t size) {
    // There is no product-type value outside Windows.
    if (out != nullptr && size > 0) {
        out[0] = '\0';
    }
    return false;
}

} // namespace kt48::platform
