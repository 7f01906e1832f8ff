// Platform layer, POSIX: host-window messages and debug output. There is no window system: a
// message reaches a host window only through the receiver the host registers.
#include "platform/backend.h"
#include "platform/platform.h"

#include <cstdio>

namespace kt48::platform::backend {

std::intptr_t NativeSendWindowMessage(const void*, std::uint32_t, std::uintptr_t, std::intptr_t) {
    return 0;
}

} // namespace kt48::platform::backend

namespace kt48::platform {

void WriteDebugText(const char* text) {
    if (text != nullptr) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

} // namespace kt48::platform
