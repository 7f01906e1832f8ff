// Test helper: loads the built plug-in module once per program and hands out packer objects
// created by its LoadPacker.
#pragma once

#include "packer/hostextension.h"
#include "packer/ipacker.h"
#include "packer/packerkt48.h"
#include "platform/platform.h"
#include "tools/packerhost/packer_library.h"

#include <gtest/gtest.h>

#include <string>

namespace kt48::test {

// The module's file. Windows: the build copies the DLL beside the test program, where a host
// keeps its plug-ins (and where Wine finds it under a Windows path).
inline std::string ModuleFile() {
#if defined(_WIN32)
    const std::string program = kt48::platform::ModulePath(nullptr);
    return program.substr(0, program.find_last_of("\\/") + 1) + kt48::PackerModuleFileName();
#else
    return KT48_MODULE_PATH;
#endif
}

// The module, loaded once per program.
inline const kt48::PackerLibrary& Module() {
    static const kt48::PackerLibrary module(ModuleFile());
    return module;
}

inline void* ModuleHandle() {
    return Module().Handle();
}

// The loader's message for a failed load, for failure messages.
inline std::string LibraryErrorText() {
    return Module().Error();
}

inline LoadPackerFunction LoadPackerEntry() {
    return Module().Entry();
}

// One packer object from the module, freed through I_Packer::Free.
class ModulePacker {
  public:
    ModulePacker() { m_packer = Module().NewPacker(); }
    ~ModulePacker() {
        if (m_packer != nullptr)
            m_packer->Free();
    }
    ModulePacker(const ModulePacker&) = delete;
    ModulePacker& operator=(const ModulePacker&) = delete;

    I_Packer* operator->() const { return m_packer; }
    I_Packer* get() const { return m_packer; }
    // The object's host extension, asked for as a host that knows it asks (null: refused).
    I_PackerExtension* extension() const {
        const auto query = reinterpret_cast<QueryPackerExtensionFunction>(
            Module().Symbol(kQueryPackerExtensionName));
        I_PackerExtension* extension = nullptr;
        return query != nullptr && query(m_packer, kPackerExtensionVersion, &extension) == 1
                   ? extension
                   : nullptr;
    }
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
