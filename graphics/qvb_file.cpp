/*
 * Turns the bytes of a QVB file into fonts that can be looked up by code, and builds such files
 * again. On reading, load checks the header and hands each chunk to processChunk; a font record
 * goes to the front of the fonts list, and a glyph set attaches to the newest record with its id,
 * so a record must come before its sets. The writer keeps the same order: addFont and addSet
 * append finished chunks to one buffer, and finish puts a header in front, taken from a new
 * QVB_Container.
 */
#include "graphics/qvb_file.h"

#include <cstring>

#include "graphics/errors_graphics.h"
#include "processor/byte_order.h"
#include "processor/error.h"

using Processor::Bytes::ByteReader;
using Processor::Bytes::GetLe16;
using Processor::Bytes::GetLe32;
using Processor::Bytes::PutLe16;
using Processor::Bytes::PutLe32;

namespace {

const char16_t kMagic[6] = {u'Q', u'V', u'B', u'1', u'0', 0};
// Exactly 45 units.
const char16_t kNotice[] = u"Bitmap fonts of the system's own QVB format. ";
// 45 units plus the terminating zero, which the constructor does not copy into the header.
static_assert(sizeof(kNotice) / sizeof(char16_t) == 46);

[[noreturn]] void TooLarge(const char* what) {
    throw Common::Error(COMMON_HERE, Graphics::Err::FontTooLarge, what);
}

}  // namespace

// The product is taken in 64 bits. At 1 bit per pixel only the whole picture is rounded up, not
// each row: 9 by 5 pixels are 45 bits, so 6 bytes.
uint64_t QVB_Font::pictureBytes(uint32_t width, uint32_t height) const {
    const uint64_t pixels = uint64_t(width) * height;
    return bitsPerPixel == 1 ? (pixels + 7) / 8 : pixels;
}

// A slot whose advance is 0 counts as missing, so glyph falls back to the default for it too.
const QVB_Glyph* QVB_Font::ownGlyph(uint32_t code) const {
    const QVB_Set* set = sets[(code >> 8) & 0xFF].get();
    if (set) {
        // Unsigned on purpose: a code below firstCode wraps to a huge index and fails the range
        // test. It also rejects codes above 0xFFFF that share a table entry: 0x10041 picks set 0,
        // but with firstCode 0x20 gives index 0x10021.
        const uint32_t i = code - set->firstCode;
        if (i < set->count) {
            const QVB_Glyph* g = set->glyphs[i].get();
            if (g && g->advance != 0) return g;
        }
    }
    return nullptr;
}

const QVB_Glyph* QVB_Font::glyph(uint32_t code) const {
    const QVB_Glyph* g = ownGlyph(code);
    return g ? g : defaultGlyph;
}

// Bytes not set here stay zero from the member's initializer, so chunk count and chunk size are 0
// and the file size is the header alone. QvbWriter::finish relies on this header and overwrites
// those three fields.
QVB_Container::QVB_Container() {
    for (int i = 0; i < 6; ++i) PutLe16(&header[size_t(2 * i)], uint16_t(kMagic[i]));
    PutLe16(&header[12], kQvbVersion);
    for (int i = 0; i < 45; ++i) PutLe16(&header[size_t(20 + 2 * i)], uint16_t(kNotice[i]));
    PutLe32(&header[16], kQvbHeaderSize);
}

// Fonts already held are not cleared, so a second load adds its records in front of them.
bool QVB_Container::load(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size < 12) return false;
    for (int i = 0; i < 6; ++i)
        if (GetLe16(buffer + 2 * i) != uint16_t(kMagic[i])) return false;
    // Must precede the subtraction from size below, which would otherwise wrap.
    if (size < kQvbHeaderSize) return false;
    std::memcpy(header.data(), buffer, kQvbHeaderSize);
    const uint32_t count = GetLe32(buffer + 140);
    const uint32_t total = GetLe32(buffer + 144);
    // The chunk area must lie inside the buffer.
    if (total > size - kQvbHeaderSize) return false;
    const uint8_t* area = buffer + kQvbHeaderSize;
    // Bytes consumed so far; it never exceeds total, so total - sum cannot wrap.
    uint64_t sum = 0;
    for (uint32_t k = 0; k < count; ++k) {
        // Each chunk holds at least its common start and stays inside the
        // area the header gives: a size of 0 would repeat one chunk forever.
        if (total - sum < 6) return false;
        const uint8_t* chunk = area + sum;
        const uint32_t chunkSize = GetLe32(chunk);
        if (chunkSize < 6 || chunkSize > total - sum) return false;
        if (!processChunk(chunk, chunkSize)) return false;
        sum += chunkSize;
    }
    // Bytes left over after the last counted chunk fail the load; bytes of the buffer beyond the
    // chunk area do not matter.
    return sum == total;
}

