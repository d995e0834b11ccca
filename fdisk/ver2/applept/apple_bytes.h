// Big-endian field access for the Apple map's sectors; callers keep every
// offset inside the bytes they hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Fdisk::ApplePT::Bytes {

inline uint16_t Get16(const uint8_t* p, size_t off) {
    return uint16_t((p[off] << 8) | p[off + 1]);
}
inline uint32_t Get32(const uint8_t* p, size_t off) {
    return (uint32_t(p[off]) << 24) | (uint32_t(p[off + 1]) << 16) | (uint32_t(p[off + 2]) << 8) |
           p[off + 3];
}
inline void Put16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = uint8_t(v >> 8);
    p[off + 1] = uint8_t(v);
}
inline void Put32(uint8_t* p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace Fdisk::ApplePT::Bytes
