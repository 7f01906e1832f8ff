// Platform layer: messages to a host window, with the receiver seam shared by every backend.
#include "platform/backend.h"
#include "platform/platform.h"

namespace kt48::platform {

namespace {
WindowMessageReceiver g_windowReceiver = nullptr;
} // namespace

WindowMessageReceiver SetWindowMessageReceiver(WindowMessageReceiver receiver) {
    const WindowMessageReceiver previous = g_windowReceiver;
    g_windowReceiver = receiver;
    return previous;
}

intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
    if (g_windowReceiver != nullptr) {
        return g_windowReceiver(window, message, wparam, lparam);
    }
    return backend::NativeSendWindowMessage(window, message, wparam, lparam);
}

} // namespace kt48::platform
