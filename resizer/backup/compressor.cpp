/*
 * Converts whole chunks to and from their stored form; the codec number picks the class in
 * CreateEncoder and CreateDecoder. The fast encoder tries EncodeFixed first, which writes through
 * BitOut with the tables from Codes, and lets EncodeStored overwrite the same buffer when that
 * returns 0. The other deflate codecs hand the chunk to libdeflate and turn to a zlib stream, kept
 * between calls, when that yields nothing. Encoders report a short buffer as an internal error,
 * while decoders report bad input as ImageCorrupted.
 */
#include "resizer/backup/compressor.h"

#include <cstring>

#include "processor/byte_order.h"
#include "processor/deflate_levels.h"
#include "resizer/backup/errors.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

// The inner call with a null buffer yields the Adler-32 start value 1, so a chunk of length 0 has
// checksum 1.
uint32_t Adler(const uint8_t* data, uint32_t length) {
    return uint32_t(adler32(adler32(0, nullptr, 0), data, length));
}

// The fixed Huffman codes of deflate (RFC 1951, 3.2.6), bit-reversed for
// the least-significant-first bit stream, with the length and distance
// symbol tables.
struct FixedCodes {
    uint16_t lit_code[288];
    uint8_t lit_bits[288];
    uint8_t dist_code[30];
    uint8_t length_symbol[259];  // length 3..258 -> symbol - 257
    // One slot per 128 distances is enough above 256, because from 257 on each symbol spans a
    // multiple of 128: distance 300 lands in slot 258, symbol 16, like all of 257 to 384. The
    // largest distance, 32768, gives index 511.
    uint8_t dist_symbol[512];    // (d - 1) < 256 direct, else 256 + ((d - 1) >> 7)

    static constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint16_t kDistBase[30] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

    // Moves bit i to bit (bits - 1 - i): 0x30 over 8 bits (00110000) becomes 0x0C (00001100).
    // Huffman codes are sent top bit first, while BitOut sends the lowest bit first.
    static uint16_t Reverse(uint16_t code, int bits) {
        uint16_t r = 0;
        for (int i = 0; i < bits; ++i) r = uint16_t((r << 1) | ((code >> i) & 1));
        return r;
    }

    FixedCodes() {
        for (int s = 0; s < 288; ++s) {
            uint16_t code;
            int bits;
            if (s < 144)
                code = uint16_t(0x30 + s), bits = 8;
            else if (s < 256)
                code = uint16_t(0x190 + s - 144), bits = 9;
            else if (s < 280)
                code = uint16_t(s - 256), bits = 7;
            else
                code = uint16_t(0xC0 + s - 280), bits = 8;
            lit_code[s] = Reverse(code, bits);
            lit_bits[s] = uint8_t(bits);
        }
        for (int d = 0; d < 30; ++d) dist_code[d] = uint8_t(Reverse(uint16_t(d), 5));
        for (int s = 0; s < 29; ++s) {
            int end = s == 28 ? 259 : kLengthBase[s + 1];
            if (s == 27) end = 258;  // 258 has a symbol of its own
            for (int l = kLengthBase[s]; l < end; ++l) length_symbol[l] = uint8_t(s);
        }
        for (int s = 0; s < 30; ++s) {
            int end = s == 29 ? 32769 : kDistBase[s + 1];
            for (int d = kDistBase[s]; d < end; ++d) {
                if (d - 1 < 256)
                    dist_symbol[d - 1] = uint8_t(s);
                else
                    dist_symbol[256 + ((d - 1) >> 7)] = uint8_t(s);
            }
        }
    }
};

// Built on first use and shared by later calls; C++ makes that initialisation thread-safe, and the
// tables are read-only afterwards.
const FixedCodes& Codes() {
    static const FixedCodes codes;
    return codes;
}

