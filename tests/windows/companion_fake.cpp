// A stand-in for the companion FileAttributes.dll: lengths that no real file has, so that a
// test sees whether the plug-in asked the companion or the file system. Names holding
// "oversize" measure one byte more than the largest loader program; every other name, even of
// a missing file, measures 7 bytes.
#include <cstdint>
#include <cstring>
#include <initializer_list>

extern "C" __declspec(dllexport) std::int32_t GetFileLen(const char* name) {
    if (name == nullptr)
        return -1;
    return std::strstr(name, "oversize") != nullptr ? 16385 : 7;
}

extern "C" __declspec(dllexport) int GetFileTimes(const char* name, std::uint64_t* creation,
                                                  std::uint64_t* lastAccess,
                                                  std::uint64_t* lastWrite) {
    if (name == nullptr)
        return 0;
    for (std::uint64_t* time : {creation, lastAccess, lastWrite})
        if (time != nullptr)
            *time = 0x01D0000000000000ull;
    return 1;
}
