// kt48pack: text conversions and number formatting shared by the commands.
#include "tools/kt48pack/text.h"

#include <cstdio>

#include "platform/platform.h"

namespace kt48pack {

bool Utf8IsValid(const std::string& text) {
    // Malformed input never survives the round trip: it comes back as U+FFFD.
    return kt48::platform::Utf16ToUtf8(kt48::platform::Utf8ToUtf16(text)) == text;
}

bool Utf16IsValid(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string Cp437ToUtf8(const std::string& bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    for (const char ch : bytes)
        wide += kt48::platform::Cp437ToUnicode(static_cast<unsigned char>(ch));
    return kt48::platform::Utf16ToUtf8(wide);
}

std::string HumanSize(uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string CanonicalVolumeFolder(const std::string& folder) {
    std::string out = "\\";
    for (const char ch : folder) {
        const char c = ch == '/' ? '\\' : ch;
        if (c == '\\' && out.back() == '\\')
            continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '\\')
        out.pop_back();
    return out;
}

std::string HostToUtf8(const std::string& text) {
#if defined(_WIN32)
    return Utf16ToUtf8(kt48::platform::AnsiToUtf16(text));
#else
    return text;
#endif
}

std::string Utf8ToHost(const std::string& text) {
#if defined(_WIN32)
    return kt48::platform::Utf16ToAnsi(Utf8ToUtf16(text));
#else
    return text;
#endif
}

std::string HostPath(const std::filesystem::path& path) {
    return Utf8ToHost(path.u8string());
}

std::string ToUpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace kt48pack
