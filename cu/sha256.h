// Utility library: SHA-256 (FIPS 180-4), fed in pieces, for the hashes kt48pack's manifest and
// inspect --hash give. The plug-in does not use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class C_CUSha256 {
  public:
    using Digest = std::array<uint8_t, 32>;

    C_CUSha256();
    // Adds size bytes of data to the message.
    void Add(const void* data, size_t size);
    // The digest of everything added; the object then starts a new message.
    Digest Finish();

    // The digest in lower-case hexadecimal, as sha256sum prints it.
    static std::string Text(const Digest& digest);

  private:
    void Compress(const uint8_t* block);

    uint32_t state_[8];
    uint8_t block_[64];
    size_t used_ = 0;     // bytes of block_ filled
    uint64_t length_ = 0; // message bytes so far
};
