// Operating-system layer: what each backend supplies to the platform-independent sources.
#pragma once

namespace kt48::platform::backend {

// The platform's own message box, used when no hook is installed.
int NativeMessageBox(const void* owner, const char* text, const char* caption, unsigned type);

} // namespace kt48::platform::backend
