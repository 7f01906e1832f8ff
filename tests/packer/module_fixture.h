// Test helper: loads the built plug-in module once per program and hands out packer objects
// created by its LoadPacker.
#pragma once

#include "packer/ipacker.h"
#include "packer/packerkt48.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace kt48::test {

inline void* ModuleHandle() {
    static void* handle = ::dlopen(KT48_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

inline LoadPackerFunction LoadPackerEntry() {
    void* module = ModuleHandle();
    return module != nullptr ? reinterpret_cast<LoadPackerFunction>(::dlsym(module, "LoadPacker"))
                             : nullptr;
}

// One packer object from the module, freed through I_Packer::Free.
class ModulePacker {
  public:
    ModulePacker() {
        const LoadPackerFunction load = LoadPackerEntry();
        if (load != nullptr && load(&m_packer, 0) != 1)
            m_packer = nullptr;
    }
    ~ModulePacker() {
        if (m_packer != nullptr)
            m_packer->Free();
    }
    ModulePacker(const ModulePacker&) = delete;
    ModulePacker& operator=(const ModulePacker&) = delete;

    I_Packer* operator->() const { return m_packer; }
    I_Packer* get() const { return m_packer; }
    // The object's fields, read the way the module laid them out.
    const C_PackerKT48& fields() const { return *static_cast<const C_PackerKT48*>(m_packer); }
    std::string ErrorText() const {
        char buffer[256] = {};
        m_packer->GetErrorText(buffer);
        return buffer;
    }

  private:
    I_Packer* m_packer = nullptr;
};

} // namespace kt48::test
