// Operating-system layer, Win32 backend: modules and their file names.
#include "platform/win32/win32.h"

namespace kt48::platform {

ModuleHandle ModuleFromAddress(const void* address) {
    HMODULE module = nullptr;
    if (address == nullptr ||
        !::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

std::string ModulePath(ModuleHandle module) {
    // GetModuleFileNameA cuts the name to the buffer without saying so except by filling it.
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameA(win32::ToHmodule(module), path.data(),
                                                  static_cast<DWORD>(path.size()));
        if (length == 0)
            return std::string();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace kt48::platform
