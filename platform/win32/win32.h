// Operating-system layer, Win32 backend: the one place that includes the Windows headers.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The Windows headers map these names of the old Windows API onto CharToOemA, OemToCharA and
// WriteProfileStringA (win.ini); the platform layer uses them for its own functions.
#undef AnsiToOem
#undef OemToAnsi
#undef WriteProfileString

#include "platform/platform.h"

namespace kt48::platform::win32 {

inline HMODULE ToHmodule(ModuleHandle module) {
    return static_cast<HMODULE>(const_cast<void*>(module));
}

// What identifies the file or folder open as handle.
bool IdentityOf(HANDLE handle, FileIdentity& identity);
// The size, identity and times of the file open as handle, info being its
// GetFileInformationByHandle (readable is left as it is).
bool FactsOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, FileFacts& facts);

} // namespace kt48::platform::win32
