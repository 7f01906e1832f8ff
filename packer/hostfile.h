// Packer: small helpers for host files read and written through buffered streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct HostStreamCloser {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
// Closes its stream when it goes out of scope; release() the stream to check fclose yourself.
using HostStream = std::unique_ptr<std::FILE, HostStreamCloser>;

// The stream's length in bytes, in 64 bits (files beyond 2 and 4 GiB included). Leaves the
// position at the end. Returns false when the stream cannot be positioned.
bool HostStreamLength(std::FILE* stream, uint64_t& length);

// True when both paths name one existing file (same device and file number), whatever their
// spelling; false when either does not exist.
bool SameHostFile(const char* first, const char* second);
