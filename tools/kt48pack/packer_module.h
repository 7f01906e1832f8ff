// kt48pack: the plug-in module, loaded at run time the way the host build tool loads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/hostextension.h"
#include "packer/ipacker.h"
#include "tools/packerhost/packer_library.h"

namespace kt48pack {

// Where the module is looked for when no --module is given, in order: beside this program
// (the build tree, or a copied pair), the installed module folder relative to this program, and
// the path in KT48PACK_MODULE (a module file, or a folder holding one) when that is set.
std::vector<std::filesystem::path> ModuleCandidates();
// The first candidate that exists, or none.
std::optional<std::filesystem::path> FindModule();
// FindModule's answer; throws Failure naming every place looked in when there is none.
std::filesystem::path DefaultModulePath();
// The places of ModuleCandidates in words, for messages.
std::string ModuleSearchText();
// "module: PATH" for --version, or where it was looked for in vain.
std::string ModuleVersionLine();

class PackerModule {
  public:
    // Throws Failure naming the path when the module or its LoadPacker cannot be found, and
    // when the module does not offer the host extension (the plug-in of an older kt48pack).
    explicit PackerModule(const std::filesystem::path& path);
    PackerModule(const PackerModule&) = delete;
    PackerModule& operator=(const PackerModule&) = delete;

    I_Packer* Create() const;
    // The object's extension; throws Failure when the module refuses this version of it.
    I_PackerExtension* ExtensionOf(I_Packer* packer) const;

  private:
    [[noreturn]] void RefuseAsOlder() const;

    std::filesystem::path path_;
    kt48::PackerLibrary library_;
    QueryPackerExtensionFunction query_ = nullptr;
};

// One packer object, freed through the interface.
class PackerObject {
  public:
    explicit PackerObject(const PackerModule& module);
    ~PackerObject();
    PackerObject(const PackerObject&) = delete;
    PackerObject& operator=(const PackerObject&) = delete;

    I_Packer* operator->() const { return packer_; }
    I_PackerExtension& Extension() const { return *extension_; }
    // The plug-in's error text, or fallback when it has none.
    std::string ErrorText(const std::string& fallback) const;

  private:
    I_Packer* packer_ = nullptr;
    I_PackerExtension* extension_ = nullptr;
};

} // namespace kt48pack
