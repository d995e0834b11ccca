// Text fields of the dynamic-disk database. Its numbers are big-endian and
// read with processor/byte_order.h. Callers check offsets against their
// buffer before using these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Fdisk::Ldm {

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
