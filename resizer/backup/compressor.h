// Chunk codecs: each turns one whole input buffer into one whole output
// buffer, with nothing carried from one call to the next. The codec number
// (0-11) names family and level wherever it is stored or configured:
// 0 store-only (data + Adler-32), 1 the fast single-pass deflate encoder,
// 2-11 deflate at zlib level number - 2. Every non-store stream is a zlib
// stream (RFC 1950) and is decoded by inflate.
//
// Whole chunks are deflated and inflated by libdeflate, which writes and
// reads the same zlib streams at a fraction of zlib's time: what it writes
// zlib inflates, and what zlib wrote (every older archive) it inflates. Each
// zlib level maps to the libdeflate level whose output is no more than 1 %
// larger (Processor::LibdeflateLevel), so archives keep their size.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace resizer {

class Compressor {
public:
    virtual ~Compressor() = default;
    // Bytes written to target; raises on failure. Callers size target with
    // Bound; decoders are given the exact expected output size.
    virtual uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                               uint32_t capacity) = 0;
    // Target capacity that Transform needs for a source of this length.
    virtual uint32_t Bound(uint32_t length) const = 0;
};

class UncompressedCompressorBase : public Compressor {
public:
    uint32_t Bound(uint32_t length) const override { return length + 4; }
};

class UncompressedCompressor : public UncompressedCompressorBase {
public:
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;
};

// Checks the trailing Adler-32 and copies; any mismatch is "Image corrupted".
class UncompressedDecompressor : public UncompressedCompressorBase {
public:
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;
};

// One pass, greedy matches from a single hash probe, fixed Huffman codes,
// and a stored-block fallback decided while encoding, so that incompressible
// data never needs more than Bound.
class FastZipCompressor : public Compressor {
public:
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;
    uint32_t Bound(uint32_t length) const override { return length + length / 13107 + 11; }
};

class ZLibCompressorBase : public Compressor {
public:
    uint32_t Bound(uint32_t length) const override { return length + length / 1000 + 12; }
};

// The libdeflate level that stands for a zlib level (0-9); raises on any
// other level.
int LibdeflateLevel(int zlib_level);

// A zlib stream at the given zlib level (0-9), written by libdeflate at the
// matching level; should libdeflate's output not fit in Bound, zlib's
// deflate writes it (zlib keeps within Bound).
class ZLibCompressor : public ZLibCompressorBase {
public:
    explicit ZLibCompressor(int level);
    ~ZLibCompressor() override;
    ZLibCompressor(const ZLibCompressor&) = delete;
    ZLibCompressor& operator=(const ZLibCompressor&) = delete;
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;

private:
    int level_;
    libdeflate_compressor* encoder_ = nullptr;
    z_stream stream_{};  // the fallback, set up on first use
    bool stream_ready_ = false;
};

// Inflates one whole zlib stream (libdeflate). Refuses ("Image corrupted")
// a stream that does not end, whose check value is wrong, that needs more
// room than capacity, or that has bytes after its end.
class ZLibDecompressor : public ZLibCompressorBase {
public:
    ZLibDecompressor();
    ~ZLibDecompressor() override;
    ZLibDecompressor(const ZLibDecompressor&) = delete;
    ZLibDecompressor& operator=(const ZLibDecompressor&) = delete;
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;

private:
    libdeflate_decompressor* decoder_ = nullptr;
};

std::unique_ptr<Compressor> CreateEncoder(int number);
std::unique_ptr<Compressor> CreateDecoder(int number);

// Codec number of a compression level of the backup options.
int CodecForLevel(int level);

}  // namespace resizer
