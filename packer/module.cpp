// Packer plug-in: the module's exports, LoadPacker and QueryPackerExtension. Recording the
// module's own handle when the module is loaded (the utility library finds its string resources
// and its folder through it) is the platform's part: win32/dllmain.cpp and posix/moduleinit.cpp.
#include "packer/packerkt48.h"
#include "platform/platform.h"

#include <new>

extern "C" KT48_MODULE_EXPORT std::int32_t LoadPacker(I_Packer** out, std::uint32_t /*reserved*/) {
    if (out == nullptr)
        return 0;
    *out = new (std::nothrow) C_PackerKT48;
    return *out != nullptr ? 1 : 0;
}

extern "C" KT48_MODULE_EXPORT std::int32_t
QueryPackerExtension(I_Packer* packer, std::uint32_t version, I_PackerExtension** out) {
    if (out == nullptr)
        return 0;
    *out = nullptr;
    if (packer == nullptr || version == 0 || version > kPackerExtensionVersion)
        return 0;
    // Every I_Packer this module hands out is a C_PackerKT48.
    *out = &static_cast<C_PackerKT48*>(packer)->m_extension;
    return 1;
}
