// QVB, the system's own container of bitmap fonts: a 148-byte header, then
// chunks (font records and glyph sets), all numbers little-endian.
//
// Header: magic "QVB10\0" in UTF-16 (12 bytes), version 0x0101 (2), 0 (2),
// file size (4), 45 UTF-16 units of notice text (90), 30 unused bytes, chunk
// count (4) at 140, total size of the chunks (4) at 144.
// Chunk start: size (4, this field included), type (1: font record, 2:
// glyph set, others skipped), font id (1).
// Font record (87 bytes): 80 (4) at 6, height (1) at 10, fixed-pitch flag
// (1), weight (2), two unused bytes, default code (4) at 16, ascent (1) at
// 20, bits per pixel (1), face name (64, UTF-16) at 22, one unused byte.
// Glyph set: high byte (1) at 6, first code (4) at 7, count n (1) at 11, n
// slot offsets (2 each, 0xFFFF: no glyph) into the data area that follows.
// Glyph record: left (s8), top (s8), advance, height, width (u8), then the
// picture: rows without padding, one bit stream least significant bit first
// at 1 bit per pixel, one coverage byte per pixel at 8.
//
// Every size, count and offset of a file is checked against the buffer: a
// chunk shorter than its own header or running past the chunk area, a slot
// offset past the data area or a picture running past it fail the load.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

constexpr uint32_t kQvbHeaderSize = 148;
constexpr uint32_t kQvbFontChunkSize = 87;
constexpr uint32_t kQvbSetHeaderSize = 12;
constexpr uint32_t kQvbGlyphHeaderSize = 5;
constexpr uint16_t kQvbVersion = 0x0101;
constexpr uint16_t kQvbNoGlyph = 0xFFFF;
constexpr uint8_t kQvbChunkFont = 1;
constexpr uint8_t kQvbChunkSet = 2;

struct QVB_Glyph {
    int32_t left = 0;
    int32_t top = 0;
    int32_t advance = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t offset = 0;
    const uint8_t* bits = nullptr;  // inside the set's copy of its data area
};

struct QVB_Set {
    std::vector<std::unique_ptr<QVB_Glyph>> glyphs;  // one per slot, null for no glyph
    std::vector<uint8_t> data;
    uint32_t firstCode = 0;
    uint32_t count = 0;
    uint8_t highByte = 0;
};

struct QVB_Font {
    uint8_t id = 0;
    int32_t height = 0;
    uint8_t fixedPitch = 0;
    int32_t weight = 0;
    uint32_t defaultCode = 0;
    int32_t ascent = 0;
    uint8_t bitsPerPixel = 1;
    std::u16string name;
    std::array<std::unique_ptr<QVB_Set>, 256> sets;
    const QVB_Glyph* defaultGlyph = nullptr;

    // The glyph of the code, else the default glyph (which may be null).
    const QVB_Glyph* glyph(uint32_t code) const;
    // The record's own glyph of the code, else null.
    const QVB_Glyph* ownGlyph(uint32_t code) const;
    // Bytes of a picture of this record's depth.
    uint64_t pictureBytes(uint32_t width, uint32_t height) const;
};

class QVB_ChunkProcessor {
public:
    virtual ~QVB_ChunkProcessor() = default;
    // chunk points at size bytes that hold at least the common start.
    virtual bool processChunk(const uint8_t* /*chunk*/, uint32_t /*size*/) { return true; }
};

class QVB_Container : public QVB_ChunkProcessor {
public:
    QVB_Container();
    // False on a wrong magic, a damaged chunk or sizes that do not add up;
    // what was read before the fault stays in the container.
    bool load(const uint8_t* buffer, uint32_t size);
    QVB_Font* fontById(uint8_t id) const;
    // With fixedPitch the first fixed-pitch record, else the first of the
    // weight; null when none.
    QVB_Font* findFont(bool fixedPitch, int32_t weight) const;

    bool processChunk(const uint8_t* chunk, uint32_t size) override;
    bool addFont(const uint8_t* chunk, uint32_t size);
    bool addSet(const uint8_t* chunk, uint32_t size);

    // The header as read (or, for a new container, as a writer makes it).
    std::array<uint8_t, kQvbHeaderSize> header{};
    // Newest first: the list runs in reverse file order.
    std::list<std::unique_ptr<QVB_Font>> fonts;
};

// Writes a QVB file. Refuses (Common::Error, Graphics::Err::FontTooLarge)
// what its fields cannot hold instead of truncating it.
class QvbWriter {
public:
    struct Glyph {
        int32_t left = 0, top = 0, advance = 0, width = 0, height = 0;
        std::vector<uint8_t> picture;  // in the record's picture layout
    };
    struct Record {
        uint8_t id = 0;
        uint8_t height = 0;
        bool fixedPitch = false;
        uint16_t weight = 400;
        uint32_t defaultCode = '?';
        uint8_t ascent = 0;
        uint8_t bitsPerPixel = 1;
        std::u16string name;
    };

    void addFont(const Record& r);
    // Slots from firstCode on; a null slot has no glyph. At most 255, all of
    // one high byte.
    void addSet(uint8_t fontId, uint32_t firstCode,
                const std::vector<std::unique_ptr<Glyph>>& slots);
    std::vector<uint8_t> finish() const;
    uint32_t chunkCount() const { return count_; }

private:
    std::vector<uint8_t> chunks_;
    uint32_t count_ = 0;
    std::vector<std::pair<uint8_t, uint8_t>> bitsPerPixel_;  // font id, depth
};

// Packs a 1-bit picture given as one byte per pixel (non-zero: set).
std::vector<uint8_t> QvbPackBits(const std::vector<uint8_t>& pixels);
