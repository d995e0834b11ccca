/*
 * Serves glyphs from bitmap font records in one container that all these fonts share. The first
 * live font fills it and the last one destroys it, so record and glyph pointers are valid only in
 * between. Each font picks its record once, in the constructor; lookups then try that record, the
 * fallback font and finally substitutes from the record.
 */
#include "graphics/font_qvb.h"

#include <cstdio>
#include <memory>

#include "graphics/font_files.h"
#include "graphics/font_space.h"
#include "processor/byte_order.h"

namespace {

std::unique_ptr<QVB_Container> g_container;
uint32_t g_alive = 0;

}  // namespace

bool GrFontQVBFile::load(QVB_Container& c, const std::vector<uint8_t>& file) {
    if (file.size() < kQvbHeaderSize) return false;
    // The size the header claims is untrusted: below the header it would
    // underflow the rest's length, above the file it would read past it.
    const uint32_t claimed = Processor::Bytes::GetLe32(file.data() + 16);
    if (claimed < kQvbHeaderSize || claimed > file.size()) return false;
    // Only the claimed length is passed on: with 1000 claimed in a file of 1200 bytes, the last
    // 200 are ignored.
    return c.load(file.data(), claimed);
}

const QVB_Container* GrFontQVBDevice::container() {
    return g_container.get();
}

GrFontQVBDevice::GrFontQVBDevice(const GrFontDesc& d) : GrFontBase(d) {
    // A failed read or load is not repeated for later fonts while any font is alive; they share
    // whatever the container holds.
    if (++g_alive == 1) {
        g_container = std::make_unique<QVB_Container>();
        std::vector<uint8_t> file;
        if (!GrFontFiles::read("qorvcode.qvb", GrFontFiles::Where::ArchiveOnly, file))
            std::fprintf(stderr, "DARARURA: Warning! Font file \"%s\" not found\r\n",
                         "qorvcode.qvb");
        else if (!GrFontQVBFile::load(*g_container, file))
            std::fprintf(stderr, "DARARURA: Warning! Font file \"%s\" is damaged\r\n",
                         "qorvcode.qvb");
    }
    // Whatever loaded before a fault serves, as long as record 1 is there.
    const QVB_Font* standard = g_container->fontById(1);
    // fontRecord_ stays null here, which glyphOf checks before using it.
    if (!standard) return;
    const QVB_Font* chosen = g_container->findFont((d.flags & kGrFontFixedPitch) != 0, d.weight);
    fontRecord_ = chosen ? chosen : standard;
    height_ = fontRecord_->height;
    // The weight and metrics become those of the record found, which may differ from the request.
    weight_ = fontRecord_->weight;
    ascent_ = fontRecord_->ascent;
    usable_ = true;
}

GrFontQVBDevice::~GrFontQVBDevice() {
    if (--g_alive == 0) g_container.reset();
}

void GrFontQVBDevice::setFallback(std::function<GrFont*()> make) {
    fallback_.reset();
    makeFallback_ = std::move(make);
}

// Unlike the FreeType font, this one asks the fallback for a missing space separator before using
// its own plain space.
bool GrFontQVBDevice::glyphOf(uint32_t code, GrGlyph& out) const {
    if (!fontRecord_) return false;
    const QVB_Glyph* g = fontRecord_->ownGlyph(code);
    if (!g) {
        if (makeFallback_) {
            fallback_.reset(makeFallback_());
            // Cleared even when nothing was made, so the attempt happens once.
            makeFallback_ = nullptr;
        }
        if (fallback_ && fallback_->getGlyph(code, out)) return true;
        if (GrIsSpaceSeparator(code)) g = fontRecord_->ownGlyph(0x20);
        if (!g) g = fontRecord_->defaultGlyph;
    }
    if (!g) return false;
    // The pitch of 0 tells the 1-bit drawing code that rows follow each other without padding.
    out = {g->top, g->left, g->advance, g->width, g->height, 0, fontRecord_->bitsPerPixel, g->bits};
    return true;
}
