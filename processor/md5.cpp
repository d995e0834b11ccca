/*
 * Computes MD5 digests of a byte stream, of one buffer, of a salted password and of many buffers
 * at once. Streamed bytes collect in the context's 64-byte buffer until a block is full, and the
 * block function folds whole blocks into the four state words. Finishing pads the stream, writes
 * the digest and wipes the context, so a context must be initialised again before it is reused.
 * The many-buffer path picks vector code by what the CPU supports, keeps its state in local
 * variables and must give the same digests as the scalar path.
 */
#include "processor/md5.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using namespace Processor::Bytes;

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the steps
// below use 4 to 23. For example, Rotate(0x80000001, 4) gives 0x00000018: the top bit comes back
// in as bit 3.
inline uint32_t Rotate(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

// Leaves buffer_ alone: with count_ at zero none of its bytes count as pending. It has to run
// before a context is used again after Final, which leaves zeros in place of these starting
// values.
void Md5::Init() {
    a_ = 0x67452301;
    b_ = 0xefcdab89;
    c_ = 0x98badcfe;
    d_ = 0x10325476;
    count_ = 0;
}

// The four rounds written out step by step, every message index, shift
// and constant a literal, so that everything stays in registers. F and G
// are written with one operation fewer than in RFC 1321 (same values).
// The word and the constant are added first: they do not wait for the
// previous step. G's two halves never share a bit, so they are added apart.
#define MD5_STEP(f, a, b, c, d, k, s, t) \
    a += x[k] + t;                       \
    a += f(b, c, d);                     \
    a = Rotate(a, s) + b

// Picks bit by bit: where b is 1 the two exclusive ors cancel d and leave c, where b is 0 they
// leave d. The parameters have no parentheses of their own, so pass plain variables only.
#define MD5_F(b, c, d) (d ^ (b & (c ^ d)))
// Picks b where d is 1 and c where d is 0.
#define MD5_G(b, c, d) ((c & ~d) + (b & d))
#define MD5_H(b, c, d) (b ^ c ^ d)
#define MD5_I(b, c, d) (c ^ (b | ~d))

// Folds count blocks of 64 bytes at p into the state. The state lives in locals during the loop
// and is stored back once at the end, so the members are out of date until then.
void Md5::Blocks(const uint8_t* p, size_t count) {
    if (count == 0) return;
    uint32_t a = a_, b = b_, c = c_, d = d_;
    // The decoded words of the last block stay on the stack after the
    // call; a keyed digest puts a password in them, so they are wiped once
    // per call (not per block).
    uint32_t x[16];
    for (; count; --count, p += 64) {
        // The state before the block is added back after the 64 steps; without that addition the
        // steps could be run backwards from the result.
        const uint32_t aa = a, bb = b, cc = c, dd = d;
        // Each word is used four times: decoded once (the same code in an
        // optimised build; a quarter of the loads in a sanitizer build).
        for (int k = 0; k < 16; ++k) x[k] = GetLe32(p + 4 * k);
        // Each step changes the variable named first, and the names move round by one place per
        // step, so four steps update a, d, c and b once each without any copying between
        // variables.
        MD5_STEP(MD5_F, a, b, c, d, 0, 7, 0xd76aa478);
        MD5_STEP(MD5_F, d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP(MD5_F, c, d, a, b, 2, 17, 0x242070db);
        MD5_STEP(MD5_F, b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP(MD5_F, a, b, c, d, 4, 7, 0xf57c0faf);
        MD5_STEP(MD5_F, d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP(MD5_F, c, d, a, b, 6, 17, 0xa8304613);
        MD5_STEP(MD5_F, b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP(MD5_F, a, b, c, d, 8, 7, 0x698098d8);
        MD5_STEP(MD5_F, d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP(MD5_F, c, d, a, b, 10, 17, 0xffff5bb1);
        MD5_STEP(MD5_F, b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP(MD5_F, a, b, c, d, 12, 7, 0x6b901122);
        MD5_STEP(MD5_F, d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP(MD5_F, c, d, a, b, 14, 17, 0xa679438e);
        MD5_STEP(MD5_F, b, c, d, a, 15, 22, 0x49b40821);

        // From here the words are taken in another order: the index grows by 5 modulo 16, starting
        // at 1 (1, 6, 11, 0). The third round starts at 5 and grows by 3, the fourth starts at 0
        // and grows by 7. Each round thus uses every word exactly once.
        MD5_STEP(MD5_G, a, b, c, d, 1, 5, 0xf61e2562);
        MD5_STEP(MD5_G, d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP(MD5_G, c, d, a, b, 11, 14, 0x265e5a51);
        MD5_STEP(MD5_G, b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP(MD5_G, a, b, c, d, 5, 5, 0xd62f105d);
        MD5_STEP(MD5_G, d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP(MD5_G, c, d, a, b, 15, 14, 0xd8a1e681);
        MD5_STEP(MD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP(MD5_G, a, b, c, d, 9, 5, 0x21e1cde6);
        MD5_STEP(MD5_G, d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP(MD5_G, c, d, a, b, 3, 14, 0xf4d50d87);
        MD5_STEP(MD5_G, b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP(MD5_G, a, b, c, d, 13, 5, 0xa9e3e905);
        MD5_STEP(MD5_G, d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP(MD5_G, c, d, a, b, 7, 14, 0x676f02d9);
        MD5_STEP(MD5_G, b, c, d, a, 12, 20, 0x8d2a4c8a);

        MD5_STEP(MD5_H, a, b, c, d, 5, 4, 0xfffa3942);
        MD5_STEP(MD5_H, d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP(MD5_H, c, d, a, b, 11, 16, 0x6d9d6122);
        MD5_STEP(MD5_H, b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP(MD5_H, a, b, c, d, 1, 4, 0xa4beea44);
        MD5_STEP(MD5_H, d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP(MD5_H, c, d, a, b, 7, 16, 0xf6bb4b60);
        MD5_STEP(MD5_H, b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP(MD5_H, a, b, c, d, 13, 4, 0x289b7ec6);
        MD5_STEP(MD5_H, d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP(MD5_H, c, d, a, b, 3, 16, 0xd4ef3085);
        MD5_STEP(MD5_H, b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP(MD5_H, a, b, c, d, 9, 4, 0xd9d4d039);
        MD5_STEP(MD5_H, d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP(MD5_H, c, d, a, b, 15, 16, 0x1fa27cf8);
        MD5_STEP(MD5_H, b, c, d, a, 2, 23, 0xc4ac5665);

        MD5_STEP(MD5_I, a, b, c, d, 0, 6, 0xf4292244);
        MD5_STEP(MD5_I, d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP(MD5_I, c, d, a, b, 14, 15, 0xab9423a7);
        MD5_STEP(MD5_I, b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP(MD5_I, a, b, c, d, 12, 6, 0x655b59c3);
        MD5_STEP(MD5_I, d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP(MD5_I, c, d, a, b, 10, 15, 0xffeff47d);
        MD5_STEP(MD5_I, b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP(MD5_I, a, b, c, d, 8, 6, 0x6fa87e4f);
        MD5_STEP(MD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP(MD5_I, c, d, a, b, 6, 15, 0xa3014314);
        MD5_STEP(MD5_I, b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP(MD5_I, a, b, c, d, 4, 6, 0xf7537e82);
        MD5_STEP(MD5_I, d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP(MD5_I, c, d, a, b, 2, 15, 0x2ad7d2bb);
        MD5_STEP(MD5_I, b, c, d, a, 9, 21, 0xeb86d391);
        // These additions wrap modulo 2^32, as the algorithm requires; unsigned arithmetic makes
        // that well defined.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    // The writes go through a volatile pointer because x is not read again: the compiler could
    // otherwise drop them as dead stores.
    volatile uint32_t* wipe = x;
    for (int k = 0; k < 16; ++k) wipe[k] = 0;
    a_ = a;
    b_ = b;
    c_ = c;
    d_ = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// Accepts pieces of any length, and the way a stream is cut does not change the digest. With 60
// bytes pending, a piece of 70 gives 4 bytes to fill the buffer, 64 that are hashed in place and 2
// that stay buffered. A zero length returns before the pointer is looked at.
void Md5::Update(const void* bytes, size_t length) {
    if (length == 0) return;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // Must be read before count_ grows: the low six bits of the old total say how many bytes are
    // waiting in buffer_.
    size_t used = size_t(count_ & 63);
    count_ += length;
    if (used) {
        size_t take = std::min(length, 64 - used);
        std::memcpy(buffer_ + used, p, take);
        p += take;
        length -= take;
        // The buffer is still not full, which means the whole piece was consumed. When it fills
        // exactly, control goes on, and the lines below then find nothing left to do.
        if (used + take < 64) return;
        Blocks(buffer_, 1);
    }
    // Whole blocks straight from the caller's buffer.
    Blocks(p, length / 64);
    // Steps over the whole blocks just hashed. What remains goes to the start of buffer_, which is
    // empty by now, so its length again matches the low six bits of count_.
    p += length / 64 * 64;
    length %= 64;
    if (length) std::memcpy(buffer_, p, length);
}

// Ends the stream and writes 16 bytes to digest. The context is zeroed afterwards, so a second
// call without Init does not return the same digest.
void Md5::Final(uint8_t digest[16]) {
    // Taken before the padding goes in, because Update counts the padding bytes too. The product
    // wraps modulo 2^64, which is how MD5 defines the length field.
    uint64_t bits = count_ * 8;
    static const uint8_t kPad[64] = {0x80};
    size_t used = size_t(count_ & 63);
    // Pads with 0x80 and zeros until 8 bytes are missing from a block. With 55 bytes pending 1
    // byte is added, with 56 there is no room left for the length and 64 are added, with 63 it is
    // 57. The amount is thus 1 to 64 and stays within kPad.
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    PutLe32(length, uint32_t(bits));
    PutLe32(length + 4, uint32_t(bits >> 32));
    // These 8 bytes complete the block, so Update runs the last block at once and the state words
    // read below are final.
    Update(length, 8);
    PutLe32(digest, a_);
    PutLe32(digest + 4, b_);
    PutLe32(digest + 8, c_);
    PutLe32(digest + 12, d_);
    // The context may have seen a password.
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(this);
    // Clears the state words and the count along with the buffer, through volatile so that the
    // stores are kept even when the object is about to go away.
    for (size_t i = 0; i < sizeof(*this); ++i) wipe[i] = 0;
}

// Makes no call to Init and so relies on a newly constructed context being ready for input. The
// local context is wiped by Final.
void Md5::Digest(const void* bytes, size_t length, uint8_t digest[16]) {
    Md5 m;
    m.Update(bytes, length);
    m.Final(digest);
}

// Follows the MD5-based crypt scheme with a 4-byte salt, and leaves the raw 16 bytes in the record
// without any text encoding. record.digest also serves as working space, so it holds intermediate
// values until the function returns. The salt must be set beforehand; it is only read.
void Md5::KeyedDigest(PasswordDigestRecord& record, const uint8_t* password, size_t length) {
    const uint8_t* salt = record.salt;
    uint8_t* out = record.digest;
    Md5 m;
    // The alternate sum.
    m.Update(password, length);
    m.Update(salt, 4);
    m.Update(password, length);
    m.Final(out);

    // Final has zeroed the context, so the starting values must be put back before the next
    // digest.
    m.Init();
    m.Update(password, length);
    m.Update("$1$", 3);
    m.Update(salt, 4);
    // Feeds as many bytes of the alternate sum as the password is long, repeating it when needed:
    // a length of 20 takes 16 bytes and then 4.
    for (size_t i = length; i > 0; i -= std::min<size_t>(i, 16))
        m.Update(out, std::min<size_t>(i, 16));
    static const uint8_t kZero = 0;
    // Adds one byte for each binary digit of the length, lowest first: a zero byte for a 1, the
    // first password byte for a 0. Length 5 (binary 101) adds zero, password[0], zero. For an
    // empty password the loop does not run, so password is not read.
    for (size_t i = length; i; i >>= 1) m.Update((i & 1) ? &kZero : password, 1);
    m.Final(out);

    // Each round hashes the previous result together with the password, so the rounds cannot be
    // reordered or run in parallel. Round 0 takes the result and then the password; round 1 takes
    // password, salt, password, result. Salt is left out when r is a multiple of 3, and the middle
    // password when it is a multiple of 7.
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
        // Overwrites the input of this round; that works because Update has already consumed the
        // old value.
        m.Final(out);
    }
}

// Four (SSE2) or eight (AVX2) messages at once: each 32-bit lane of a
// vector register carries the state of one message through the same steps.
// Every lane's message is read block by block, its last one or two blocks
// (the tail and the padding) from a small buffer of its own; a lane whose
// message has ended runs on over a block of zeros and its result is taken
// when it ended. Both widths share the step list below; the vector
// operations it names are defined for each width before its function.
#if defined(__x86_64__) || defined(__i386__)

namespace {

// One message as a lane reads it. The data is borrowed and must stay valid for the whole run,
// while the tail, with the padding already in it, is a copy.
struct LaneMessage {
    const uint8_t* data = nullptr;
    uint64_t full = 0;    // whole blocks read in place
    uint64_t blocks = 0;  // with the padding
    alignas(16) uint8_t tail[128];
};

// Lays out the padding in advance so that the block loop has no special case for the end. Length
// 119 gives one block in place and 55 bytes of rest, which fit one tail block: 2 blocks. Length
// 120 leaves 56 and needs two tail blocks: 3 blocks. A null pointer is fine with length 0, as
// nothing is copied then.
void PrepareLane(LaneMessage& m, const void* bytes, size_t length) {
    m.data = static_cast<const uint8_t*>(bytes);
    m.full = length / 64;
    const size_t rest = length % 64;
    std::memset(m.tail, 0, sizeof m.tail);
    if (rest) std::memcpy(m.tail, m.data + m.full * 64, rest);
    m.tail[rest] = 0x80;
    // The rest, the 0x80 byte and the 8 length bytes must fit: 55 + 1 + 8 is exactly 64, so 56
    // bytes already need a second block.
    const size_t tail_blocks = rest < 56 ? 1 : 2;
    const uint64_t bits = uint64_t(length) * 8;
    // The bit length ends the last tail block in use, at offset 56 or 120, low word first.
    Processor::Bytes::PutLe32(m.tail + tail_blocks * 64 - 8, uint32_t(bits));
    Processor::Bytes::PutLe32(m.tail + tail_blocks * 64 - 4, uint32_t(bits >> 32));
    m.blocks = m.full + tail_blocks;
}

// Gives 64 readable bytes for every k, however short the message is, so that the vector loads need
// no condition. With full = 1 and blocks = 2, k = 0 reads the caller's data, k = 1 the tail and k
// = 2 the zeros.
const uint8_t* LaneBlock(const LaneMessage& m, uint64_t k) {
    static const uint8_t kZeros[64] = {};
    if (k < m.full) return m.data + k * 64;
    if (k < m.blocks) return m.tail + (k - m.full) * 64;
    return kZeros;
}

// Every lane of a digest run, those past count empty; returns the most
// blocks any lane has.
template <size_t N>
uint64_t PrepareLanes(LaneMessage (&m)[N], const void* const* bytes, const size_t* lengths,
                      size_t count) {
    uint64_t most = 0;
    for (size_t l = 0; l < N; ++l) {
        // Unused lanes become empty messages of one block. They cannot raise the maximum, because
        // a real message also has at least one block.
        if (l < count)
            PrepareLane(m[l], bytes[l], lengths[l]);
        else
            PrepareLane(m[l], nullptr, 0);
        most = std::max(most, m[l].blocks);
    }
    return most;
}

// Built from two shifts because SSE2 and AVX2 have no 32-bit rotate instruction.
#define V_ROTATE(x, n) V_OR(V_SLLI(x, n), V_SRLI(x, 32 - (n)))
#define V_F(b, c, d) V_XOR(d, V_AND(b, V_XOR(c, d)))
// The and-not instruction inverts its first operand, so the order (d, c) means c & ~d; swapping
// the two changes the result.
#define V_G(b, c, d) V_ADD(V_ANDNOT(d, c), V_AND(b, d))
#define V_H(b, c, d) V_XOR(V_XOR(b, c), d)
// There is no vector NOT either: d is inverted by an exclusive or with ones, which the function
// using the macro must define as a register of all 1 bits.
#define V_I(b, c, d) V_XOR(c, V_OR(b, V_XOR(d, ones)))
// Uses the array x of the surrounding function. The casts are there because the broadcast takes a
// signed int, while many of the constants are above 0x7fffffff.
#define V_STEP(f, a, b, c, d, k, s, t)                       \
    a = V_ADD(a, V_ADD(x[k], V_SET1(int32_t(uint32_t(t))))); \
    a = V_ADD(a, f(b, c, d));                                \
    a = V_ADD(V_ROTATE(a, s), b)

// Must agree step for step with the scalar list in Blocks. Otherwise the digest of a message would
// depend on how many others were passed along with it.
#define V_ALL_STEPS                              \
    V_STEP(V_F, a, b, c, d, 0, 7, 0xd76aa478);   \
    V_STEP(V_F, d, a, b, c, 1, 12, 0xe8c7b756);  \
    V_STEP(V_F, c, d, a, b, 2, 17, 0x242070db);  \
    V_STEP(V_F, b, c, d, a, 3, 22, 0xc1bdceee);  \
    V_STEP(V_F, a, b, c, d, 4, 7, 0xf57c0faf);   \
    V_STEP(V_F, d, a, b, c, 5, 12, 0x4787c62a);  \
    V_STEP(V_F, c, d, a, b, 6, 17, 0xa8304613);  \
    V_STEP(V_F, b, c, d, a, 7, 22, 0xfd469501);  \
    V_STEP(V_F, a, b, c, d, 8, 7, 0x698098d8);   \
    V_STEP(V_F, d, a, b, c, 9, 12, 0x8b44f7af);  \
    V_STEP(V_F, c, d, a, b, 10, 17, 0xffff5bb1); \
    V_STEP(V_F, b, c, d, a, 11, 22, 0x895cd7be); \
    V_STEP(V_F, a, b, c, d, 12, 7, 0x6b901122);  \
    V_STEP(V_F, d, a, b, c, 13, 12, 0xfd987193); \
    V_STEP(V_F, c, d, a, b, 14, 17, 0xa679438e); \
    V_STEP(V_F, b, c, d, a, 15, 22, 0x49b40821); \
                                                 \
    V_STEP(V_G, a, b, c, d, 1, 5, 0xf61e2562);   \
    V_STEP(V_G, d, a, b, c, 6, 9, 0xc040b340);   \
    V_STEP(V_G, c, d, a, b, 11, 14, 0x265e5a51); \
    V_STEP(V_G, b, c, d, a, 0, 20, 0xe9b6c7aa);  \
    V_STEP(V_G, a, b, c, d, 5, 5, 0xd62f105d);   \
    V_STEP(V_G, d, a, b, c, 10, 9, 0x02441453);  \
    V_STEP(V_G, c, d, a, b, 15, 14, 0xd8a1e681); \
    V_STEP(V_G, b, c, d, a, 4, 20, 0xe7d3fbc8);  \
    V_STEP(V_G, a, b, c, d, 9, 5, 0x21e1cde6);   \
    V_STEP(V_G, d, a, b, c, 14, 9, 0xc33707d6);  \
    V_STEP(V_G, c, d, a, b, 3, 14, 0xf4d50d87);  \
    V_STEP(V_G, b, c, d, a, 8, 20, 0x455a14ed);  \
    V_STEP(V_G, a, b, c, d, 13, 5, 0xa9e3e905);  \
    V_STEP(V_G, d, a, b, c, 2, 9, 0xfcefa3f8);   \
    V_STEP(V_G, c, d, a, b, 7, 14, 0x676f02d9);  \
    V_STEP(V_G, b, c, d, a, 12, 20, 0x8d2a4c8a); \
                                                 \
    V_STEP(V_H, a, b, c, d, 5, 4, 0xfffa3942);   \
    V_STEP(V_H, d, a, b, c, 8, 11, 0x8771f681);  \
    V_STEP(V_H, c, d, a, b, 11, 16, 0x6d9d6122); \
    V_STEP(V_H, b, c, d, a, 14, 23, 0xfde5380c); \
    V_STEP(V_H, a, b, c, d, 1, 4, 0xa4beea44);   \
    V_STEP(V_H, d, a, b, c, 4, 11, 0x4bdecfa9);  \
    V_STEP(V_H, c, d, a, b, 7, 16, 0xf6bb4b60);  \
    V_STEP(V_H, b, c, d, a, 10, 23, 0xbebfbc70); \
    V_STEP(V_H, a, b, c, d, 13, 4, 0x289b7ec6);  \
    V_STEP(V_H, d, a, b, c, 0, 11, 0xeaa127fa);  \
    V_STEP(V_H, c, d, a, b, 3, 16, 0xd4ef3085);  \
    V_STEP(V_H, b, c, d, a, 6, 23, 0x04881d05);  \
    V_STEP(V_H, a, b, c, d, 9, 4, 0xd9d4d039);   \
    V_STEP(V_H, d, a, b, c, 12, 11, 0xe6db99e5); \
    V_STEP(V_H, c, d, a, b, 15, 16, 0x1fa27cf8); \
    V_STEP(V_H, b, c, d, a, 2, 23, 0xc4ac5665);  \
                                                 \
    V_STEP(V_I, a, b, c, d, 0, 6, 0xf4292244);   \
    V_STEP(V_I, d, a, b, c, 7, 10, 0x432aff97);  \
    V_STEP(V_I, c, d, a, b, 14, 15, 0xab9423a7); \
    V_STEP(V_I, b, c, d, a, 5, 21, 0xfc93a039);  \
    V_STEP(V_I, a, b, c, d, 12, 6, 0x655b59c3);  \
    V_STEP(V_I, d, a, b, c, 3, 10, 0x8f0ccc92);  \
    V_STEP(V_I, c, d, a, b, 10, 15, 0xffeff47d); \
    V_STEP(V_I, b, c, d, a, 1, 21, 0x85845dd1);  \
    V_STEP(V_I, a, b, c, d, 8, 6, 0x6fa87e4f);   \
    V_STEP(V_I, d, a, b, c, 15, 10, 0xfe2ce6e0); \
    V_STEP(V_I, c, d, a, b, 6, 15, 0xa3014314);  \
    V_STEP(V_I, b, c, d, a, 13, 21, 0x4e0811a1); \
    V_STEP(V_I, a, b, c, d, 4, 6, 0xf7537e82);   \
    V_STEP(V_I, d, a, b, c, 11, 10, 0xbd3af235); \
    V_STEP(V_I, c, d, a, b, 2, 15, 0x2ad7d2bb);  \
    V_STEP(V_I, b, c, d, a, 9, 21, 0xeb86d391)

// The state of the lanes whose message ended with block k, into result
// ([a b c d][lane]).
#define V_TAKE_ENDED(kLanes)                                                  \
    do {                                                                      \
        bool any = false;                                                     \
        for (size_t l = 0; l < count; ++l) any = any || m[l].blocks == k + 1; \
        if (any) {                                                            \
            alignas(32) uint32_t now[4][kLanes];                              \
            V_STORE(now[0], a);                                               \
            V_STORE(now[1], b);                                               \
            V_STORE(now[2], c);                                               \
            V_STORE(now[3], d);                                               \
            for (size_t l = 0; l < count; ++l)                                \
                if (m[l].blocks == k + 1)                                     \
                    for (int w = 0; w < 4; ++w) result[w][l] = now[w][l];     \
        }                                                                     \
    } while (0)

// The shared macros above expand where they are used, so they pick up whichever set of these names
// is defined at that point. That is why the set is undefined and defined again between the two
// functions.
#define V_ADD _mm_add_epi32
#define V_AND _mm_and_si128
#define V_ANDNOT _mm_andnot_si128
#define V_OR _mm_or_si128
#define V_XOR _mm_xor_si128
#define V_SLLI _mm_slli_epi32
#define V_SRLI _mm_srli_epi32
#define V_SET1 _mm_set1_epi32
// An aligned store: the target must be aligned to 16 bytes, which the alignas(32) on the array in
// V_TAKE_ENDED covers.
#define V_STORE(to, v) _mm_store_si128(reinterpret_cast<__m128i*>(to), v)

// Up to four messages; the digests of the first count lanes are written.
__attribute__((target("sse2"))) void DigestFour(const void* const* bytes, const size_t* lengths,
                                                size_t count, uint8_t (*digests)[16]) {
    // count must not be above 4, the size of the lane arrays; DigestMany caps it.
    LaneMessage m[4];
    const uint64_t most = PrepareLanes(m, bytes, lengths, count);
    const __m128i ones = _mm_set1_epi32(-1);
    __m128i a = _mm_set1_epi32(0x67452301), b = _mm_set1_epi32(int32_t(0xefcdab89)),
            c = _mm_set1_epi32(int32_t(0x98badcfe)), d = _mm_set1_epi32(0x10325476);
    // Starts without values. Every lane below count gets its column once, since its number of
    // blocks is between 1 and most.
    uint32_t result[4][4];
    for (uint64_t k = 0; k < most; ++k) {
        const uint8_t* p[4];
        // Covers all four lanes and not just count, because the loads below read from every
        // pointer.
        for (size_t l = 0; l < 4; ++l) p[l] = LaneBlock(m[l], k);
        // Word j of every lane into one register: four 4x4 transposes.
        __m128i x[16];
        // Each pass handles 16 bytes of every lane: q = 1 loads bytes 16 to 31 and yields words 4
        // to 7. The words need no byte swap, as x86 is little-endian like MD5.
        for (int q = 0; q < 4; ++q) {
            const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + 16 * q));
            const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + 16 * q));
            const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + 16 * q));
            const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + 16 * q));
            // With A to D for the lanes, t0 becomes A0 B0 A1 B1 and t2 becomes C0 D0 C1 D1.
            // Joining their low halves gives A0 B0 C0 D0, word 0 of every lane; the high halves
            // give word 1.
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
            const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
            x[4 * q + 0] = _mm_unpacklo_epi64(t0, t2);
            x[4 * q + 1] = _mm_unpackhi_epi64(t0, t2);
            x[4 * q + 2] = _mm_unpacklo_epi64(t1, t3);
            x[4 * q + 3] = _mm_unpackhi_epi64(t1, t3);
        }
        const __m128i aa = a, bb = b, cc = c, dd = d;
        V_ALL_STEPS;
        a = _mm_add_epi32(a, aa);
        b = _mm_add_epi32(b, bb);
        c = _mm_add_epi32(c, cc);
        d = _mm_add_epi32(d, dd);
        // Has to come after the additions above, when the state is complete for block k. A lane
        // that has ended is changed by the next block, so its result would be lost if taken later.
        V_TAKE_ENDED(4);
    }
    for (size_t l = 0; l < count; ++l)
        for (int w = 0; w < 4; ++w) Processor::Bytes::PutLe32(digests[l] + 4 * w, result[w][l]);
}

#undef V_ADD
#undef V_AND
#undef V_ANDNOT
#undef V_OR
#undef V_XOR
#undef V_SLLI
#undef V_SRLI
#undef V_SET1
#undef V_STORE

// The same names for 256-bit registers, so the step list compiles a second time with eight lanes.
#define V_ADD _mm256_add_epi32
#define V_AND _mm256_and_si256
#define V_ANDNOT _mm256_andnot_si256
#define V_OR _mm256_or_si256
#define V_XOR _mm256_xor_si256
#define V_SLLI _mm256_slli_epi32
#define V_SRLI _mm256_srli_epi32
#define V_SET1 _mm256_set1_epi32
// Needs a target aligned to 32 bytes, twice what the SSE2 store asks for.
#define V_STORE(to, v) _mm256_store_si256(reinterpret_cast<__m256i*>(to), v)
// 16 bytes of one lane low and of another high.
#define V_PAIR(low, high)                                                               \
    _mm256_inserti128_si256(                                                            \
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))), \
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1)

// Up to eight messages, as DigestFour. Lanes 0-3 sit in the low halves of
// the registers and 4-7 in the high ones, so the same 4x4 transposes (one
// per half) put word j of every lane into one register.
__attribute__((target("avx2"))) void DigestEight(const void* const* bytes, const size_t* lengths,
                                                 size_t count, uint8_t (*digests)[16]) {
    // count must not be above 8, and the CPU must have AVX2: the target attribute lets the
    // compiler use those instructions without any check here. DigestMany calls this only when
    // Lanes returns 8.
    LaneMessage m[8];
    const uint64_t most = PrepareLanes(m, bytes, lengths, count);
    const __m256i ones = _mm256_set1_epi32(-1);
    __m256i a = _mm256_set1_epi32(0x67452301), b = _mm256_set1_epi32(int32_t(0xefcdab89)),
            c = _mm256_set1_epi32(int32_t(0x98badcfe)), d = _mm256_set1_epi32(0x10325476);
    uint32_t result[4][8];
    for (uint64_t k = 0; k < most; ++k) {
        const uint8_t* p[8];
        for (size_t l = 0; l < 8; ++l) p[l] = LaneBlock(m[l], k);
        __m256i x[16];
        for (int q = 0; q < 4; ++q) {
            const __m256i r0 = V_PAIR(p[0] + 16 * q, p[4] + 16 * q);
            const __m256i r1 = V_PAIR(p[1] + 16 * q, p[5] + 16 * q);
            const __m256i r2 = V_PAIR(p[2] + 16 * q, p[6] + 16 * q);
            const __m256i r3 = V_PAIR(p[3] + 16 * q, p[7] + 16 * q);
            // The AVX2 unpack instructions work within each 128-bit half and move nothing across,
            // which is what keeps lanes 0-3 and 4-7 apart while both halves are transposed.
            const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpackhi_epi32(r0, r1);
            const __m256i t2 = _mm256_unpacklo_epi32(r2, r3), t3 = _mm256_unpackhi_epi32(r2, r3);
            x[4 * q + 0] = _mm256_unpacklo_epi64(t0, t2);
            x[4 * q + 1] = _mm256_unpackhi_epi64(t0, t2);
            x[4 * q + 2] = _mm256_unpacklo_epi64(t1, t3);
            x[4 * q + 3] = _mm256_unpackhi_epi64(t1, t3);
        }
        const __m256i aa = a, bb = b, cc = c, dd = d;
        V_ALL_STEPS;
        a = _mm256_add_epi32(a, aa);
        b = _mm256_add_epi32(b, bb);
        c = _mm256_add_epi32(c, cc);
        d = _mm256_add_epi32(d, dd);
        V_TAKE_ENDED(8);
    }
    for (size_t l = 0; l < count; ++l)
        for (int w = 0; w < 4; ++w) Processor::Bytes::PutLe32(digests[l] + 4 * w, result[w][l]);
}

#undef V_ADD
#undef V_AND
#undef V_ANDNOT
#undef V_OR
#undef V_XOR
#undef V_SLLI
#undef V_SRLI
#undef V_SET1
#undef V_STORE
#undef V_PAIR
#undef V_TAKE_ENDED
#undef V_ALL_STEPS
#undef V_ROTATE
#undef V_F
#undef V_G
#undef V_H
#undef V_I
#undef V_STEP

}  // namespace

// Asks the running CPU, not the build settings, so one binary serves machines with and without
// AVX2. The answer is worked out on the first call and kept; initialisation of a local static is
// thread-safe in C++.
uint32_t Md5::Lanes() {
    static const uint32_t lanes = __builtin_cpu_supports("avx2")   ? 8
                                  : __builtin_cpu_supports("sse2") ? 4
                                                                   : 1;
    return lanes;
}

bool Md5::LanesAvailable() {
    return Lanes() > 1;
}

// Digest i belongs to message i, and lengths may differ within a call. A group runs for as many
// blocks as its longest message, so messages of similar length make the best use of the lanes.
// With eight lanes, 11 messages go as 8 and 3, and 9 as 8 and a single one; with four lanes, 9 go
// as 4, 4 and 1.
void Md5::DigestMany(const void* const* bytes, const size_t* lengths, size_t count,
                     uint8_t (*digests)[16]) {
    const uint32_t lanes = Lanes();
    size_t i = 0;
    // Lanes pay off from two messages on; a lone one goes the scalar way.
    // Five to eight go through the eight lanes, two to four through four.
    while (lanes > 1 && count - i >= 2) {
        const size_t left = count - i;
        if (lanes >= 8 && left >= 5) {
            const size_t n = std::min<size_t>(8, left);
            DigestEight(bytes + i, lengths + i, n, digests + i);
            i += n;
        } else {
            const size_t n = std::min<size_t>(4, left);
            DigestFour(bytes + i, lengths + i, n, digests + i);
            i += n;
        }
    }
    // Takes the one message that may be left over, or all of them when there is a single lane.
    for (; i < count; ++i) Digest(bytes[i], lengths[i], digests[i]);
}

#else

// Without the x86 vector code there is one lane, and DigestMany below is a plain loop over Digest
// with the same results.
uint32_t Md5::Lanes() {
    return 1;
}

bool Md5::LanesAvailable() {
    return false;
}

void Md5::DigestMany(const void* const* bytes, const size_t* lengths, size_t count,
                     uint8_t (*digests)[16]) {
    for (size_t i = 0; i < count; ++i) Digest(bytes[i], lengths[i], digests[i]);
}

#endif
