// kt48pack: text conversions and number formatting shared by the commands.
#include "tools/kt48pack/text.h"

#include <algorithm>
#include <cstdint>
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
    return kt48::platform::AnsiToUtf8(text);
}

std::string Utf8ToHost(const std::string& text) {
    return kt48::platform::Utf8ToAnsi(text);
}

std::string HostPath(const std::filesystem::path& path) {
    return Utf8ToHost(path.u8string());
}

std::string ShownOutput(const std::filesystem::path& p) {
    const std::filesystem::path normal = std::filesystem::absolute(p).lexically_normal();
    std::error_code ec;
    const std::filesystem::path relative =
        normal.lexically_relative(std::filesystem::current_path(ec));
    if (!ec && !relative.empty() && *relative.begin() != "..")
        return relative.u8string();
    return normal.u8string();
}

std::string FileKindText(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
    case file_type::symlink:
        return "a symbolic link";
    case file_type::directory:
        return "a folder";
    case file_type::fifo:
        return "a FIFO (named pipe)";
    case file_type::socket:
        return "a socket";
    case file_type::block:
        return "a block device";
    case file_type::character:
        return "a character device";
    default:
        return "not a regular file";
    }
}

std::string ToUpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

namespace {

// Optimal string alignment distance: edits, with a swap of neighbours counting as one.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& c : candidates) {
        const size_t distance = EditDistance(word, c);
        // Short names are near each other anyway: one edit for them, two for longer ones.
        const size_t limit = c.size() >= 5 ? 2 : 1;
        if (distance <= limit && distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace kt48pack
