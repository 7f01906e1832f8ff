// Packer plug-in: the module entry. Records the module's own handle when the module is loaded
// (the utility library finds its string resources and its folder through it) and exports
// LoadPacker, the module's only export.
#include "cu/cumodule.h"
#include "packer/packerkt48.h"
#include "platform/platform.h"

#include <new>

#if defined(_WIN32)
#define KT48_EXPORT __declspec(dllexport)
#else
#define KT48_EXPORT __attribute__((visibility("default")))

namespace {

// The dynamic loader runs these when the module is loaded and unloaded.
__attribute__((constructor)) void AttachModule() {
    static const char anchor = 0; // any address inside this module identifies it
    CuAttachModule(kt48::platform::ModuleFromAddress(&anchor));
}

__attribute__((destructor)) void DetachModule() {
    CuDetachModule();
}

} // namespace
#endif

extern "C" KT48_EXPORT std::int32_t LoadPacker(I_Packer** out, std::uint32_t /*reserved*/) {
    if (out == nullptr)
        return 0;
    *out = new (std::nothrow) C_PackerKT48;
    return *out != nullptr ? 1 : 0;
}
