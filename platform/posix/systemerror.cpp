// Operating-system layer, POSIX backend: the last system error and its text.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>

namespace kt48::platform {

int LastSystemError() {
    return errno;
}

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

} // namespace kt48::platform
