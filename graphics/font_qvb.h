// The bitmap fonts: every GrFontQVB draws from one record of the shared
// container filled from "qorvcode.qvb" (read once, while any QVB font is
// alive). Without a record of id 1 a font stays unusable: it draws nothing
// and measures one pixel per character. A code the record has no glyph of
// is drawn from the font's fallback when it has one and the fallback has
// the glyph (the bitmap faces cover Latin-1 only), else as the record's
// default glyph.
#pragma once

#include <functional>
#include <memory>

#include "graphics/font.h"
#include "graphics/qvb_file.h"

class GrFontQVBDevice : public GrFontBase {
public:
    explicit GrFontQVBDevice(const GrFontDesc& d);
    ~GrFontQVBDevice() override;
    GrFontQVBDevice(const GrFontQVBDevice&) = delete;
    GrFontQVBDevice& operator=(const GrFontQVBDevice&) = delete;

    const QVB_Font* fontRecord() const { return fontRecord_; }
    // How the fallback is made: once, when a code without glyph is first
    // asked for (most texts never need it). The font owns what it makes.
    void setFallback(std::function<GrFont*()> make);
    // The fallback made so far, else null.
    const GrFont* fallback() const { return fallback_.get(); }
    // The shared container while a QVB font is alive, else null.
    static const QVB_Container* container();

protected:
    bool glyphOf(uint32_t code, GrGlyph& out) const;
    bool kerningOf(int32_t[2], uint32_t, uint32_t) const { return false; }

private:
    const QVB_Font* fontRecord_ = nullptr;
    mutable std::function<GrFont*()> makeFallback_;
    mutable std::unique_ptr<GrFont> fallback_;
};

class GrFontQVB : public GrFontSubclass<GrFontQVBDevice> {
public:
    using GrFontSubclass<GrFontQVBDevice>::GrFontSubclass;
    static GrFont* make(const GrFontDesc& d) { return new GrFontQVB(d); }
};

namespace GrFontQVBFile {
// Fills a container from the bytes of a QVB file. The file size of the
// header must lie between the header's size and the bytes given; false
// otherwise or when the container refuses the file.
bool load(QVB_Container& c, const std::vector<uint8_t>& file);
}  // namespace GrFontQVBFile
