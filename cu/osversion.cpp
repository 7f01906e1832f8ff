// Utility library: system version text.
#include "cu/osversion.h"

#include <cstdio>
#include <cstring>

namespace {

// Asks the platform for its version and turns it into numbers and a one-line text. GetOsVersion
// makes the query, reads the product type for the NT family only, has OsVersionText build the
// line, and then fills whichever outputs the caller supplied. OsVersionText works from its
// arguments alone, so it can be used with any version record.
constexpr size_t kProductTypeSize = 80;

} // namespace

C_CUString OsVersionText(const kt48::platform::OsVersion& version, const char* productType) {
    C_CUString text;
    switch (version.platform) {
    case kt48::platform::kOsPlatformWin32s:
        text = "Microsoft Win32s ";
        break;
    case kt48::platform::kOsPlatformWindows:
        // Version 4.0 is named 95; 4.10 and anything later in this family is named 98.
        text = (version.major > 4 || (version.major == 4 && version.minor != 0))
                   ? "Microsoft Windows 98 "
                   : "Microsoft Windows 95 ";
        break;
    case kt48::platform::kOsPlatformNt:
        if (version.major <= 4) {
            text = "Microsoft Windows NT ";
        } else if (version.major == 5) {
            text = "Microsoft Windows 2000 ";
        }
        // The type word does not depend on the product name: above major version 5 no name is set,
        // so the text starts with the type word or with "version".
        if (productType != nullptr) {
            if (kt48::platform::EqualsAsciiNoCase(productType, "WINNT")) {
                text += "Workstation ";
            } else if (kt48::platform::EqualsAsciiNoCase(productType, "SERVERNT")) {
                text += "Server ";
            }
        }
        break;
    default:
        break;
    }
    // The 64 bytes hold the fixed words, two numbers of up to 11 characters, a build of up to 5
    // digits and the NUL; the service pack has its own room.
    char line[64 + sizeof version.servicePack];
    // Windows 95 and 98 keep the version in the high half of the build number, so it is masked
    // off: 0x040A08AE gives 2222.
    std::snprintf(line, sizeof line, "version %d.%d %s (Build %d)\n",
                  static_cast<int>(version.major), static_cast<int>(version.minor),
                  version.servicePack, static_cast<int>(version.build & 0xFFFFu));
    text += line;
    return text;
}

int GetOsVersion(uint32_t* platformId, char* text, uint32_t textSize, uint32_t* major,
                 uint32_t* minor) {
    kt48::platform::OsVersion version;
    if (!kt48::platform::QueryOsVersion(version)) {
        return 0;
    }
    char productType[kProductTypeSize] = "";
    const bool haveProductType = version.platform == kt48::platform::kOsPlatformNt &&
                                 kt48::platform::ReadProductType(productType, sizeof productType);
    const C_CUString built = OsVersionText(version, haveProductType ? productType : nullptr);
    if (platformId != nullptr) {
        *platformId = version.platform;
    }
    if (major != nullptr) {
        *major = version.major;
    }
    if (minor != nullptr) {
        *minor = version.minor;
    }
    if (text != nullptr && textSize > 0) {
        std::snprintf(text, textSize, "%s", built.c_str());
    }
    return 1;
}
