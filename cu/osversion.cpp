// Utility library: system version text.
#include "cu/osversion.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kProductTypeSize = 80;

bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'a' && ca <= 'z') {
            ca = static_cast<unsigned char>(ca - 'a' + 'A');
        }
        if (cb >= 'a' && cb <= 'z') {
            cb = static_cast<unsigned char>(cb - 'a' + 'A');
        }
        if (ca != cb) {
            return false;
        }
        if (ca == '\0') {
            return true;
        }
    }
}

} // namespace

C_CUString OsVersionText(const kt48::platform::OsVersion& version, const char* productType) {
    C_CUString text;
    switch (version.platform) {
    case kt48::platform::kOsPlatformWin32s:
        text = "Microsoft Win32s ";
        break;
    case kt48::platform::kOsPlatformWindows:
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
        if (productType != nullptr) {
            if (EqualsNoCase(productType, "WINNT")) {
                text += "Workstation ";
            } else if (EqualsNoCase(productType, "SERVERNT")) {
                text += "Server ";
            }
        }
        break;
    default:
        break;
    }
    char line[64 + sizeof version.servicePack];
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
