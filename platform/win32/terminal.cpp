// Operating-system layer, Win32 backend: the size of the console standard error writes to.
#include "platform/win32/win32.h"

namespace kt48::platform {

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TerminalResized() {
    // A console sends no signal when its window changes size: ask each time.
    return true;
}

} // namespace kt48::platform
