// Little-endian integers at any alignment of a wire buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint16_t ReadLE16(const uint8_t* p) {
    uint16_t v;
    // Copying instead of casting the pointer keeps the read valid at an odd address.
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = uint16_t((v >> 8) | (v << 8));
    return v;
}

inline uint32_t ReadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        // Wire bytes 78 56 34 12 load as 0x78563412 on a big-endian machine and are swapped to
        // 0x12345678.
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }
    return v;
}

inline void WriteLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Shifts work on the value, not on its layout in memory, so no byte order check is needed.
inline void WriteLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
