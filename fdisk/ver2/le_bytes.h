// Little-endian field access for the on-disk structures of the scheme
// drivers (MBR, GPT, MD superblocks). Callers check offsets against their
// buffers' sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Fdisk::LeBytes {

inline uint16_t Get16(const uint8_t* p, size_t off) {
    return uint16_t(p[off] | (uint16_t(p[off + 1]) << 8));
}
inline uint32_t Get32(const uint8_t* p, size_t off) {
    return uint32_t(p[off]) | (uint32_t(p[off + 1]) << 8) | (uint32_t(p[off + 2]) << 16) |
           (uint32_t(p[off + 3]) << 24);
}
inline uint64_t Get64(const uint8_t* p, size_t off) {
    return uint64_t(Get32(p, off)) | (uint64_t(Get32(p, off + 4)) << 32);
}
inline void Put16(uint8_t* p, size_t off, uint16_t v) {
    p[off] = uint8_t(v);
    p[off + 1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[off + i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, size_t off, uint64_t v) {
    Put32(p, off, uint32_t(v));
    Put32(p, off + 4, uint32_t(v >> 32));
}

}  // namespace Fdisk::LeBytes
