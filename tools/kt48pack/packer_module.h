// kt48pack: the plug-in module, loaded at run time the way the host build tool loads it.
#pragma once

#include <filesystem>
#include <string>

#include "packer/ipacker.h"

namespace kt48pack {

// The module's file name beside this program.
std::filesystem::path DefaultModulePath();

class PackerModule {
  public:
    // Throws Failure naming the path when the module or its LoadPacker cannot be found.
    explicit PackerModule(const std::filesystem::path& path);
    ~PackerModule();
    PackerModule(const PackerModule&) = delete;
    PackerModule& operator=(const PackerModule&) = delete;

    I_Packer* Create() const;

  private:
    std::filesystem::path path_;
    void* library_ = nullptr;
    LoadPackerFunction load_ = nullptr;
};

// One packer object, freed through the interface.
class PackerObject {
  public:
    explicit PackerObject(const PackerModule& module);
    ~PackerObject();
    PackerObject(const PackerObject&) = delete;
    PackerObject& operator=(const PackerObject&) = delete;

    I_Packer* operator->() const { return packer_; }
    // The plug-in's error text, or fallback when it has none.
    std::string ErrorText(const std::string& fallback) const;

  private:
    I_Packer* packer_ = nullptr;
};

} // namespace kt48pack
