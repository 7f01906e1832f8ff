// Utility library: loading dynamic libraries and their functions, optionally explaining a
// failure in a message box with the system's own error text.
#pragma once

#include "platform/platform.h"

// Null when the library cannot be loaded; with showMessage a box (caption, or "Load Dll
// Library" when caption is null) names the path, the error code and the system's text.
kt48::platform::LibraryHandle LoadLibraryWithMessage(const char* path, const char* caption,
                                                     kt48::platform::WindowHandle owner,
                                                     int showMessage);

// Null for a null module (silently) or a missing function; with showMessage a box (caption, or
// "Get Procedure Address") names the function, the library file, the error code and text.
void* GetProcAddressWithMessage(kt48::platform::LibraryHandle module, const char* name,
                                const char* caption, kt48::platform::WindowHandle owner,
                                int showMessage);
