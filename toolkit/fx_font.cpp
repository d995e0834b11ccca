/*
 * Keeps a font as plain description values until create() builds a GrFont from them; the back-end
 * pointer set there is what the width, height and ascent queries read. Before create(), and after
 * detach() or destroy(), those queries fall back to fixed values, so real measuring needs a
 * created font. A description can come from a constructor, a stream or setFontDesc(), and may
 * change only while no back end exists. The text conversions at the end write and read the same
 * seven fields in the same order.
 */
#include "toolkit/fx_font.h"

#include <algorithm>
#include <cstring>

#include "graphics/font.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_visual.h"

FXIMPLEMENT_ABSTRACT(FXFont, FXId, nullptr, 0)
// Made by name when a stream loads a font.
FXIMPLEMENT(FXFontDevice, FXFont, nullptr, 0)

void FXFontSpec::setFace(const FXString& text) {
    // Clearing the whole array matters because descriptions are compared unit by unit, so
    // leftovers of a longer face would make equal faces differ. A face of 48 units or more fills
    // the array and leaves no terminating zero.
    std::memset(face, 0, sizeof face);
    const int32_t n = text.length() < kFaceUnits ? text.length() : kFaceUnits;
    for (int32_t i = 0; i < n; ++i) face[i] = text.charAt(i);
}

FXString FXFontSpec::faceText() const {
    int32_t n = 0;
    while (n < kFaceUnits && face[n] != 0) ++n;
    return FXString::fromUtf16(face, n);
}

bool FXFontSpec::empty() const {
    return *this == FXFontSpec{};
}

int32_t FXFont::getStringWidth(const FXFont* font, const FXString& text) {
    return font->getTextWidth(text.text(), text.length());
}

// Finds the longest prefix narrower than the limit by binary search, which relies on prefix widths
// not shrinking as units are added. With 8 units of 10 pixels, dots of 30 and a width of 60, the
// limit is 30; mid goes 5, 3, 2 and two units stay, giving 50 pixels. As one unit is kept
// regardless, the result can be wider than asked.
FXString FXFont::fitText(const FXFont* font, const FXString& text, int32_t& width, bool ellipsis,
                         bool& truncated) {
    const char16_t* units = text.text();
    const int32_t whole = font->getTextWidth(units, text.length());
    if (whole <= width) {
        width = whole;
        truncated = false;
        return text;
    }
    truncated = true;
    static const char16_t kDots[] = u"...";
    const int32_t dots = font->getTextWidth(kDots, 3);
    int32_t limit = width;
    if (ellipsis) limit -= dots;
    int32_t low = 1, high = text.length();
    int32_t kept = font->getTextWidth(units, 1);
    while (high > low) {
        // Rounding up makes low = mid advance when high is low + 1; rounding down would loop
        // forever there.
        const int32_t mid = (high + low + 1) / 2;
        const int32_t w = font->getTextWidth(units, mid);
        if (w < limit) {
            low = mid;
            kept = w;
        } else {
            high = mid - 1;
        }
    }
    // When the cut falls before a blank, blanks ending the kept part go too: "ab  cd" cut at 3
    // becomes "ab". The width must then be measured again.
    if (low < text.length() && units[low] == u' ') {
        while (low > 0 && units[low - 1] == u' ') --low;
        // A text of blanks keeps its first unit like any other.
        if (low == 0) low = 1;
        kept = font->getTextWidth(units, low);
    }
    FXString out = text.left(low);
    if (ellipsis) out.append(kDots);
    width = kept + (ellipsis ? dots : 0);
    return out;
}

FXFontDevice::FXFontDevice(FXApp* app, const FXFontSpec& d)
    : FXFont(app),
      face_(d.faceText()),
      size_(d.size),
      weight_(d.weight),
      slant_(d.slant),
      encoding_(d.encoding),
      setwidth_(d.setwidth),
      hints_(d.hints) {}

// Takes whole points and stores tenths, so 12 becomes 120. Bit 0x100 of the hints is dropped here,
// whereas the constructor taking a description keeps it.
FXFontDevice::FXFontDevice(FXApp* app, const FXString& face, int32_t points, int32_t weight,
                           int32_t slant, int32_t encoding, int32_t setwidth, uint32_t hints)
    : FXFont(app),
      face_(face),
      size_(points * 10),
      weight_(weight),
      slant_(slant),
      encoding_(encoding),
      setwidth_(setwidth),
      hints_(hints & ~0x100u) {}

