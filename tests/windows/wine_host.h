// Test helper: what the Linux-side tests that drive Windows programs under Wine share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kt48::test {

// The variable's value, empty when it is not set.
inline std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Wine's drive Z: is the Unix root in every new prefix.
inline std::string WinePath(const std::filesystem::path& path) {
    std::string text = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

} // namespace kt48::test
