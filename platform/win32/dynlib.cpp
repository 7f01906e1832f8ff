// Operating-system layer, Win32 backend: dynamic libraries.
#include "platform/win32/win32.h"

#include <cstdio>

namespace kt48::platform {

LibraryHandle OpenLibrary(const char* path) {
    // The library's own folder is searched for the libraries it depends on.
    return ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(LibraryHandle library) {
    if (library != nullptr)
        ::FreeLibrary(static_cast<HMODULE>(library));
}

unsigned long LastLibraryError(char* text, std::size_t size) {
    const DWORD code = ::GetLastError();
    if (text == nullptr || size == 0)
        return code;
    char* message = nullptr;
    ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                         FORMAT_MESSAGE_FROM_SYSTEM,
                     nullptr, code, 0x400, reinterpret_cast<LPSTR>(&message), 0, nullptr);
    std::snprintf(text, size, "%s", message != nullptr ? message : "");
    if (message != nullptr)
        ::LocalFree(message);
    ::SetLastError(code);
    return code;
}

bool LibraryFileName(LibraryHandle library, char* out, std::size_t size) {
    if (out == nullptr || size == 0)
        return false;
    out[0] = '\0';
    if (library == nullptr)
        return false;
    const DWORD length =
        ::GetModuleFileNameA(static_cast<HMODULE>(library), out, static_cast<DWORD>(size));
    if (length == 0)
        return false;
    out[size - 1] = '\0';
    return true;
}

} // namespace kt48::platform
