// Test helper: loads the built plug-in module once per program and hands out packer objects
// created by its LoadPacker.
#pragma once

#include "packer/ipacker.h"
#include "packer/packerkt48.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace kt48::test {

// The module's file. Windows: the build copies the DLL beside the test program, where a host
// keeps its plug-ins (and where Wine finds it under a Windows path).
inline std::string ModuleFile() {
#if defined(_WIN32)
    const std::string program = kt48::platform::ModulePath(nullptr);
    return program.substr(0, program.find_last_of("\\/") + 1) + "Q31KT48Packer.dll";
#else
    return KT48_MODULE_PATH;
#endif
}

inline void* ModuleHandle() {
    static void* handle = kt48::platform::OpenLibrary(ModuleFile().c_str());
    return handle;
}

// The loader's text for the last failed load, for failure messages.
inline std::string LibraryErrorText() {
    char text[512];
    const unsigned long code = kt48::platform::LastLibraryError(text, sizeof text);
    return std::to_string(code) + ": " + text;
}

inline LoadPackerFunction LoadPackerEntry() {
    void* module = ModuleHandle();
    return module != nullptr ? reinterpret_cast<LoadPackerFunction>(
                                   kt48::platform::FindLibrarySymbol(module, "LoadPacker"))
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
