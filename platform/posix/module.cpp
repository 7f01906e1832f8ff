// Operating-system layer, POSIX backend: modules and their file names.
#include "platform/platform.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace kt48::platform {

namespace {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace

ModuleHandle ModuleFromAddress(const void* address) {
    Dl_info info;
    if (address == nullptr || ::dladdr(address, &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

std::string ModulePath(ModuleHandle module) {
    if (module == nullptr)
        return ExecutablePath();
    Dl_info info;
    if (::dladdr(module, &info) == 0)
        return std::string();
    // The main program is reported without a path of its own.
    if (info.dli_fname == nullptr ||
        std::string_view(info.dli_fname).find('/') == std::string_view::npos)
        return ExecutablePath();
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) != nullptr)
        return std::string(resolved);
    return std::string(info.dli_fname);
}

} // namespace kt48::platform
