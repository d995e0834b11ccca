// Pixel stores: how many bytes a pixel takes and how pixels are written,
// inverted, filled and copied in memory. Plain classes without virtual
// operations, mixed into the drawing contexts; `row` is the address of the
// first pixel of a device row and x counts pixels.
//
// Runs are written with aligned 32-bit stores: leading pixels one at a time up
// to a 4-byte boundary, then whole words, then the tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "processor/byte_order.h"

namespace GrStore {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}

inline bool Aligned4(const uint8_t* p) {
    return (reinterpret_cast<uintptr_t>(p) & 3) == 0;
}

// Four words at a time through a 16-byte vector (one SSE store on x86-64,
// word stores where the target has no vector unit).
using Vec16 = uint32_t __attribute__((vector_size(16)));

// Whole words from p (4-aligned) for `words` words: words up to a 16-byte
// boundary, then 64 bytes per step, then the remaining words.
inline void FillWords(uint8_t* p, size_t words, uint32_t v) {
    uint8_t* end = p + 4 * words;
    // A misaligned start (memory wrapped from elsewhere) never reaches a
    // 16-byte boundary in word steps; it takes the word loop.
    if (words >= 32 && Aligned4(p)) {
        while (reinterpret_cast<uintptr_t>(p) & 15) {
            Store32(p, v);
            p += 4;
        }
        const Vec16 vec = {v, v, v, v};
        for (; end - p >= 64; p += 64) {
            std::memcpy(p, &vec, 16);
            std::memcpy(p + 16, &vec, 16);
            std::memcpy(p + 32, &vec, 16);
            std::memcpy(p + 48, &vec, 16);
        }
    }
    for (; p < end; p += 4) Store32(p, v);
}

inline void InvertWords(uint8_t* p, size_t words) {
    for (size_t i = 0; i < words; ++i) Store32(p + 4 * i, ~Load32(p + 4 * i));
}

// Inverts n bytes: bytes and a half word up to a word boundary, whole words,
// then the remaining half word and byte.
inline void InvertBytes(uint8_t* p, size_t n) {
    if (n >= 1 && (reinterpret_cast<uintptr_t>(p) & 1)) {
        *p = uint8_t(~*p);
        ++p;
        --n;
    }
    if (n >= 2 && (reinterpret_cast<uintptr_t>(p) & 2)) {
        Store16(p, uint16_t(~Load16(p)));
        p += 2;
        n -= 2;
    }
    InvertWords(p, n / 4);
    p += n & ~size_t(3);
    n &= 3;
    if (n >= 2) {
        Store16(p, uint16_t(~Load16(p)));
        p += 2;
        n -= 2;
    }
    if (n) *p = uint8_t(~*p);
}

}  // namespace GrStore

class GrSurface8 {
public:
    static constexpr int32_t kBytes = 1;
    using Pixel = uint8_t;

    static Pixel getPixel(const uint8_t* row, int32_t x) { return row[x]; }
    static void setPixel(uint8_t* row, int32_t x, Pixel v) { row[x] = v; }
    static void invertPixel(uint8_t* row, int32_t x) { row[x] = uint8_t(~row[x]); }
    static void fillRun(uint8_t* row, int32_t x, int32_t count, Pixel v) {
        if (count > 0) std::memset(row + x, v, size_t(count));
    }
    static void invertRun(uint8_t* row, int32_t x, int32_t count) {
        if (count > 0) GrStore::InvertBytes(row + x, size_t(count));
    }
    static void copyRun(uint8_t* dst, const uint8_t* src, int32_t count) {
        if (count > 0) std::memmove(dst, src, size_t(count));
    }
};

class GrSurface16 {
public:
    static constexpr int32_t kBytes = 2;
    using Pixel = uint16_t;

