// The MD5 message digest (RFC 1321) and the MD5-crypt password digest that
// archives and the agent's login keep.
#pragma once

#include <cstddef>
#include <cstdint>

// A salt of 4 bytes followed by the 16-byte digest, as stored.
struct PasswordDigestRecord {
    uint8_t salt[4];
    uint8_t digest[16];
};
static_assert(sizeof(PasswordDigestRecord) == 20);

class Md5 {
public:
    Md5() { Init(); }
    void Init();
    void Update(const void* bytes, size_t length);
    // Writes the digest and wipes the whole context.
    void Final(uint8_t digest[16]);

    // The digest of one buffer.
    static void Digest(const void* bytes, size_t length, uint8_t digest[16]);
    // The digests of count independent buffers, each the same as Digest's.
    // On x86 several buffers are hashed at once in the lanes of vector
    // registers (MD5 is one long chain of dependent steps per message, so a
    // single message keeps most of a core idle): groups of five to eight in
    // the eight lanes of AVX2 where the processor has it, groups of two to
    // four in the four of SSE2; elsewhere, and for a buffer left over, one
    // at a time.
    static void DigestMany(const void* const* bytes, const size_t* lengths, size_t count,
                           uint8_t (*digests)[16]);
    // How many buffers DigestMany hashes at once on this processor: 8, 4,
    // or 1 (no lanes).
    static uint32_t Lanes();
    // Whether DigestMany uses vector lanes on this processor.
    static bool LanesAvailable();
    // MD5-crypt ("$1$", 1000 rounds) of the password with the record's salt
    // as four raw bytes; the raw 16-byte result goes into the record.
    static void KeyedDigest(PasswordDigestRecord& record, const uint8_t* password, size_t length);

private:
    // count whole blocks of 64 bytes.
    void Blocks(const uint8_t* p, size_t count);

    uint32_t a_, b_, c_, d_;
    uint64_t count_;  // bytes so far
    uint8_t buffer_[64];
};
