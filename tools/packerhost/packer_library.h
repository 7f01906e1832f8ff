// Host side of the plug-in: the module loaded from a file and its LoadPacker found, the way the
// host build tool loads it. kt48pack and every test that drives the built module load it here.
#pragma once

#include <string>

#include "packer/ipacker.h"
#include "platform/platform.h"

namespace kt48 {

// The module's file name on this platform (libQ31KT48Packer.so, Q31KT48Packer.dll).
std::string PackerModuleFileName();

class PackerLibrary {
  public:
    // Loads the module at path (host narrow text) and looks up LoadPacker. When either fails,
    // Loaded() is false and Error() says why, with the system loader's code and text.
    explicit PackerLibrary(const std::string& path);
    ~PackerLibrary();
    PackerLibrary(const PackerLibrary&) = delete;
    PackerLibrary& operator=(const PackerLibrary&) = delete;

    bool Loaded() const { return m_load != nullptr; }
    // "cannot load module 'PATH': REASON" or "module 'PATH' exports no LoadPacker (REASON)",
    // naming the module as shown (the path as the user gave it) or, without it, as loaded.
    std::string Error(const std::string& shown = std::string()) const;

    LoadPackerFunction Entry() const { return m_load; }
    platform::LibraryHandle Handle() const { return m_library; }
    // Another export of the module, or null.
    void* Symbol(const char* name) const;
    // A new packer object from LoadPacker, or null when there is no entry or it makes none.
    I_Packer* NewPacker() const;

  private:
    std::string m_path;
    platform::LibraryHandle m_library = nullptr;
    LoadPackerFunction m_load = nullptr;
    std::string m_reason; // the loader's code and text of the failure
};

} // namespace kt48