bool QVB_Container::processChunk(const uint8_t* chunk, uint32_t size) {
    switch (chunk[4]) {
        case kQvbChunkFont:
            return addFont(chunk, size);
        case kQvbChunkSet:
            return addSet(chunk, size);
        default:
            return true;
    }
}

bool QVB_Container::addFont(const uint8_t* chunk, uint32_t size) {
    if (size < kQvbFontChunkSize) return false;
    auto f = std::make_unique<QVB_Font>();
    f->id = chunk[5];
    f->height = chunk[10];
    f->fixedPitch = chunk[11];
    f->weight = GetLe16(chunk + 12);
    f->defaultCode = GetLe32(chunk + 16);
    f->ascent = chunk[20];
    f->bitsPerPixel = chunk[21];
    // Pictures are bit streams or coverage bytes; any other depth would be
    // drawn with a size rule of its own that the reader cannot check.
    if (f->bitsPerPixel != 1 && f->bitsPerPixel != 8) return false;
    // The name ends at the first zero unit or after all 32, so a field without a terminator is
    // still read within its bounds.
    for (int i = 0; i < 32; ++i) {
        const char16_t c = char16_t(GetLe16(chunk + 22 + 2 * i));
        if (!c) break;
        f->name.push_back(c);
    }
    fonts.push_front(std::move(f));
    return true;
}

bool QVB_Container::addSet(const uint8_t* chunk, uint32_t size) {
    QVB_Font* font = fontById(chunk[5]);
    if (!font) return false;
    if (size < kQvbSetHeaderSize) return false;
    auto set = std::make_unique<QVB_Set>();
    set->highByte = chunk[6];
    set->firstCode = GetLe32(chunk + 7);
    set->count = chunk[11];
    // The size of the offset table in bytes, not a number of slots: at most 510.
    const uint32_t slots = 2 * set->count;
    if (slots > size - kQvbSetHeaderSize) return false;
    const uint8_t* slotTable = chunk + kQvbSetHeaderSize;
    // A copy, so the glyphs outlive the caller's buffer. Their bits point into this vector, which
    // must not be resized once the loop below has run.
    set->data.assign(slotTable + slots, chunk + size);
    set->glyphs.resize(set->count);
    const uint64_t dataSize = set->data.size();
    for (uint32_t i = 0; i < set->count; ++i) {
        const uint16_t offset = GetLe16(slotTable + 2 * i);
        if (offset == kQvbNoGlyph) continue;
        try {
            ByteReader r(set->data.data(), set->data.size());
            r.Seek(offset);
            auto g = std::make_unique<QVB_Glyph>();
            g->offset = offset;
            g->left = int8_t(r.U8());
            g->top = int8_t(r.U8());
            g->advance = r.U8();
            g->height = r.U8();
            g->width = r.U8();
            const uint64_t bytes = font->pictureBytes(uint32_t(g->width), uint32_t(g->height));
            if (bytes > dataSize) return false;
            g->bits = r.Span(size_t(bytes));
            set->glyphs[i] = std::move(g);
        } catch (const Common::Error&) {
            return false;  // a slot or a picture past the data area
        }
    }
    // Only a fully read set gets here; a failure above leaves any earlier set of this high byte in
    // place.
    font->sets[set->highByte] = std::move(set);
    // The set just replaced may have held the default glyph: look it up
    // afresh rather than keep a pointer into freed memory.
    font->defaultGlyph = nullptr;
    // With the pointer cleared, glyph yields null when the default code has no glyph yet.
    // Repeating this after each set lets the default arrive in a later one.
    font->defaultGlyph = font->glyph(font->defaultCode);
    return true;
}

QVB_Font* QVB_Container::fontById(uint8_t id) const {
    for (const auto& f : fonts)
        if (f->id == id) return f.get();
    return nullptr;
}

// The weight is ignored when fixedPitch is set. As the list is newest first, the last matching
// record of a file wins.
QVB_Font* QVB_Container::findFont(bool fixedPitch, int32_t weight) const {
    for (const auto& f : fonts) {
        if (fixedPitch ? f->fixedPitch != 0 : f->weight == weight) return f.get();
    }
    return nullptr;
}

// --- writer ---

void QvbWriter::addFont(const Record& r) {
    if (r.bitsPerPixel != 1 && r.bitsPerPixel != 8) TooLarge("QVB pictures are 1 or 8 bits deep");
    // 31 units leave room for a terminating zero in the 32-unit field; the zeroed array below
    // supplies it.
    if (r.name.size() > 31) TooLarge("QVB face name longer than 31 units");
    uint8_t c[kQvbFontChunkSize] = {};
    PutLe32(c, kQvbFontChunkSize);
    c[4] = kQvbChunkFont;
    c[5] = r.id;
    PutLe32(c + 6, 80);
    c[10] = r.height;
    c[11] = r.fixedPitch ? 1 : 0;
    PutLe16(c + 12, r.weight);
    c[15] = 1;
    PutLe32(c + 16, r.defaultCode);
    c[20] = r.ascent;
    c[21] = r.bitsPerPixel;
    for (size_t i = 0; i < r.name.size(); ++i) PutLe16(c + 22 + 2 * i, uint16_t(r.name[i]));
    chunks_.insert(chunks_.end(), c, c + kQvbFontChunkSize);
    ++count_;
    bitsPerPixel_.push_back({r.id, r.bitsPerPixel});
}

