// Operating-system layer, Win32 backend: dynamic libraries. The error code of a failed load or
// lookup is captured at once (the next system call may change GetLastError) and kept until the
// next failure; its text comes from the system's message table when it is asked for.
#include "platform/win32/win32.h"

#include <cstdio>

namespace kt48::platform {

namespace {

DWORD g_libraryError = ERROR_SUCCESS;

// FormatMessageA's flags and language for the system's own text of an error code.
constexpr DWORD kSystemTextFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD kUserDefaultLanguage = 0x400; // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)

} // namespace

LibraryHandle OpenLibrary(const char* path) {
    if (path == nullptr || *path == '\0') {
        g_libraryError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    // The library's own folder is searched for the libraries it depends on.
    HMODULE module = ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        g_libraryError = ::GetLastError();
    return module;
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr)
        return nullptr;
    const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library), name);
    if (address == nullptr) {
        g_libraryError = ::GetLastError();
        return nullptr;
    }
    return reinterpret_cast<void*>(address);
}

void* FindLibraryOrdinal(LibraryHandle library, unsigned ordinal) {
    if (library == nullptr)
        return nullptr;
    const FARPROC address =
        ::GetProcAddress(static_cast<HMODULE>(library), MAKEINTRESOURCEA(ordinal));
    if (address == nullptr) {
        g_libraryError = ::GetLastError();
        return nullptr;
    }
    return reinterpret_cast<void*>(address);
}

void CloseLibrary(LibraryHandle library) {
    if (library != nullptr)
        ::FreeLibrary(static_cast<HMODULE>(library));
}

unsigned long LastLibraryError(char* text, std::size_t size) {
    if (text != nullptr && size > 0) {
        text[0] = '\0';
        char* message = nullptr;
        if (::FormatMessageA(kSystemTextFlags, nullptr, g_libraryError, kUserDefaultLanguage,
                             reinterpret_cast<char*>(&message), 0, nullptr) != 0 &&
            message != nullptr)
            std::snprintf(text, size, "%s", message);
        if (message != nullptr)
            ::LocalFree(message);
    }
    return g_libraryError;
}

bool LibraryFileName(LibraryHandle library, char* out, std::size_t size) {
    if (out == nullptr || size == 0)
        return false;
    out[0] = '\0';
    if (library == nullptr)
        return false;
    const DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(library), out, capacity);
    // A name cut to the buffer is not always terminated.
    out[length < capacity ? length : capacity - 1] = '\0';
    return length != 0;
}

} // namespace kt48::platform
