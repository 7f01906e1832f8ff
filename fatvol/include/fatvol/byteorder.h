// fatvol: little-endian loads and stores for on-disk fields at any alignment.
#pragma once

#include <cstdint>

// Values are built and split byte by byte with shifts, so the host's byte order has no effect on
// the result.
inline uint32_t ReadLe16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}

inline uint32_t ReadLe32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Each byte is widened to unsigned first; a promoted int could overflow in the shift by 24.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Bits above 15 are dropped without notice: 0x12345 is stored as the bytes 45 23.
inline void WriteLe16(void* p, uint32_t value) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(value);
    b[1] = uint8_t(value >> 8);
}

inline void WriteLe32(void* p, uint32_t value) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(value);
    b[1] = uint8_t(value >> 8);
    b[2] = uint8_t(value >> 16);
    b[3] = uint8_t(value >> 24);
}