// Least-significant-first bit output that reports when it reaches the
// point where stored blocks would be no larger.
class BitOut {
public:
    BitOut(uint8_t* out, size_t pos, size_t limit) : out_(out), pos_(pos), limit_(limit) {}
    // False once the output has reached the limit.
    bool Put(uint32_t code, int bits) {
        // Fewer than 32 bits are pending here and the longest code passed is 18 bits (5 for a
        // distance plus 13 extra), so at most 49 bits occupy the accumulator. Bits of code above
        // the given count must be zero, or they would spoil the next code.
        acc_ |= uint64_t(code) << count_;
        count_ += bits;
        if (count_ >= 32) {
            B::PutLe32(out_ + pos_, uint32_t(acc_));
            pos_ += 4;
            acc_ >>= 32;
            count_ -= 32;
            // The limit is tested only after a whole word is written, so a word started at limit -
            // 1 ends at limit + 3. The buffer must have that room.
            return pos_ < limit_;
        }
        return true;
    }
    // Flushes the 0 to 31 pending bits as bytes, zero-filling the last one: 11 bits take two
    // bytes. Call it once, after the last Put.
    bool Finish() {
        while (count_ > 0) {
            out_[pos_++] = uint8_t(acc_);
            acc_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        return pos_ < limit_;
    }
    size_t Position() const { return pos_; }

private:
    uint8_t* out_;
    size_t pos_;
    size_t limit_;
    uint64_t acc_ = 0;
    int count_ = 0;
};

inline uint32_t Hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) << 10) ^ (uint32_t(p[1]) << 5) ^ p[2]) & 0x7FFF;
}

// The compressed block from offset 2 on; 0 when the output reached the
// stored-block size first.
size_t EncodeFixed(const uint8_t* in, uint32_t n, uint8_t* out) {
    const FixedCodes& c = Codes();
    // n must not be 0, since n - 1 would wrap. The limit lies three bytes before the position
    // EncodeStored would end at (n = 1000: 1004 against 1007), so BitOut's overshoot stays within
    // the room the stored form needs anyway.
    size_t limit = size_t(n) + 5 * ((size_t(n) - 1) / 65535) + 4;
    BitOut bits(out, 2, limit);
    auto literal = [&](uint8_t b) { return bits.Put(c.lit_code[b], c.lit_bits[b]); };
    if (!bits.Put(3, 3)) return 0;  // final block, fixed codes (bits 1, 01)
    uint32_t p = 0;
    if (n > 3) {
        // Holds the low 16 bits of the last position indexed under each hash. Zero means both
        // empty and position 0; no flag is needed, because candidates are compared byte by byte.
        uint16_t table[32768];
        for (uint16_t& e : table) e = 0;
        while (p + 3 <= n) {
            uint32_t h = Hash3(in + p);
            // Subtracting modulo 65536 recovers the distance although positions are truncated: at
            // p = 70000 an entry for 69000 holds 3464, and 66536 & 0xFFFF is 1000.
            uint32_t d = (p - table[h]) & 0xFFFF;
            // The range tests must come before memcmp: 0 is no distance, and deflate reaches back
            // at most 32768. Entries are earlier positions, so p - d does not fall below 0.
            if (d == 0 || d > 32768 || std::memcmp(in + p - d, in + p, 3) != 0) {
                table[h] = uint16_t(p);
                if (!literal(in[p])) return 0;
                ++p;
                continue;
            }
            uint32_t length = 3;
            uint32_t max = n - p < 258 ? n - p : 258;
            while (length < max && in[p + length] == in[p + length - d]) ++length;
            // Beyond 16384 a distance costs 5 + 13 bits, so a match of 3 takes 25 bits with its
            // 7-bit length code, while three literals take 24 to 27. One literal is written and
            // the search resumes at the next byte.
            if (length == 3 && d > 16384) {
                table[h] = uint16_t(p);
                if (!literal(in[p])) return 0;
                ++p;
                continue;
            }
            uint32_t ls = c.length_symbol[length];
            uint32_t code = c.lit_code[257 + ls];
            int count = c.lit_bits[257 + ls];
            // Extra bits go above the Huffman code, so they follow it in the stream. Length 20 has
            // ls 12, base 19 and 2 extra bits: the value 1 is shifted past the 7-bit code, giving
            // 9 bits in one Put.
            if (FixedCodes::kLengthExtra[ls]) {
                code |= (length - FixedCodes::kLengthBase[ls]) << count;
                count += FixedCodes::kLengthExtra[ls];
            }
            if (!bits.Put(code, count)) return 0;
            uint32_t ds = d - 1 < 256 ? c.dist_symbol[d - 1] : c.dist_symbol[256 + ((d - 1) >> 7)];
            code = c.dist_code[ds];
            count = 5;
            if (FixedCodes::kDistExtra[ds]) {
                code |= (d - FixedCodes::kDistBase[ds]) << count;
                count += FixedCodes::kDistExtra[ds];
            }
            if (!bits.Put(code, count)) return 0;
            // With fewer than three bytes left after the match no further lookup happens, and
            // Hash3 could read past the input.
            if (p + length + 3 <= n) {
                // A match with length - 3 < d is indexed whole (length 10, d 20: k = 10). A
                // longer, repeating one is indexed only at its tail: length 258 with d = 1 gives k
                // = 3.
                uint32_t k = 3 + (length - 3) % d;
                for (uint32_t q = p + length - k; q < p + length; ++q)
                    table[Hash3(in + q)] = uint16_t(q);
            }
            p += length;
        }
    }
    // The last one or two bytes are too short for a match, and inputs of up to three bytes come
    // here whole.
    for (; p < n; ++p)
        if (!literal(in[p])) return 0;
    if (!bits.Put(c.lit_code[256], c.lit_bits[256])) return 0;
    if (!bits.Finish()) return 0;
    return bits.Position();
}

