// Operating-system layer, POSIX backend: the size of the terminal standard error writes to.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace kt48::platform {

namespace {

volatile sig_atomic_t g_resized = 0;

void OnResize(int) {
    g_resized = 1;
}

} // namespace

int StandardErrorColumns() {
    struct winsize size = {};
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool TerminalResized() {
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = &OnResize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART; // a resize must not fail a read or a write
        return sigaction(SIGWINCH, &action, nullptr) == 0;
    }();
    if (!installed || g_resized == 0)
        return false;
    g_resized = 0;
    return true;
}

} // namespace kt48::platform
