#include "processor/md5.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"

namespace {

using namespace Processor::Bytes;

inline uint32_t Rotate(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

void Md5::Init() {
    a_ = 0x67452301;
    b_ = 0xefcdab89;
    c_ = 0x98badcfe;
    d_ = 0x10325476;
    count_ = 0;
}

// The four rounds written out step by step: the message index and shift of
// each step are constants, which lets the compiler keep everything in
// registers.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
    a += f(b, c, d) + x[k] + t;          \
    a = Rotate(a, s) + b

#define MD5_F(b, c, d) ((b & c) | (~b & d))
#define MD5_G(b, c, d) ((b & d) | (c & ~d))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

void Md5::Block(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = GetLe32(block + 4 * i);
    uint32_t a = a_, b = b_, c = c_, d = d_;
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, i, 7, kT[i]);
        MD5_STEP(MD5_F, d, a, b, c, i + 1, 12, kT[i + 1]);
        MD5_STEP(MD5_F, c, d, a, b, i + 2, 17, kT[i + 2]);
        MD5_STEP(MD5_F, b, c, d, a, i + 3, 22, kT[i + 3]);
    }
    for (int i = 16; i < 32; i += 4) {
        MD5_STEP(MD5_G, a, b, c, d, (5 * i + 1) & 15, 5, kT[i]);
        MD5_STEP(MD5_G, d, a, b, c, (5 * i + 6) & 15, 9, kT[i + 1]);
        MD5_STEP(MD5_G, c, d, a, b, (5 * i + 11) & 15, 14, kT[i + 2]);
        MD5_STEP(MD5_G, b, c, d, a, (5 * i + 16) & 15, 20, kT[i + 3]);
    }
    for (int i = 32; i < 48; i += 4) {
        MD5_STEP(MD5_H, a, b, c, d, (3 * i + 5) & 15, 4, kT[i]);
        MD5_STEP(MD5_H, d, a, b, c, (3 * i + 8) & 15, 11, kT[i + 1]);
        MD5_STEP(MD5_H, c, d, a, b, (3 * i + 11) & 15, 16, kT[i + 2]);
        MD5_STEP(MD5_H, b, c, d, a, (3 * i + 14) & 15, 23, kT[i + 3]);
    }
    for (int i = 48; i < 64; i += 4) {
        MD5_STEP(MD5_I, a, b, c, d, (7 * i) & 15, 6, kT[i]);
        MD5_STEP(MD5_I, d, a, b, c, (7 * i + 7) & 15, 10, kT[i + 1]);
        MD5_STEP(MD5_I, c, d, a, b, (7 * i + 14) & 15, 15, kT[i + 2]);
        MD5_STEP(MD5_I, b, c, d, a, (7 * i + 21) & 15, 21, kT[i + 3]);
    }
    a_ += a;
    b_ += b;
    c_ += c;
    d_ += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void Md5::Update(const void* bytes, size_t length) {
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t used = size_t(count_ & 63);
    count_ += length;
    if (used) {
        size_t take = std::min(length, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take;
        length -= take;
        if (used + take < 64) return;
        Block(buffer_);
    }
    // Whole blocks straight from the caller's buffer.
    for (; length >= 64; p += 64, length -= 64) Block(p);
    if (length) std::memcpy(buffer_, p, length);
}

void Md5::Final(uint8_t digest[16]) {
    uint64_t bits = count_ * 8;
    static const uint8_t kPad[64] = {0x80};
    size_t used = size_t(count_ & 63);
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    PutLe32(length, uint32_t(bits));
    PutLe32(length + 4, uint32_t(bits >> 32));
    Update(length, 8);
    PutLe32(digest, a_);
    PutLe32(digest + 4, b_);
    PutLe32(digest + 8, c_);
    PutLe32(digest + 12, d_);
    // The context may have seen a password.
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(this);
    for (size_t i = 0; i < sizeof(*this); ++i) wipe[i] = 0;
}

void Md5::Digest(const void* bytes, size_t length, uint8_t digest[16]) {
    Md5 m;
    m.Update(bytes, length);
    m.Final(digest);
}

void Md5::KeyedDigest(PasswordDigestRecord& record, const uint8_t* password, size_t length) {
    const uint8_t* salt = record.salt;
    uint8_t* out = record.digest;
    Md5 m;
    // The alternate sum.
    m.Update(password, length);
    m.Update(salt, 4);
    m.Update(password, length);
    m.Final(out);

    m.Init();
    m.Update(password, length);
    m.Update("$1$", 3);
    m.Update(salt, 4);
    for (size_t i = length; i > 0; i -= std::min<size_t>(i, 16))
        m.Update(out, std::min<size_t>(i, 16));
    static const uint8_t kZero = 0;
    for (size_t i = length; i; i >>= 1) m.Update((i & 1) ? &kZero : password, 1);
    m.Final(out);

    for (int r = 0; r < 1000; ++r) {
        m.Init();
        if (r & 1)
            m.Update(password, length);
        else
            m.Update(out, 16);
        if (r % 3) m.Update(salt, 4);
        if (r % 7) m.Update(password, length);
        if (r & 1)
            m.Update(out, 16);
        else
            m.Update(password, length);
        m.Final(out);
    }
}
