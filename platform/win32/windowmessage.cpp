// Operating-system layer, Win32 backend: messages to host windows and debug output.
#include "platform/backend.h"
#include "platform/win32/win32.h"

namespace kt48::platform::backend {

std::intptr_t NativeSendWindowMessage(const void* window, std::uint32_t message,
                                      std::uintptr_t wparam, std::intptr_t lparam) {
    if (window == nullptr)
        return 0;
    return ::SendMessageA(static_cast<HWND>(const_cast<void*>(window)), message,
                          static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
}

} // namespace kt48::platform::backend

namespace kt48::platform {

void WriteDebugText(const char* text) {
    if (text != nullptr)
        ::OutputDebugStringA(text);
}

} // namespace kt48::platform
