// A stand-in for the companion FileAttributes library, with answers no real file has: every
// length is 4242 + the length of the name, every time a fixed pattern. Built twice: complete,
// and without "GetFileLen" (KT48_FAKE_WITHOUT_LENGTH) to show a missing export.
#include <cstdint>
#include <cstring>

#define KT48_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

KT48_FAKE_EXPORT int GetFileTimes(const char* name, uint64_t* creation, uint64_t* lastAccess,
                                  uint64_t* lastWrite) {
    if (name == nullptr || std::strstr(name, "refuse") != nullptr) {
        return 0;
    }
    if (creation != nullptr) {
        *creation = 0x1111222233334444ull;
    }
    if (lastAccess != nullptr) {
        *lastAccess = 0x5555666677778888ull;
    }
    if (lastWrite != nullptr) {
        // Later for longer names, so comparisons through the library are predictable.
        *lastWrite = 0x0100000000000000ull + std::strlen(name);
    }
    return 1;
}

#if !defined(KT48_FAKE_WITHOUT_LENGTH)
KT48_FAKE_EXPORT int32_t GetFileLen(const char* name) {
    if (name == nullptr || std::strstr(name, "refuse") != nullptr) {
        return -1;
    }
    return 4242 + static_cast<int32_t>(std::strlen(name));
}
#endif