// Starts at offset 2 again, over whatever EncodeFixed left. Each block costs 5 bytes of header, so
// 70000 bytes become blocks of 65535 and 4465 and end at 70012; the checksum brings that to 70016,
// exactly Bound.
size_t EncodeStored(const uint8_t* in, uint32_t n, uint8_t* out) {
    size_t pos = 2;
    uint32_t left = n;
    while (left > 65535) {
        out[pos++] = 0x00;
        B::PutLe16(out + pos, 0xFFFF);
        B::PutLe16(out + pos + 2, 0x0000);
        pos += 4;
        std::memcpy(out + pos, in, 65535);
        pos += 65535;
        in += 65535;
        left -= 65535;
    }
    out[pos++] = 0x01;
    B::PutLe16(out + pos, uint16_t(left));
    B::PutLe16(out + pos + 2, uint16_t(~left));
    pos += 4;
    if (left) std::memcpy(out + pos, in, left);
    return pos + left;
}

[[noreturn]] void ZlibFailure(int result, const char* text) {
    if (result == Z_MEM_ERROR) throw NotEnoughMemory();
    RaiseInternal(COMMON_HERE, text);
}

}  // namespace

uint32_t UncompressedCompressor::Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                                           uint32_t capacity) {
    // Testing capacity - 4 instead of length + 4 avoids a wrap for lengths near the 32-bit
    // maximum.
    if (capacity < 4 || capacity - 4 < length)
        RaiseInternal(COMMON_HERE,
                      "Internal error: UncompressedCompressor destination buffer too small");
    if (length) std::memcpy(target, source, length);
    B::PutLe32(target + length, Adler(source, length));
    return length + 4;
}

uint32_t UncompressedDecompressor::Transform(const uint8_t* source, uint32_t length,
                                             uint8_t* target, uint32_t capacity) {
    if (length < 4) Raise(COMMON_HERE, Err::ImageCorrupted);
    uint32_t n = length - 4;
    if (n > capacity) Raise(COMMON_HERE, Err::ImageCorrupted);
    // The checksum is verified before the copy, so a corrupt chunk leaves target untouched.
    if (B::GetLe32(source + n) != Adler(source, n)) Raise(COMMON_HERE, Err::ImageCorrupted);
    if (n) std::memcpy(target, source, n);
    return n;
}

uint32_t FastZipCompressor::Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                                      uint32_t capacity) {
    // Computed in 64 bits so that a huge length cannot wrap and pass the test.
    if (uint64_t(capacity) < uint64_t(length) + length / 13107 + 11)
        RaiseInternal(COMMON_HERE,
                      "Internal error: FastZipCompressor destination buffer too small");
    target[0] = 0x78;
    target[1] = 0x01;
    // Handled apart because EncodeFixed requires at least one byte.
    if (length == 0) {
        static const uint8_t empty[6] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::memcpy(target + 2, empty, 6);
        return 8;
    }
    size_t pos = EncodeFixed(source, length, target);
    if (pos == 0) pos = EncodeStored(source, length, target);
    // The zlib trailer is big-endian, unlike the little-endian checksum of the store-only codec.
    B::PutBe32(target + pos, Adler(source, length));
    return uint32_t(pos + 4);
}

