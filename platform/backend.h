// Operating-system layer: what each backend supplies to the platform-independent sources.
#pragma once

#include <cstdint>

namespace kt48::platform::backend {

// The platform's own message box, used when no hook is installed.
int NativeMessageBox(const void* owner, const char* text, const char* caption, unsigned type);

// The platform's own delivery of a message to a host window, used when no receiver is set.
std::intptr_t NativeSendWindowMessage(const void* window, std::uint32_t message,
                                      std::uintptr_t wparam, std::intptr_t lparam);

} // namespace kt48::platform::backend