    static Pixel getPixel(const uint8_t* row, int32_t x) {
        const uint8_t* p = row + 2 * size_t(x);
        return Processor::Bytes::GetLe16(p);
    }
    static void setPixel(uint8_t* row, int32_t x, Pixel v) {
        uint8_t* p = row + 2 * size_t(x);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
    static void invertPixel(uint8_t* row, int32_t x) {
        setPixel(row, x, uint16_t(~getPixel(row, x)));
    }
    static void fillRun(uint8_t* row, int32_t x, int32_t count, Pixel v) {
        if (count <= 0) return;
        uint8_t* p = row + 2 * size_t(x);
        size_t n = size_t(count);
        // Two pixels per word once the address is word aligned; an odd
        // address (a misaligned row) falls back to single pixels.
        if (reinterpret_cast<uintptr_t>(p) & 1) {
            for (size_t i = 0; i < n; ++i) setPixel(p, int32_t(i), v);
            return;
        }
        if (!GrStore::Aligned4(p)) {
            setPixel(p, 0, v);
            p += 2;
            --n;
        }
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 8)};
        GrStore::FillWords(p, n / 2, GrStore::Load32(b));
        if (n & 1) setPixel(p + (n & ~size_t(1)) * 2, 0, v);
    }
    static void invertRun(uint8_t* row, int32_t x, int32_t count) {
        if (count > 0) GrStore::InvertBytes(row + 2 * size_t(x), 2 * size_t(count));
    }
    static void copyRun(uint8_t* dst, const uint8_t* src, int32_t count) {
        if (count > 0) std::memmove(dst, src, 2 * size_t(count));
    }
};

// Three bytes per pixel: bits 0-7, 8-15 and 16-23 of the value in this order.
class GrSurface24 {
public:
    static constexpr int32_t kBytes = 3;
    using Pixel = uint32_t;

    static Pixel getPixel(const uint8_t* row, int32_t x) {
        const uint8_t* p = row + 3 * size_t(x);
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
    static void setPixel(uint8_t* row, int32_t x, Pixel v) {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
    static void invertPixel(uint8_t* row, int32_t x) {
        uint8_t* p = row + 3 * size_t(x);
        p[0] = uint8_t(~p[0]);
        p[1] = uint8_t(~p[1]);
        p[2] = uint8_t(~p[2]);
    }
    static void fillRun(uint8_t* row, int32_t x, int32_t count, Pixel v) {
        if (count <= 0) return;
        uint8_t* p = row + 3 * size_t(x);
        size_t n = size_t(count);
        // Whole pixels up to a word boundary (at most three), then four pixels
        // in three words of the repeated three-byte value.
        while (n && !GrStore::Aligned4(p)) {
            setPixel(p, 0, v);
            p += 3;
            --n;
        }
        const uint8_t b0 = uint8_t(v), b1 = uint8_t(v >> 8), b2 = uint8_t(v >> 16);
        const uint8_t pat[12] = {b0, b1, b2, b0, b1, b2, b0, b1, b2, b0, b1, b2};
        const uint32_t w0 = GrStore::Load32(pat), w1 = GrStore::Load32(pat + 4),
                       w2 = GrStore::Load32(pat + 8);
        if (n >= 32) {
            // Sixteen pixels in three vectors.
            const GrStore::Vec16 v0 = {w0, w1, w2, w0}, v1 = {w1, w2, w0, w1},
                                 v2 = {w2, w0, w1, w2};
            for (; n >= 16; n -= 16, p += 48) {
                std::memcpy(p, &v0, 16);
                std::memcpy(p + 16, &v1, 16);
                std::memcpy(p + 32, &v2, 16);
            }
        }
        for (; n >= 4; n -= 4, p += 12) {
            GrStore::Store32(p, w0);
            GrStore::Store32(p + 4, w1);
            GrStore::Store32(p + 8, w2);
        }
        for (; n; --n, p += 3) setPixel(p, 0, v);
    }
    static void invertRun(uint8_t* row, int32_t x, int32_t count) {
        if (count > 0) GrStore::InvertBytes(row + 3 * size_t(x), 3 * size_t(count));
    }
    static void copyRun(uint8_t* dst, const uint8_t* src, int32_t count) {
        if (count > 0) std::memmove(dst, src, 3 * size_t(count));
    }
};

class GrSurface32 {
public:
    static constexpr int32_t kBytes = 4;
    using Pixel = uint32_t;

    static Pixel getPixel(const uint8_t* row, int32_t x) {
        return GrStore::Load32(row + 4 * size_t(x));
    }
    static void setPixel(uint8_t* row, int32_t x, Pixel v) {
        GrStore::Store32(row + 4 * size_t(x), v);
    }
    static void invertPixel(uint8_t* row, int32_t x) { setPixel(row, x, ~getPixel(row, x)); }
    static void fillRun(uint8_t* row, int32_t x, int32_t count, Pixel v) {
        if (count > 0) GrStore::FillWords(row + 4 * size_t(x), size_t(count), v);
    }
    static void invertRun(uint8_t* row, int32_t x, int32_t count) {
        if (count > 0) GrStore::InvertWords(row + 4 * size_t(x), size_t(count));
    }
    static void copyRun(uint8_t* dst, const uint8_t* src, int32_t count) {
        if (count > 0) std::memmove(dst, src, 4 * size_t(count));
    }
};
