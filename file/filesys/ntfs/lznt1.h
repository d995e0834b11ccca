// LZNT1, the chunk format of NTFS compression units. The input is taken
// from disk and is untrusted: every token is checked against the input
// left and the output written so far, and damaged data never reads or
// writes outside the buffers given. Damage is no error: a chunk or unit
// that cannot be decoded ends there and the rest of its output is zeros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntfs {

// Bytes one chunk decodes to (the last chunk of a unit may give fewer).
constexpr size_t kLznt1ChunkBytes = 4096;

// Width of a back-reference token's length field at output position
// `position` (bytes already decoded in the chunk, at least 1): 12 bits up to
// position 16, one fewer with each doubling after that.
uint32_t Lznt1LengthBits(size_t position);

// Decodes the data of one compressed chunk (after its two header bytes)
// into `window` bytes of `out` (at most one chunk); what is not decoded is
// zeroed. Answers the bytes decoded.
size_t Lznt1DecodeChunk(const uint8_t* in, size_t in_size, uint8_t* out, size_t window);

// Decodes the chunks of one compression unit into `out_size` bytes; the
// output past the last chunk decoded is zeroed.
void Lznt1DecompressUnit(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

}  // namespace ntfs
