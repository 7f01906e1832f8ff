// Utility library: the optional FileAttributes companion library. Until its loader is built in,
// the library is never loaded and the platform's own file functions serve.
#include "cu/fileattributes.h"

namespace cu_companion {

void* Load() {
    return nullptr;
}

std::int32_t GetFileLength(void*, const char*) {
    return -1;
}

std::int32_t ReadFileTimes(void*, const char*, kt48::platform::FileTime*, kt48::platform::FileTime*,
                           kt48::platform::FileTime*) {
    return 0;
}

void Release(void*) {}

} // namespace cu_companion
