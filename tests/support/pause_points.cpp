// The pause points of the test builds of the module and of kt48pack (they link this file in
// place of the platform library's empty one). At a moment named in KT48_PAUSE_AT (names
// separated by commas), the process makes the file KT48_PAUSE_DIR/<moment>.reached and waits
// until KT48_PAUSE_DIR/<moment>.go exists: the test changes the host in between, or stops the
// process there. Without both variables nothing waits. On Windows, where Ctrl+C comes on a thread
// of its own, a process paused there makes KT48_PAUSE_DIR/<moment>.signalled when that thread
// begins, before the process's own handler, so that a test lets it go only once the event is
// under way.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kt48::platform {

namespace {

bool Listed(const char* list, const char* moment) {
    const std::size_t length = std::strlen(moment);
    for (const char* at = list; *at != '\0';) {
        const char* end = std::strchr(at, ',');
        const std::size_t size = end != nullptr ? std::size_t(end - at) : std::strlen(at);
        if (size == length && std::strncmp(at, moment, length) == 0)
            return true;
        if (end == nullptr)
            break;
        at = end + 1;
    }
    return false;
}

bool Exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr)
        std::fclose(file);
    return file != nullptr;
}

void Touch(const std::string& path) {
    if (std::FILE* file = std::fopen(path.c_str(), "wb"))
        std::fclose(file);
}

#ifdef _WIN32
// "<folder>/<moment>.signalled" of the pause point waiting now; set before g_waiting.
std::string g_signalled;
std::atomic<bool> g_waiting{false};

BOOL WINAPI OnConsoleEventWhilePaused(DWORD) {
    if (g_waiting.load())
        Touch(g_signalled);
    return FALSE; // on to the process's own handler
}
#endif

} // namespace

void PausePoint(const char* moment) {
    const char* list = std::getenv("KT48_PAUSE_AT");
    const char* folder = std::getenv("KT48_PAUSE_DIR");
    if (moment == nullptr || list == nullptr || folder == nullptr || !Listed(list, moment))
        return;
    const std::string base = std::string(folder) + "/" + moment;
#ifdef _WIN32
    // Added at each pause, as the newest handler runs first, and never removed: the thread of a
    // console event holds the list of handlers while it runs them, so removing one here while
    // the build's own handler waits for the stop signals this thread holds would deadlock.
    g_signalled = base + ".signalled";
    g_waiting.store(true);
    ::SetConsoleCtrlHandler(OnConsoleEventWhilePaused, TRUE);
#endif
    Touch(base + ".reached");
    while (!Exists(base + ".go"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#ifdef _WIN32
    g_waiting.store(false);
#endif
}

} // namespace kt48::platform
