// Operating-system layer, POSIX backend: message boxes go to standard error and answer OK.
#include "platform/backend.h"
#include "platform/platform.h"

#include <cstdio>

namespace kt48::platform::backend {

int NativeMessageBox(const void*, const char* text, const char* caption, unsigned) {
    std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
                 text != nullptr ? text : "");
    std::fflush(stderr);
    return kMessageBoxResultOk;
}

} // namespace kt48::platform::backend
