// Packer plug-in: the module's only export, LoadPacker. Recording the module's own handle when
// the module is loaded (the utility library finds its string resources and its folder through
// it) is the platform's part: win32/dllmain.cpp and posix/moduleinit.cpp.
#include "packer/packerkt48.h"
#include "platform/platform.h"

#include <new>

extern "C" KT48_MODULE_EXPORT std::int32_t LoadPacker(I_Packer** out, std::uint32_t /*reserved*/) {
    if (out == nullptr)
        return 0;
    *out = new (std::nothrow) C_PackerKT48;
    return *out != nullptr ? 1 : 0;
}
