// Integration tests: the plug-in module loaded at run time, as the host build tool loads it.
#include "packer_module.h"

#include "tools/packerhost/packer_library.h"

namespace kt48::test {

namespace {

const PackerLibrary& Module() {
    static const PackerLibrary module(KT48_PACKER_MODULE);
    return module;
}

} // namespace

I_Packer* NewPacker() {
    return Module().NewPacker();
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
    multi += '\0';
    return multi;
}

} // namespace kt48::test
