// kt48pack: text conversions and number formatting shared by the commands.
#include "tools/kt48pack/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kt48pack {

// Checks and converts text between encodings, formats sizes and counts, and renders names so that
// invisible or undecodable parts can be seen. Byte strings take one route: CodePoints decodes them
// with DecodeOne and marks each undecodable byte as kEscapedByte plus its value, then TypableBytes
// prints the marks as \xNN and hands other characters to AppendTypable. Utf8Of turns such a mark
// back into its byte, so no input byte is lost on the way. UTF-16 names join the route at
// AppendTypable. No function keeps state between calls.
bool Utf8IsValid(const std::string& text) {
    // Malformed input never survives the round trip: it comes back as U+FFFD.
    return kt48::platform::Utf16ToUtf8(kt48::platform::Utf8ToUtf16(text)) == text;
}

// Surrogates are valid only as a high one directly followed by a low one: D83D DE00 passes, while
// DE00 alone or D83D at the end fails. Empty text is valid.
bool Utf16IsValid(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half, which would otherwise be refused as a stray one on the next
            // turn.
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

// Divides by 1024 until the value drops below it, so 1536 gives "1.5 KiB". TiB is the last unit,
// so larger values just grow: 2 to the power 51 bytes give "2048.0 TiB".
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

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Gives a folder one spelling, so that equal folders compare equal as strings: "docs//img/" and
// "\docs\img" both become "\docs\img", and an empty string becomes the root "\". Letter case is
// kept.
std::string CanonicalVolumeFolder(const std::string& folder) {
    std::string out = "\\";
    for (const char ch : folder) {
        const char c = ch == '/' ? '\\' : ch;
        // out starts with a backslash, so this drops leading separators of the input as well as
        // repeated ones.
        if (c == '\\' && out.back() == '\\')
            continue;
        out += c;
    }
    // Runs are already collapsed, so at most one trailing separator remains. The size test keeps
    // the root itself.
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

// Works on the path's text alone, so the output need not exist and links are not resolved. With /w
// as the current folder, /w/out/a.img shows as out/a.img and /x/a.img stays absolute.
std::string ShownOutput(const std::filesystem::path& p) {
    const std::filesystem::path normal = std::filesystem::absolute(p).lexically_normal();
    std::error_code ec;
    const std::filesystem::path relative =
        normal.lexically_relative(std::filesystem::current_path(ec));
    // The relative path is empty when none can be formed, for instance between two Windows drives,
    // and starts with ".." when the file lies outside the current folder.
    if (!ec && !relative.empty() && *relative.begin() != "..")
        return relative.u8string();
    return normal.u8string();
}

// Meant for entries already known not to be regular files: a regular one would also get the
// default text.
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

// Unicode's format characters (category Cf: the bidirectional controls, zero-width joiners and
// spaces, the byte order mark, tags) and the line and paragraph separators: shown as they are,
// they are invisible or reorder the text around them, so that a listing could lie.
bool IsFormatCharacter(char32_t c) {
    // Both ends of a range are included; a single character has first equal to last.
    static const struct {
        char32_t first, last;
    } kRanges[] = {{0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
                   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
                   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
                   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
                   {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
                   {0xE0020, 0xE007F}};
    for (const auto& range : kRanges)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

namespace {

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t DecodeOne(const std::string& text, size_t i, char32_t& c) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // break the comparisons and shifts.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    size_t length;
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        // least is the smallest code point that needs this length. It exposes overlong forms: C0
        // AF decodes to 0x2F, below 0x80, and is refused at the end.
        length = 2, least = 0x80, c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, least = 0x800, c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, c = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// digits is a minimum, padded with zeros; a larger value prints in full, such as E0001 with digits
// 4.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, value);
    out += text;
}

// One character as Typable shows it; keepBackslash: the backslash is the path separator here,
// not a character to quote.
void AppendTypable(std::string& out, char32_t c, bool keepBackslash) {
    if (c >= 0xD800 && c <= 0xDFFF) {
        AppendHex(out, "\\u", unsigned(c), 4);
    } else if (IsFormatCharacter(c)) {
        AppendHex(out, "\\u{", unsigned(c), 4);
        out += '}';
    } else if (c < 0x20 || c == 0x7F) {
        AppendHex(out, "\\x", unsigned(c), 2);
    } else if (c == U'\\' && !keepBackslash) {
        // Doubled so that a name that really contains the text \x09 differs from one with a tab,
        // which shows as \x09.
        out += "\\\\";
    } else {
        out += Utf8Of(c);
    }
}

std::string TypableBytes(const std::string& bytes, bool keepBackslash) {
    std::string out;
    for (const char32_t c : CodePoints(bytes)) {
        // Tested first, because a mark stands for a raw byte and not for a character. Marks start
        // at 0x80, since lower bytes always decode.
        if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)
            AppendHex(out, "\\x", unsigned(c - kEscapedByte), 2);
        else
            AppendTypable(out, c, keepBackslash);
    }
    return out;
}

} // namespace

std::u32string CodePoints(const std::string& bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const size_t length = DecodeOne(bytes, i, c);
        out += length == 0 ? kEscapedByte + static_cast<unsigned char>(bytes[i]) : c;
        // After a failure only one byte is skipped, so decoding resumes at the very next one and a
        // valid character behind a bad byte survives.
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::string Utf8Of(char32_t c) {
    std::string out;
    if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)
        out += static_cast<char>(c - kEscapedByte);
    else
        kt48::platform::AppendUtf8(out, c);
    return out;
}

std::string Typable(const std::string& bytes) {
    return TypableBytes(bytes, false);
}

std::string Typable(const std::u16string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        // Joins a pair into one code point and moves i past its low half: D83D DE00 gives 0x10000
        // + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
            name[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(name[++i]) - 0xDC00);
        AppendTypable(out, c, false); // a lone surrogate shows as \uD800
    }
    return out;
}

std::string ShownPath(const std::filesystem::path& path) {
    // Where the backslash separates folders it stays single; elsewhere it is an ordinary character
    // of a name and is doubled.
    return TypableBytes(path.u8string(), std::filesystem::path::preferred_separator == '\\');
}

// Quotes a word for a POSIX shell unless it consists only of characters listed here. Empty text
// becomes '' so that it still counts as an argument.
std::string ShellWord(const std::string& text) {
    const bool bare =
        !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789-_./=:,+@%") == std::string::npos;
    if (bare)
        return text;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ToUpperAscii(std::string text) {
    // Bytes outside a to z stay as they are, so UTF-8 sequences remain intact and the locale plays
    // no part.
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

namespace {

// Optimal string alignment distance: edits, with a swap of neighbours counting as one.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i bytes of a and the first j bytes of b; row and
    // column 0 are pure insertions or deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The last two bytes are swapped, so "lable" is one edit from "label" instead of two.
            // The bounds on i and j protect the indexes that reach back by two.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

// Returns an empty string when no candidate is near enough. The comparison is by byte and
// sensitive to case.
std::string NearestName(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string& c : candidates) {
        const size_t distance = EditDistance(word, c);
        // Short names are near each other anyway: one edit for them, two for longer ones.
        const size_t limit = c.size() >= 5 ? 2 : 1;
        // The strict comparison keeps the earlier candidate on a tie, so the order of the list
        // matters.
        if (distance <= limit && distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace kt48pack
