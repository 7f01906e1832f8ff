// Operating-system layer, shared by both backends: exact UTF-8 <-> UTF-16 conversion and the
// CP437 table of DOS short names and labels.
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace kt48::platform {

namespace {

// Text is converted one code point at a time: DecodeUtf8 or surrogate pairing yields a code point,
// and StoreUtf16 or AppendUtf8 writes it in the other encoding. Malformed input never stops a
// conversion; it becomes the replacement character. One CP437 table serves both directions, by
// index for decoding and by search for encoding.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i] (n bytes in all); advances i. Malformed input gives
// U+FFFD and consumes one byte, so decoding always makes progress.
char32_t DecodeUtf8(const unsigned char* text, std::size_t n, std::size_t& i) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int trail;
    char32_t value;
    char32_t minimum;
    // The lead byte fixes the number of trail bytes, its own payload bits and the smallest value
    // that needs this length. The minimum exposes overlong forms: C0 80 would decode to 0, below
    // 0x80.
    if ((lead & 0xE0) == 0xC0) {
        trail = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        trail = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        trail = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + static_cast<std::size_t>(trail) >= n) { // cut sequence
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= trail; ++k) {
        const unsigned char c = text[i + static_cast<std::size_t>(k)];
        // Only the lead is consumed, so the byte that broke the sequence is decoded afresh: E2 41
        // gives U+FFFD and then 'A'.
        if ((c & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        // Each trail byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (c & 0x3F);
    }
    // Well-shaped sequences can still encode no valid character: F4 90 80 80 gives 0x110000, and
    // ED A0 80 gives the surrogate 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<std::size_t>(trail) + 1;
    return value;
}

// UTF-16 units of one code point: 1 or 2.
int Utf16Length(char32_t c) {
    return c >= 0x10000 ? 2 : 1;
}

// The caller must provide two units of room for c from 0x10000 up, and takes the count from
// Utf16Length. U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
void StoreUtf16(char16_t* out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out[0] = static_cast<char16_t>(c);
    }
}

// CP437 bytes 0x80-0xFF in Unicode; bytes below 0x80 are ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, //
};

// Leading bytes below 0x80: each is its own code point and UTF-16 unit. Host paths are mostly
// ASCII, and a build converts every host path and volume path.
std::size_t AsciiPrefix(const unsigned char* bytes, std::size_t n) {
    std::size_t i = 0;
    while (i < n && bytes[i] < 0x80)
        ++i;
    return i;
}

} // namespace

// The value is not checked: a surrogate would come out as three bytes, which is why Utf16ToUtf8
// replaces lone ones before calling.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string Utf8ToUtf16(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t ascii = AsciiPrefix(bytes, text.size());
    std::u16string out(bytes, bytes + ascii);
    // The byte count is an upper bound on the units: a four-byte sequence gives two, and a
    // malformed byte gives one.
    out.reserve(text.size());
    for (std::size_t i = ascii; i < text.size();) {
        const char32_t c = DecodeUtf8(bytes, text.size(), i);
        char16_t units[2];
        StoreUtf16(units, c);
        out.append(units, static_cast<std::size_t>(Utf16Length(c)));
    }
    return out;
}

// A capacity of 0 asks for the required number of units. Otherwise the result is the number
// written, or 0 for bad arguments or too little room.
int Utf8ToUtf16(const char* text, int textLength, char16_t* out, int outCapacity) {
    if (text == nullptr || outCapacity < 0 || (outCapacity > 0 && out == nullptr))
        return 0;
    // A negative length includes the terminating zero in both the conversion and the count; with
    // an explicit length no terminator is added.
    const std::size_t n =
        textLength < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(textLength);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t ascii = AsciiPrefix(bytes, n);
    long needed = static_cast<long>(ascii);
    // This pass measures with the same decoder that the writing pass uses, so both agree on
    // malformed input too, and a buffer that is too small is left untouched.
    for (std::size_t i = ascii; i < n;)
        needed += Utf16Length(DecodeUtf8(bytes, n, i));
    if (outCapacity == 0)
        return static_cast<int>(needed);
    if (needed > outCapacity)
        return 0;
    std::copy(bytes, bytes + ascii, out);
    int written = static_cast<int>(ascii);
    for (std::size_t i = ascii; i < n;) {
        const char32_t c = DecodeUtf8(bytes, n, i);
        StoreUtf16(out + written, c);
        written += Utf16Length(c);
    }
    return written;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // This reverses the split in StoreUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form; only this one unit is
            // consumed.
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

char16_t Cp437ToUnicode(unsigned char byte) {
    return byte < 0x80 ? char16_t{byte} : kCp437High[byte - 0x80];
}

// The table index gives the byte: U+00E9 is at index 2, so it becomes 0x82. A character CP437
// lacks turns into '?', which cannot be told from a real question mark afterwards.
char UnicodeToCp437(char32_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    for (int k = 0; k < 128; ++k)
        if (kCp437High[k] == c)
            return static_cast<char>(0x80 + k);
    return '?';
}

} // namespace kt48::platform
