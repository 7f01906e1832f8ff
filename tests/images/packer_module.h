// Integration tests: the plug-in module loaded at run time, as the host build tool loads it.
#pragma once

#include <string>

#include "packer/ipacker.h"

namespace kt48::test {

// Loads the module once per process and hands out packer objects through LoadPacker. A null
// result means the module or its export could not be found; ModuleError() says why.
I_Packer* NewPacker();
std::string ModuleError();

// A multi-string: the texts, each ended by one NUL, and a final NUL.
std::string MultiString(const std::initializer_list<std::string>& texts);

} // namespace kt48::test