FXFontDevice::FXFontDevice(FXApp* app, const FXString& face) : FXFont(app), face_(face) {}

FXFontDevice::~FXFontDevice() {
    destroy();
    // A loaded font lives no longer than its application, which may now
    // forget it.
    if (loadedFor_ && loadedFor_->core()) {
        auto& loaded = loadedFor_->core()->loadedFonts;
        // The list holds bare pointers, so this font must leave it before its memory goes.
        loaded.erase(std::remove(loaded.begin(), loaded.end(), this), loaded.end());
    }
}

void FXFontDevice::save(FXStream& stream) const {
    FXId::save(stream);
    FXString::save(stream, face_);
    stream.saveInt32(size_).saveInt32(weight_).saveInt32(slant_).saveInt32(encoding_).saveInt32(
        setwidth_);
    stream.saveUInt32(hints_);
}

// Reads the fields in exactly the order save() writes them. Only the description is restored;
// create() must still run before the font can measure.
void FXFontDevice::load(FXStream& stream) {
    FXId::load(stream);
    FXString::load(stream, face_);
    stream.loadInt32(size_).loadInt32(weight_).loadInt32(slant_).loadInt32(encoding_).loadInt32(
        setwidth_);
    stream.loadUInt32(hints_);
    // A font cut short before its application was read still belongs to
    // the application the stream loads for.
    FXApp* app = getApp();
    if (!app) app = dynamic_cast<FXApp*>(const_cast<FXObject*>(stream.container()));
    // A loadedFor_ already set keeps a second load from listing the font twice. The destructor
    // uses the same pointer to find the list again.
    if (!loadedFor_ && app && app->core()) {
        loadedFor_ = app;
        app->core()->loadedFonts.push_back(this);
    }
}

// Does nothing when already created. Only face, size, weight and bit 0 of the hints reach GrFont;
// slant, encoding and set width are merely stored. Without an application or visual, the font is
// made as for a shallow display.
void FXFontDevice::create() {
    if (isCreated()) return;
    FXApp* app = getApp();
    const FXVisual* visual = app ? app->getDefaultVisual() : nullptr;
    const bool deep = visual && visual->getDepth() > 4;
    FXCharBuffer narrow(face_);
    GrFont* font = GrFont::create(narrow.c_str(), size_, (hints_ & 1) != 0, weight_, deep, true);
    if (!font) fxfatalerror("%s::create: unable to create font.\n", getClassName());
    setBackEnd(font);
}

void FXFontDevice::detach() {
    // Lets go of the GrFont without deleting it, unlike destroy().
    setBackEnd(nullptr);
}

void FXFontDevice::destroy() {
    // Deleting null is harmless, so this may run on a font never created or already destroyed, as
    // the destructor does.
    delete grFont();
    setBackEnd(nullptr);
}

void FXFontDevice::getFontDesc(FXFontSpec& out) const {
    out = FXFontSpec{};
    // A face longer than 48 units is cut here, although the font itself keeps the full name.
    out.setFace(face_);
    out.size = size_;
    out.weight = weight_;
    out.slant = slant_;
    out.encoding = encoding_;
    out.setwidth = setwidth_;
    out.hints = hints_;
}

void FXFontDevice::setFontDesc(const FXFontSpec& d) {
    // The GrFont was built from the old values, so changing them now would leave description and
    // measurements disagreeing.
    if (isCreated())
        fxfatalerror("%s::setFontDesc: trying to change font after creation.\n", getClassName());
    face_ = d.faceText();
    size_ = d.size;
    weight_ = d.weight;
    slant_ = d.slant;
    encoding_ = d.encoding;
    setwidth_ = d.setwidth;
    hints_ = d.hints;
}

// The methods using this have no return statement, so they depend on fxfatalerror not returning.
#define FX_NOT_OFFERED(name) fxfatalerror("FXFontDevice::" #name " called!\n")

