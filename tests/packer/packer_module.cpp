// Integration tests: the plug-in module loaded at run time, as the host build tool loads it.
#include "packer_module.h"

#include <cstdint>

#include "tools/packerhost/packer_library.h"

namespace kt48::test {

namespace {

const PackerLibrary& Module() {
    // Built on the first call and kept, so a failed load is not retried and ModuleError() reads
    // the same object NewPacker() used.
    static const PackerLibrary module(KT48_PACKER_MODULE);
    return module;
}

} // namespace

std::string ErrorText(I_Packer* packer) {
    // GetErrorText is given no size: the text and its NUL must fit in these 256 bytes.
    char buffer[256] = {};
    packer->GetErrorText(buffer);
    return buffer;
}

std::string Content(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t state = 0x9E3779B9u * (seed + 1);
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

I_Packer* NewPacker() {
    return Module().NewPacker();
}

I_PackerExtension* ExtensionOf(I_Packer* packer) {
    const auto query =
        reinterpret_cast<QueryPackerExtensionFunction>(Module().Symbol(kQueryPackerExtensionName));
    I_PackerExtension* extension = nullptr;
    if (query == nullptr || query(packer, kPackerExtensionVersion, &extension) != 1)
        return nullptr;
    return extension;
}

std::string ModuleError() {
    return Module().Error();
}

std::string MultiString(const std::initializer_list<std::string>& texts) {
    std::string multi;
    for (const std::string& text : texts) {
        multi += text;
        multi += '\0';
    }
    // {"a", "b"} gives a NUL b NUL NUL; an empty list gives one NUL.
    multi += '\0';
    return multi;
}

} // namespace kt48::test
