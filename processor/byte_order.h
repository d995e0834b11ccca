// Byte order and bounded reading of on-disk and wire structures: the one
// place for these helpers. Fixed-offset accessors trust the caller to have
// checked the buffer's size; ByteReader checks every step itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace Processor::Bytes {

// Little-endian fields. On a little-endian host a field is one unaligned
// load (memcpy): the same code optimised, and one checked access instead of
// one per byte in a sanitizer build, where these are not inlined.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint16_t GetLe16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t GetLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint64_t GetLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#else
inline uint16_t GetLe16(const uint8_t* p) {
    return uint16_t(p[0] | (uint16_t(p[1]) << 8));
}
inline uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLe64(const uint8_t* p) {
    return uint64_t(GetLe32(p)) | (uint64_t(GetLe32(p + 4)) << 32);
}
#endif
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, uint64_t v) {
    PutLe32(p, uint32_t(v));
    PutLe32(p + 4, uint32_t(v >> 32));
}

// Big-endian fields.
inline uint16_t GetBe16(const uint8_t* p) {
    return uint16_t((uint16_t(p[0]) << 8) | p[1]);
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
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
inline void PutBe64(uint8_t* p, uint64_t v) {
    PutBe32(p, uint32_t(v >> 32));
    PutBe32(p + 4, uint32_t(v));
}

// Appending little-endian fields to a growing buffer.
inline void AppendLe16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void AppendLe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void AppendLe64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Reads fields in order from untrusted bytes. A step past the end throws
// Thrown (Common::Error or a class derived from it, for callers whose
// catchers tell errors apart by class) with the number given at
// construction (by default Processor::Err::Corrupted), so a damaged length
// can never read beyond the buffer.
template <class Thrown>
class BasicByteReader {
public:
    BasicByteReader(const uint8_t* data, size_t size, uint32_t error = Err::Corrupted)
        : p_(data), size_(size), error_(error) {}
    explicit BasicByteReader(const std::vector<uint8_t>& b, uint32_t error = Err::Corrupted)
        : BasicByteReader(b.data(), b.size(), error) {}

    uint8_t U8() { return *Take(1); }
    uint16_t Le16() { return GetLe16(Take(2)); }
    uint32_t Le32() { return GetLe32(Take(4)); }
    uint64_t Le64() { return GetLe64(Take(8)); }
    uint16_t Be16() { return GetBe16(Take(2)); }
    uint32_t Be32() { return GetBe32(Take(4)); }
    uint64_t Be64() { return GetBe64(Take(8)); }
    void Bytes(uint8_t* out, size_t n) { std::memcpy(out, Take(n), n); }
    // The next n bytes in place, checked.
    const uint8_t* Span(size_t n) { return Take(n); }
    void Skip(size_t n) { Take(n); }
    // Moves to an absolute position, which may be the end but not past it.
    void Seek(size_t pos) {
        if (pos > size_) Fail();
        at_ = pos;
    }
    size_t Position() const { return at_; }
    size_t Left() const { return size_ - at_; }
    bool AtEnd() const { return at_ == size_; }
    // Throws unless n more bytes are there.
    void Need(size_t n) const {
        if (n > size_ - at_) Fail();
    }

private:
    const uint8_t* Take(size_t n) {
        Need(n);
        const uint8_t* p = p_ + at_;
        at_ += n;
        return p;
    }
    [[noreturn]] void Fail() const {
        throw Thrown(COMMON_HERE, error_, "read past the end of the data");
    }

    const uint8_t* p_;
    size_t size_;
    size_t at_ = 0;
    uint32_t error_;
};

using ByteReader = BasicByteReader<Common::Error>;

}  // namespace Processor::Bytes
