// Platform layer, POSIX: dynamic libraries through dlopen.
//
// dlerror() is cleared by the next call into the loader, so a failure's code and text are
// captured at once and kept until the next failure, the way GetLastError keeps them.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace kt48::platform {
namespace {

struct LibraryError {
    unsigned long code = 0;
    char text[512] = "";
};

LibraryError g_libraryError;

void RecordLibraryError(int savedErrno, unsigned long fallbackCode) {
    const char* text = ::dlerror();
    g_libraryError.code = savedErrno != 0 ? static_cast<unsigned long>(savedErrno) : fallbackCode;
    std::snprintf(g_libraryError.text, sizeof g_libraryError.text, "%s",
                  text != nullptr ? text : std::strerror(static_cast<int>(g_libraryError.code)));
}

} // namespace

LibraryHandle OpenLibrary(const char* path) {
    if (path == nullptr || *path == '\0') {
        g_libraryError.code = EINVAL;
        std::snprintf(g_libraryError.text, sizeof g_libraryError.text, "%s", std::strerror(EINVAL));
        return nullptr;
    }
    ::dlerror();
    errno = 0;
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        RecordLibraryError(errno, ENOENT);
    }
    return handle;
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (address == nullptr) {
        // dlsym sets no errno for a missing name; ENOENT stands for "no such entry".
        RecordLibraryError(0, ENOENT);
    }
    return address;
}

void* FindLibraryOrdinal(LibraryHandle, unsigned) {
    g_libraryError.code = ENOENT;
    std::snprintf(g_libraryError.text, sizeof g_libraryError.text, "%s",
                  "shared objects have no ordinals");
    return nullptr;
}

void CloseLibrary(LibraryHandle library) {
    if (library != nullptr) {
        ::dlclose(library);
    }
}

unsigned long LastLibraryError(char* text, std::size_t size) {
    if (text != nullptr && size > 0) {
        std::snprintf(text, size, "%s", g_libraryError.text);
    }
    return g_libraryError.code;
}

bool LibraryFileName(LibraryHandle library, char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return false;
    }
    out[0] = '\0';
    struct link_map* map = nullptr;
    if (library == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr) {
        return false;
    }
    std::snprintf(out, size, "%s", map->l_name);
    return true;
}

} // namespace kt48::platform
