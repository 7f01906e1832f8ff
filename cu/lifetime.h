// Utility library: start and end of the library's program-wide state, called by the module
// entry when the module is loaded and unloaded.
#pragma once

#include "platform/platform.h"

// Records the module handle (string resources and the module folder are found through it) and
// creates the program-wide objects.
void CuAttachModule(kt48::platform::ModuleHandle module);
// Destroys the program-wide objects (releasing the companion library).
void CuDetachModule();
