// Operating-system layer, Win32 backend: the last system error and its text.
#include "platform/win32/win32.h"

#include <string>

namespace kt48::platform {

int LastSystemError() {
    return static_cast<int>(::GetLastError());
}

std::string SystemErrorText(int code) {
    char* message = nullptr;
    constexpr DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    std::string text;
    if (::FormatMessageA(flags, nullptr, static_cast<DWORD>(code), 0x400,
                         reinterpret_cast<char*>(&message), 0, nullptr) != 0 &&
        message != nullptr)
        text = message;
    if (message != nullptr)
        ::LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

} // namespace kt48::platform
