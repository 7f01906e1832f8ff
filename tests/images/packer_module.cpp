// Integration tests: the plug-in module loaded at run time, as the host build tool loads it.
#include "packer_module.h"

#include <cstdint>
#include <dlfcn.h>

namespace kt48::test {

namespace {

using LoadPackerFunction = int (*)(I_Packer** out, uint32_t reserved);

std::string g_error;

LoadPackerFunction LoadPackerEntry() {
    static LoadPackerFunction entry = [] {
        void* module = ::dlopen(KT48_PACKER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            g_error = ::dlerror();
            return LoadPackerFunction{};
        }
        void* symbol = ::dlsym(module, "LoadPacker");
        if (symbol == nullptr) {
            g_error = "no LoadPacker export";
        }
        return reinterpret_cast<LoadPackerFunction>(symbol);
    }();
    return entry;
}

} // namespace

I_Packer* NewPacker() {
    const LoadPackerFunction entry = LoadPackerEntry();
    I_Packer* packer = nullptr;
    if (entry == nullptr || entry(&packer, 0) != 1) {
        return nullptr;
    }
    return packer;
}

std::string ModuleError() {
    return g_error;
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
