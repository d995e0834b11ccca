// Big-endian field access for the dynamic-disk database, whose every
// multi-byte number is stored most significant byte first. Callers check
// offsets against their buffer before using these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Fdisk::Ldm {

inline uint16_t GetBe16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t GetBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint64_t GetBe64(const uint8_t* p) {
    return (uint64_t(GetBe32(p)) << 32) | GetBe32(p + 4);
}
inline void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void PutBe64(uint8_t* p, uint64_t v) {
    PutBe32(p, uint32_t(v >> 32));
    PutBe32(p + 4, uint32_t(v));
}

// A NUL-padded text field of at most n bytes, up to its first NUL.
inline std::string GetText(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}
// Writes text into an n-byte field, NUL-padded; the caller has checked that
// it fits.
inline void PutText(uint8_t* p, size_t n, const std::string& text) {
    std::memset(p, 0, n);
    std::memcpy(p, text.data(), text.size() < n ? text.size() : n);
}

}  // namespace Fdisk::Ldm
