// Packer: small helpers for host files read and written through buffered streams.
#include "packer/hostfile.h"

#include <filesystem>
#include <system_error>

// Sizes a stream by seeking to its end, and leaves path comparison to the filesystem.
bool HostStreamLength(std::FILE* stream, uint64_t& length) {
#ifdef _WIN32
    if (_fseeki64(stream, 0, SEEK_END) != 0) {
        return false;
    }
    const long long end = _ftelli64(stream);
#else
    if (fseeko(stream, 0, SEEK_END) != 0) {
        return false;
    }
    const off_t end = ftello(stream);
#endif
    // A failed tell returns -1, which the unsigned cast below would turn into a huge length.
    if (end < 0) {
        return false;
    }
    length = static_cast<uint64_t>(end);
    return true;
}

bool SameHostFile(const char* first, const char* second) {
    std::error_code error;
    // Passing error makes a failed lookup yield false instead of throwing.
    return std::filesystem::equivalent(first, second, error) && !error;
}
