// Test helper: sets a file's last-access and last-write times, given in Unix seconds and
// nanoseconds, the way each platform does it.
#pragma once

#include <cstdint>
#include <string>

namespace kt48::test {

struct UnixTime {
    std::int64_t seconds;
    std::int64_t nanoseconds;
};

bool SetFileTimes(const std::string& path, UnixTime lastAccess, UnixTime lastWrite);

} // namespace kt48::test