bool FXFontDevice::isFontMono() const {
    FX_NOT_OFFERED(isFontMono);
}
bool FXFontDevice::hasChar(int32_t) const {
    FX_NOT_OFFERED(hasChar);
}
int32_t FXFontDevice::getMinChar() const {
    FX_NOT_OFFERED(getMinChar);
}
int32_t FXFontDevice::getMaxChar() const {
    FX_NOT_OFFERED(getMaxChar);
}
int32_t FXFontDevice::leftBearing(int32_t) const {
    FX_NOT_OFFERED(leftBearing);
}
int32_t FXFontDevice::rightBearing(int32_t) const {
    FX_NOT_OFFERED(rightBearing);
}
int32_t FXFontDevice::getFontWidth() const {
    FX_NOT_OFFERED(getFontWidth);
}
int32_t FXFontDevice::getFontDescent() const {
    FX_NOT_OFFERED(getFontDescent);
}
int32_t FXFontDevice::getFontLeading() const {
    FX_NOT_OFFERED(getFontLeading);
}
int32_t FXFontDevice::getFontSpacing() const {
    FX_NOT_OFFERED(getFontSpacing);
}
int32_t FXFontDevice::getTextHeight(const char16_t*, int32_t) const {
    FX_NOT_OFFERED(getTextHeight);
}

int32_t FXFontDevice::getFontHeight() const {
    return grFont() ? grFont()->height() : 1;
}

int32_t FXFontDevice::getFontAscent() const {
    return grFont() ? grFont()->ascent() : 1;
}

int32_t FXFontDevice::getTextWidth(const char16_t* text, int32_t length) const {
    // A font not yet created measures 0, so fitText() then returns the text uncut for any width of
    // 0 or more.
    if (!grFont() || !text || length <= 0) return 0;
    return grFont()->textWidth16(reinterpret_cast<const uint16_t*>(text), uint32_t(length));
}

// Splits the text at blanks, except inside brackets, where blanks and nested brackets belong to
// the face: "[A [x]] 120" gives face "A [x]" and size 120. Missing fields stay 0, text after the
// seventh field is ignored, and success means only that the face is not empty.
bool fontDescFromText(FXFontSpec& out, const FXString& text) {
    out = FXFontSpec{};
    int32_t fields = 0;
    int32_t depth = 0;
    bool inside = false;
    FXString token;
    // The count of fields stored so far picks the destination, so two blanks in a row outside
    // brackets use up a field.
    auto store = [&] {
        if (fields == 0) {
            out.setFace(token);
        } else {
            const int32_t v = FXString::toInt(token, 10);
            switch (fields) {
                case 1:
                    out.size = v;
                    break;
                case 2:
                    out.weight = v;
                    break;
                case 3:
                    out.slant = v;
                    break;
                case 4:
                    out.encoding = v;
                    break;
                case 5:
                    out.setwidth = v;
                    break;
                default:
                    out.hints = uint32_t(v);
                    break;
            }
        }
        token = FXString();
        ++fields;
    };
    const int32_t n = text.length();
    for (int32_t i = 0; i < n && fields < 7; ++i) {
        const char16_t c = text.charAt(i);
        if (c == u'[') {
            if (inside) token.appendUnit(c);
            ++depth;
            inside = true;
        } else if (c == u']') {
            --depth;
            if (depth > 0) {
                token.appendUnit(c);
            } else {
                out.setFace(token);
                token = FXString();
                ++fields;
                inside = false;
                // Otherwise that blank would store an empty token as the size and shift every
                // later number by one field.
                ++i;  // the unit after the bracket (the blank) is skipped
            }
        } else if (c == u' ') {
            if (inside)
                token.appendUnit(c);
            else
                store();
        } else {
            token.appendUnit(c);
        }
    }
    // The last field has no blank after it, so it is stored here.
    if (!token.empty() && fields < 7) store();
    return out.face[0] != 0;
}

// Brackets keep a face with blanks in one piece. Face Sans, size 120 and weight 400, with the rest
// 0, give "[Sans] 120 400 0 0 0 0"; the order must match the cases in fontDescFromText().
void fontDescToText(FXString& out, const FXFontSpec& d) {
    out = FXString(u"[");
    out.appendString(d.faceText());
    out.appendUnit(u']');
    const int32_t numbers[] = {d.size, d.weight, d.slant, d.encoding, d.setwidth};
    for (int32_t v : numbers) {
        out.appendUnit(u' ');
        out.appendString(FXString::fromInt(v));
    }
    out.appendUnit(u' ');
    out.appendString(FXString::fromUnsigned(d.hints));
}
