// Integration tests: the plug-in module loaded at run time, as the host build tool loads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "packer/hostextension.h"
#include "packer/ipacker.h"

namespace kt48::test {

// Loads the module once per process and hands out packer objects through LoadPacker. A null
// result means the module or its export could not be found; ModuleError() says why.
I_Packer* NewPacker();
std::string ModuleError();
// The host extension of a packer object of that module (through its QueryPackerExtension), or
// null.
I_PackerExtension* ExtensionOf(I_Packer* packer);

// A packer object, given back with Free.
struct PackerDeleter {
    void operator()(I_Packer* packer) const { packer->Free(); }
};
using PackerPtr = std::unique_ptr<I_Packer, PackerDeleter>;

// The packer's last error text.
std::string ErrorText(I_Packer* packer);

// size bytes of a fixed generator, different for each seed (recorded image checksums rest on
// it: never change it).
std::string Content(std::size_t size, unsigned seed);

// A multi-string: the texts, each ended by one NUL, and a final NUL.
std::string MultiString(const std::initializer_list<std::string>& texts);

} // namespace kt48::test
