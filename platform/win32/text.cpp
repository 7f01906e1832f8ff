// Operating-system layer, Win32 backend: narrow text is the ANSI code page, 8-bit volume text
// the OEM code page, both as the system converts them.
#include "platform/win32/win32.h"

#include <climits>
#include <clocale>
#include <locale.h>

namespace kt48::platform {

namespace {

int ClampLength(std::size_t length) {
    return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

} // namespace

std::u16string AnsiToUtf16(std::string_view text) {
    if (text.empty())
        return std::u16string();
    const int length = ClampLength(text.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::u16string();
    std::u16string out(static_cast<std::size_t>(needed), u'\0');
    const int written = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length,
                                              reinterpret_cast<wchar_t*>(out.data()), needed);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

int AnsiToUtf16(const char* text, int textLength, char16_t* out, int outCapacity) {
    if (text == nullptr || outCapacity < 0 || (outCapacity > 0 && out == nullptr))
        return 0;
    if (textLength == 0)
        return 0;
    // Same contract as MultiByteToWideChar: -1 converts the terminator too, a capacity of 0
    // asks for the size, a buffer too small gives 0.
    const int result = ::MultiByteToWideChar(CP_ACP, 0, text, textLength < 0 ? -1 : textLength,
                                             reinterpret_cast<wchar_t*>(out), outCapacity);
    return result > 0 ? result : 0;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    if (text.empty())
        return std::string();
    const int length = ClampLength(text.size());
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string out(static_cast<std::size_t>(needed), '\0');
    const int written =
        ::WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), needed, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

unsigned AnsiCodePage() {
    return ::GetACP();
}

std::string AnsiToUtf8(std::string_view text) {
    return Utf16ToUtf8(AnsiToUtf16(text));
}

std::string Utf8ToAnsi(std::string_view text) {
    return Utf16ToAnsi(Utf8ToUtf16(text));
}

void SetOemRuntimeLocale() {
    // The C run-time's name for "the system's OEM code page"; its multi-byte conversions then
    // follow that code page.
    std::setlocale(LC_ALL, ".OCP");
}

OemRuntimeLocaleScope::OemRuntimeLocaleScope() {
    // The thread's own locale first, so that the host's other threads keep theirs throughout.
    m_threadMode = ::_configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
    if (const char* current = std::setlocale(LC_ALL, nullptr))
        m_saved = current;
    SetOemRuntimeLocale();
}

OemRuntimeLocaleScope::~OemRuntimeLocaleScope() {
    if (!m_saved.empty())
        std::setlocale(LC_ALL, m_saved.c_str());
    if (m_threadMode == _DISABLE_PER_THREAD_LOCALE)
        ::_configthreadlocale(_DISABLE_PER_THREAD_LOCALE);
}

// CharToOemBuffA and OemToCharBuffA are the counted forms of CharToOemA and OemToCharA: the same
// conversion, but embedded zero bytes survive. Both keep the length (one byte per character).
std::string AnsiToOem(std::string_view text) {
    std::string out(text.size(), '\0');
    if (!text.empty())
        ::CharToOemBuffA(text.data(), out.data(), static_cast<DWORD>(ClampLength(text.size())));
    return out;
}

std::string OemToAnsi(std::string_view text) {
    std::string out(text.size(), '\0');
    if (!text.empty())
        ::OemToCharBuffA(text.data(), out.data(), static_cast<DWORD>(ClampLength(text.size())));
    return out;
}

} // namespace kt48::platform
