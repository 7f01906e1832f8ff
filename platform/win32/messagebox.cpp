// Operating-system layer, Win32 backend: the system's message box.
#include "platform/backend.h"
#include "platform/win32/win32.h"

namespace kt48::platform::backend {

int NativeMessageBox(const void* owner, const char* text, const char* caption, unsigned type) {
    return ::MessageBoxA(static_cast<HWND>(const_cast<void*>(owner)), text, caption, type);
}

} // namespace kt48::platform::backend
