// The pause points of the test builds of the module and of kt48pack (they link this file in
// place of the platform library's empty one). At a moment named in KT48_PAUSE_AT (names
// separated by commas), the process makes the file KT48_PAUSE_DIR/<moment>.reached and waits
// until KT48_PAUSE_DIR/<moment>.go exists: the test changes the host in between, or stops the
// process there. Without both variables nothing waits.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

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

} // namespace

void PausePoint(const char* moment) {
    const char* list = std::getenv("KT48_PAUSE_AT");
    const char* folder = std::getenv("KT48_PAUSE_DIR");
    if (moment == nullptr || list == nullptr || folder == nullptr || !Listed(list, moment))
        return;
    const std::string base = std::string(folder) + "/" + moment;
    if (std::FILE* reached = std::fopen((base + ".reached").c_str(), "wb"))
        std::fclose(reached);
    while (!Exists(base + ".go"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace kt48::platform