int LibdeflateLevel(int zlib_level) {
    // The qualifier matters: without it the function would call itself.
    int level = Processor::LibdeflateLevel(zlib_level);
    if (level < 0) RaiseInternal(COMMON_HERE, "Internal error: invalid deflate level");
    return level;
}

ZLibCompressor::ZLibCompressor(int level) : level_(level) {
    encoder_ = libdeflate_alloc_compressor(LibdeflateLevel(level));
    if (!encoder_) throw NotEnoughMemory();
}

ZLibCompressor::~ZLibCompressor() {
    libdeflate_free_compressor(encoder_);
    // deflateEnd may run only on a stream that deflateInit set up, which happens at the first
    // fallback.
    if (stream_ready_) deflateEnd(&stream_);
}

uint32_t ZLibCompressor::Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                                   uint32_t capacity) {
    uint8_t none = 0;
    if (!source) source = &none;
    // Zero means the output did not fit; zlib then starts again from the beginning of target.
    if (size_t n = libdeflate_zlib_compress(encoder_, source, length, target, capacity))
        return uint32_t(n);
    // libdeflate wants some room beyond what it writes; zlib keeps within
    // Bound exactly.
    if (!stream_ready_) {
        int r = deflateInit(&stream_, level_);
        if (r != Z_OK) ZlibFailure(r, "Internal error: deflateInit failed");
        stream_ready_ = true;
    }
    // Clears what an earlier chunk left, failed or not, and sets total_out back to 0, which the
    // return value relies on.
    int r = deflateReset(&stream_);
    if (r != Z_OK) ZlibFailure(r, "Internal error: deflateReset failed");
    stream_.next_in = const_cast<Bytef*>(source);
    stream_.avail_in = length;
    stream_.next_out = target;
    stream_.avail_out = capacity;
    r = deflate(&stream_, Z_FINISH);
    // With Z_FINISH anything but Z_STREAM_END means the stream is incomplete, for instance because
    // target was full.
    if (r != Z_STREAM_END) ZlibFailure(r, "Internal error: deflate failed");
    return uint32_t(stream_.total_out);
}

ZLibDecompressor::ZLibDecompressor() {
    decoder_ = libdeflate_alloc_decompressor();
    if (!decoder_) throw NotEnoughMemory();
}

ZLibDecompressor::~ZLibDecompressor() {
    libdeflate_free_decompressor(decoder_);
}

uint32_t ZLibDecompressor::Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                                     uint32_t capacity) {
    uint8_t none = 0;
    size_t used = 0, got = 0;
    // Passing &got lets a chunk shorter than capacity succeed, and passing &used lets trailing
    // bytes through, which is why used is compared with length below.
    libdeflate_result r = libdeflate_zlib_decompress_ex(
        decoder_, source ? source : &none, length, target ? target : &none, capacity, &used, &got);
    if (r != LIBDEFLATE_SUCCESS || used != length || got > capacity)
        Raise(COMMON_HERE, Err::ImageCorrupted);
    return uint32_t(got);
}

std::unique_ptr<Compressor> CreateEncoder(int number) {
    if (number == 0) return std::make_unique<UncompressedCompressor>();
    if (number == 1) return std::make_unique<FastZipCompressor>();
    if (number >= 2 && number <= 11) return std::make_unique<ZLibCompressor>(number - 2);
    RaiseInternal(COMMON_HERE, "Internal error: unknown compression algorithm in CreateCompressor");
}

std::unique_ptr<Compressor> CreateDecoder(int number) {
    if (number == 0) return std::make_unique<UncompressedDecompressor>();
    // Codec 1 shares this decoder, since its output is a zlib stream too and inflating needs no
    // level.
    if (number >= 1 && number <= 11) return std::make_unique<ZLibDecompressor>();
    RaiseInternal(COMMON_HERE, "Internal error: unknown decompression algorithm");
}

// Through CreateEncoder, level 2 means zlib level 3 and level 3 means zlib level 9; values outside
// 0 to 3, negative ones included, get codec 3, zlib level 1.
int CodecForLevel(int level) {
    switch (level) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 5;
        case 3:
            return 11;
        default:
            return 3;
    }
}

}  // namespace resizer
