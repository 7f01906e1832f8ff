// Operating-system layer, Win32 backend: string resources, from the module's STRINGTABLE
// (generated from platform/resourcestrings.inc, the table the POSIX backend compiles in).
#include "platform/win32/win32.h"

namespace kt48::platform {

int LoadStringResource(ModuleHandle module, unsigned id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0)
        return 0;
    buffer[0] = '\0';
    if (module == nullptr)
        return 0;
    const int length = ::LoadStringA(win32::ToHmodule(module), id, buffer, bufferSize);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    return length;
}

} // namespace kt48::platform
