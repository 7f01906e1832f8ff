// Operating-system layer, POSIX backend: the string resources compiled into the module.
#include "platform/platform.h"

#include <cstring>

namespace kt48::platform {

namespace {

// The string table is built at compile time by expanding an included list of macro entries, and a
// lookup scans it from the front for the id, so the first match wins.
struct StringResource {
    unsigned id;
    const char* text;
};

constexpr StringResource kStrings[] = {
#define KT48_RESOURCE_STRING(id, text) {id, text},
#include "platform/resourcestrings.inc"
#undef KT48_RESOURCE_STRING
};

} // namespace

int LoadStringResource(ModuleHandle module, unsigned id, char* buffer, int bufferSize) {
    if (buffer == nullptr || bufferSize <= 0)
        return 0;
    buffer[0] = '\0';
    // The buffer already holds an empty string here, so a null module or an unknown id still
    // leaves it terminated.
    if (module == nullptr)
        return 0;
    for (const StringResource& entry : kStrings) {
        if (entry.id != id)
            continue;
        std::size_t length = std::strlen(entry.text);
        // Longer text is cut to leave room for the zero: a buffer of 10 takes 9 bytes and the
        // result is 9.
        if (length > static_cast<std::size_t>(bufferSize - 1))
            length = static_cast<std::size_t>(bufferSize - 1);
        std::memcpy(buffer, entry.text, length);
        buffer[length] = '\0';
        return static_cast<int>(length);
    }
    return 0;
}

} // namespace kt48::platform
