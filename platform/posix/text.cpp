// Operating-system layer, POSIX backend: the narrow ("ANSI") text is UTF-8; the OEM code page
// is CP437, the code page of DOS short names and labels.
#include "platform/platform.h"

namespace kt48::platform {

std::u16string AnsiToUtf16(std::string_view text) {
    return Utf8ToUtf16(text);
}

int AnsiToUtf16(const char* text, int textLength, char16_t* out, int outCapacity) {
    return Utf8ToUtf16(text, textLength, out, outCapacity);
}

std::string Utf16ToAnsi(std::u16string_view text) {
    return Utf16ToUtf8(text);
}

unsigned AnsiCodePage() {
    return 65001;
}

std::string AnsiToUtf8(std::string_view text) {
    return std::string(text);
}

std::string Utf8ToAnsi(std::string_view text) {
    return std::string(text);
}

void SetOemRuntimeLocale() {}

OemRuntimeLocaleScope::OemRuntimeLocaleScope() = default;
OemRuntimeLocaleScope::~OemRuntimeLocaleScope() = default;

std::string AnsiToOem(std::string_view text) {
    const std::u16string wide = Utf8ToUtf16(text);
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // A surrogate pair is one character outside the BMP, which CP437 lacks.
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() &&
                          wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
        if (pair)
            ++i;
        out += pair ? '?' : UnicodeToCp437(wide[i]);
    }
    return out;
}

std::string OemToAnsi(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (const char ch : text)
        wide += Cp437ToUnicode(static_cast<unsigned char>(ch));
    return Utf16ToUtf8(wide);
}

} // namespace kt48::platform
