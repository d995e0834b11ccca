// Chunk codecs: each turns one whole input buffer into one whole output
// buffer, with nothing carried from one call to the next. The codec number
// (0-11) names family and level wherever it is stored or configured:
// 0 store-only (data + Adler-32), 1 the fast single-pass deflate encoder,
// 2-11 zlib deflate at level number - 2. Every non-store stream is a zlib
// stream (RFC 1950) and is decoded by inflate.
#pragma once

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

protected:
    z_stream stream_{};
};

class ZLibCompressor : public ZLibCompressorBase {
public:
    explicit ZLibCompressor(int level);
    ~ZLibCompressor() override;
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;
};

// Refuses ("Image corrupted") a stream that does not end, or that has bytes
// after its end.
class ZLibDecompressor : public ZLibCompressorBase {
public:
    ZLibDecompressor();
    ~ZLibDecompressor() override;
    uint32_t Transform(const uint8_t* source, uint32_t length, uint8_t* target,
                       uint32_t capacity) override;
};

std::unique_ptr<Compressor> CreateEncoder(int number);
std::unique_ptr<Compressor> CreateDecoder(int number);

// Codec number of a compression level of the backup options.
int CodecForLevel(int level);

}  // namespace resizer