// All checks run on local buffers before chunks_ is touched, so a refused set leaves the writer as
// it was.
void QvbWriter::addSet(uint8_t fontId, uint32_t firstCode,
                       const std::vector<std::unique_ptr<Glyph>>& slots) {
    // No early exit: the last record with this id decides, matching the one fontById finds on
    // reading. 0 means none was found.
    uint8_t depth = 0;
    for (const auto& [id, bpp] : bitsPerPixel_)
        if (id == fontId) depth = bpp;
    if (!depth) TooLarge("QVB glyph set for a font record not written before");
    if (slots.size() > 255) TooLarge("QVB glyph set of more than 255 slots");
    // From 0xF0, 16 slots end at 0xFF and pass; a 17th would reach 0x100 and is refused.
    if (!slots.empty() && ((firstCode + slots.size() - 1) >> 8) != (firstCode >> 8))
        TooLarge("QVB glyph set crosses its high byte");
    std::vector<uint8_t> data;
    std::vector<uint16_t> offsets;
    for (const auto& g : slots) {
        if (!g) {
            offsets.push_back(kQvbNoGlyph);
            continue;
        }
        if (g->left < -128 || g->left > 127 || g->top < -128 || g->top > 127 || g->advance < 0 ||
            g->advance > 255 || g->width < 0 || g->width > 255 || g->height < 0 || g->height > 255)
            TooLarge("QVB glyph metrics out of range");
        const uint64_t pixels = uint64_t(g->width) * uint64_t(g->height);
        const uint64_t bytes = depth == 1 ? (pixels + 7) / 8 : pixels;
        if (g->picture.size() != bytes) TooLarge("QVB glyph picture of the wrong size");
        // Only a record's start must fit the 16-bit offset, with 0xFFFF kept for empty slots; its
        // picture may run beyond that.
        if (data.size() >= kQvbNoGlyph) TooLarge("QVB glyph set data area too large");
        offsets.push_back(uint16_t(data.size()));
        data.push_back(uint8_t(int8_t(g->left)));
        data.push_back(uint8_t(int8_t(g->top)));
        data.push_back(uint8_t(g->advance));
        data.push_back(uint8_t(g->height));
        data.push_back(uint8_t(g->width));
        data.insert(data.end(), g->picture.begin(), g->picture.end());
    }
    const uint64_t size = kQvbSetHeaderSize + 2 * offsets.size() + data.size();
    if (size > 0x7FFFFFFF) TooLarge("QVB glyph set too large");
    const size_t at = chunks_.size();
    chunks_.resize(at + kQvbSetHeaderSize);
    // Valid only until the appends below, which may move the storage; the fixed fields are
    // therefore written first.
    uint8_t* c = chunks_.data() + at;
    PutLe32(c, uint32_t(size));
    c[4] = kQvbChunkSet;
    c[5] = fontId;
    c[6] = uint8_t(firstCode >> 8);
    PutLe32(c + 7, firstCode);
    c[11] = uint8_t(offsets.size());
    for (uint16_t o : offsets) Processor::Bytes::AppendLe16(chunks_, o);
    chunks_.insert(chunks_.end(), data.begin(), data.end());
    ++count_;
}

std::vector<uint8_t> QvbWriter::finish() const {
    const uint64_t fileSize = uint64_t(kQvbHeaderSize) + chunks_.size();
    if (fileSize > 0xFFFFFFFFu) TooLarge("QVB file larger than 4 GiB");
    QVB_Container fresh;
    std::vector<uint8_t> out(size_t(fileSize), 0);
    std::memcpy(out.data(), fresh.header.data(), kQvbHeaderSize);
    PutLe32(out.data() + 16, uint32_t(fileSize));
    PutLe32(out.data() + 140, count_);
    PutLe32(out.data() + 144, uint32_t(chunks_.size()));
    // An empty vector may return a null pointer, which memcpy must not get even for zero bytes.
    if (!chunks_.empty()) std::memcpy(out.data() + kQvbHeaderSize, chunks_.data(), chunks_.size());
    return out;
}

// Pixel n goes to bit n mod 8 of byte n / 8, so pixel 10 is bit 2 of byte 1. Unused bits of the
// last byte stay zero.
std::vector<uint8_t> QvbPackBits(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out((pixels.size() + 7) / 8, 0);
    for (size_t n = 0; n < pixels.size(); ++n)
        if (pixels[n]) out[n / 8] |= uint8_t(1u << (n & 7));
    return out;
}
