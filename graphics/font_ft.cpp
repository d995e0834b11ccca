/*
 * Renders glyphs through one FreeType library shared by every live font and counted by the
 * constructor and destructor. The constructor loads the face from memory, sets its pixel size and
 * marks the font usable last, so any failed step leaves it unusable. Glyph lookups go through a
 * page cache, then the face, then a fallback font made on first need. Glyphs rendered here stay
 * cached until the font is destroyed, so the bits handed out point into this font or its fallback.
 * Kerning answers are kept in a separate small table.
 */
#include "graphics/font_ft.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstdio>
#include <cstring>

#include "graphics/font_files.h"
#include "graphics/font_space.h"

namespace {

// Null while no font is alive, and also when FreeType failed to start; a failed start is tried
// again only after the count has gone back to zero.
FT_Library g_library = nullptr;
uint32_t g_alive = 0;

}  // namespace

uint32_t GrFontFTDevice::alive() {
    return g_alive;
}
bool GrFontFTDevice::libraryRunning() {
    return g_library != nullptr;
}

GrFontFTDevice::GrFontFTDevice(const GrFontDesc& d) : GrFontBase(d) {
    // The count goes up even if this font ends up unusable, because the destructor lowers it
    // unconditionally.
    if (++g_alive == 1 && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
    if (!g_library || !loadFace(d)) return;
    // A size of 120 gives 120 * 96 / 1000 = 11.52, rounded to 12 pixels; the width of 0 means the
    // same as the height.
    if (FT_Set_Pixel_Sizes(face_, 0, FT_UInt(FT_MulDiv(d.size, 96, 1000))) != 0) return;
    // FreeType metrics are in 64ths of a pixel; adding 32 before the shift rounds to nearest, so
    // 1000 (15.6 pixels) becomes 16.
    height_ = int32_t((face_->size->metrics.height + 32) >> 6);
    ascent_ = int32_t((face_->size->metrics.ascender + 32) >> 6);
    kerningOn_ = (d.flags & kGrFontKerning) != 0 && FT_HAS_KERNING(face_);
    usable_ = true;
}

GrFontFTDevice::~GrFontFTDevice() {
    // A FreeType fallback goes while the library still runs.
    fallback_.reset();
    for (auto& page : glyphCache_) {
        if (!page) continue;
        for (auto& c : *page)
            if (c && c->glyph) FT_Done_Glyph(c->glyph);
    }
    // The face reads from fontData_ until it is closed; the member vectors are released only after
    // this body has run.
    if (face_) FT_Done_Face(face_);
    if (--g_alive == 0 && g_library) {
        FT_Done_FreeType(g_library);
        g_library = nullptr;
    }
}

void GrFontFTDevice::setFallback(std::function<GrFont*()> make) {
    // Glyphs obtained from the old fallback may point into its storage, so they must not be used
    // after this.
    fallback_.reset();
    makeFallback_ = std::move(make);
}

// A missing metrics file only costs a warning, but one that is found and cannot be attached fails
// the load. The face then stays open for the destructor to close.
bool GrFontFTDevice::loadFace(const GrFontDesc& d) {
    using GrFontFiles::Where;
    const char* file = d.file.c_str();
    if (!GrFontFiles::read(file, Where::ProgramFolderThenArchive, fontData_)) {
        std::fprintf(stderr, "DARARURA: Warning! Font file \"%s\" not found\r\n", file);
        return false;
    }
    FT_Error e =
        FT_New_Memory_Face(g_library, fontData_.data(), FT_Long(fontData_.size()), 0, &face_);
    if (e != 0) {
        face_ = nullptr;
        std::fprintf(stderr, "DARARURA: Failed to load FreeType font \"%s\" code:%d\r\n", file, e);
        return false;
    }
    if (d.metrics.empty()) return true;
    const char* metrics = d.metrics.c_str();
    if (!GrFontFiles::read(metrics, Where::ProgramFolderThenArchive, metricsData_)) {
        std::fprintf(stderr, "DARARURA: Warning! metrics file \"%s\" is not found\r\n", metrics);
        return true;
    }
    FT_Open_Args args{};
    args.flags = FT_OPEN_MEMORY;
    args.memory_base = metricsData_.data();
    args.memory_size = FT_Long(metricsData_.size());
    e = FT_Attach_Stream(face_, &args);
    if (e != 0) {
        std::fprintf(stderr, "DARARURA: Failed to attach metrics font \"%s\" code:%d\r\n", metrics,
                     e);
        return false;
    }
    return true;
}

bool GrFontFTDevice::glyphOf(uint32_t code, GrGlyph& out) {
    // Sixteen bits split into page and slot: 0x20AC is slot 0xAC of page 0x20.
    code &= 0xFFFF;
    std::unique_ptr<Page>& page = glyphCache_[code >> 8];
    if (page) {
        if (const Cached* c = (*page)[code & 0xFF].get()) {
            out = c->g;
            return true;
        }
    }
    // A code the face does not map would load the face's stand-in glyph
    // (".notdef"): it has no glyph of its own, so it neither draws nor moves.
    FT_UInt index = FT_Get_Char_Index(face_, code);
    if (index == 0 && !GrIsSpaceSeparator(code)) {
        // A code of another script is drawn by the fallback's face.
        if (makeFallback_) {
            // The maker is dropped after one call even if it returned null, so a failed fallback
            // is not attempted for every further code.
            fallback_.reset(makeFallback_());
            makeFallback_ = nullptr;
        }
        if (fallback_ && fallback_->getGlyph(code, out)) return true;
    }
    if (index == 0 && GrIsSpaceSeparator(code)) index = FT_Get_Char_Index(face_, 0x20);
    if (index == 0) return false;
    FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_CROP_BITMAP;
    if (!antiAliased_) flags |= FT_LOAD_MONOCHROME;
    if (FT_Load_Glyph(face_, index, flags) != 0) return false;
    const FT_GlyphSlot slot = face_->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // Everything below treats a bitmap that is not monochrome as 8-bit coverage, so other modes
    // are turned away here.
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    auto c = std::make_unique<Cached>();
    // The slot is overwritten by the next load, so the cache needs its own copy. FT_LOAD_RENDER
    // has made it a bitmap, which the cast below relies on.
    if (FT_Get_Glyph(slot, &c->glyph) != 0) return false;
    const FT_Bitmap& b = reinterpret_cast<FT_BitmapGlyph>(c->glyph)->bitmap;
    const bool mono = b.pixel_mode == FT_PIXEL_MODE_MONO;
    c->g = {slot->bitmap_top, slot->bitmap_left, int32_t((slot->advance.x + 32) >> 6),
            int32_t(b.width), int32_t(b.rows),   b.pitch,
            mono ? 1 : 8,     b.buffer};
    // Text reads coverage rows of exactly width bytes, and monochrome rows
    // top to bottom: rows padded to a wider pitch (or stored bottom-up) are
    // repacked here, once, so that they do not come out sheared.
    const int32_t rowBytes = mono ? int32_t((b.width + 7) / 8) : int32_t(b.width);
    // Monochrome rows may keep their padding because their pitch is passed on to the drawing code,
    // while coverage is drawn by width alone: 5 pixels in rows of 8 bytes must be packed to 5.
    const bool repack = mono ? b.pitch < 0 : b.pitch != rowBytes;
    if (repack && b.rows > 0 && b.width > 0) {
        const int32_t stride = b.pitch < 0 ? -b.pitch : b.pitch;
        c->packed.resize(size_t(rowBytes) * b.rows);
        for (uint32_t r = 0; r < b.rows; ++r) {
            // With a negative pitch the bottom row is stored first: of 10 rows, output row 0 comes
            // from stored row 9.
            const uint32_t from = b.pitch < 0 ? b.rows - 1 - r : r;
            std::memcpy(&c->packed[size_t(r) * rowBytes], b.buffer + size_t(from) * stride,
                        size_t(rowBytes));
        }
        c->g.bits = c->packed.data();
        c->g.pitch = rowBytes;
    }
    if (!page) page = std::make_unique<Page>();
    // Copied out before the entry is moved into the page. The move passes on only the pointer to
    // the entry, so the bits stay where they are.
    out = c->g;
    (*page)[code & 0xFF] = std::move(c);
    return true;
}

bool GrFontFTDevice::kerningOf(int32_t out[2], uint32_t code, uint32_t previousCode) const {
    if (!kerningOn_) return false;
    // Text asks for every pair it draws: the face's answer for a pair of
    // 16-bit codes is kept in a small table, looked up before the face.
    KernSlot* slot = nullptr;
    if (code <= 0xFFFF && previousCode <= 0xFFFF) {
        const uint32_t key = (previousCode << 16) | code;
        // The top kKernBits bits of the product pick one of 1024 slots; a pair landing on an
        // occupied slot replaces it. The stored key tells such pairs apart: 0x41 followed by 0x56
        // has the key 0x00410056.
        slot = &kernCache_[(key * 2654435761u) >> (32 - kKernBits)];
        if (slot->state != KernSlot::Empty && slot->key == key) {
            if (slot->state == KernSlot::None) return false;
            out[0] = slot->dx;
            out[1] = slot->dy;
            return true;
        }
        slot->key = key;
        // Set before the face is asked, so that an error below is remembered as no kerning.
        slot->state = KernSlot::None;
    }
    const FT_UInt left = FT_Get_Char_Index(face_, previousCode);
    const FT_UInt right = FT_Get_Char_Index(face_, code);
    FT_Vector k{};
    if (FT_Get_Kerning(face_, left, right, FT_KERNING_DEFAULT, &k) != 0) return false;
    out[0] = int32_t((k.x + 32) >> 6);
    out[1] = int32_t((k.y + 32) >> 6);
    if (slot) {
        slot->dx = out[0];
        slot->dy = out[1];
        slot->state = KernSlot::Some;
    }
    return true;
}
