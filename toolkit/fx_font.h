// Toolkit fonts: a description (face, size in tenths of a point, weight,
// slant, encoding, set width, hints) bound, once created, to a font of the
// graphics layer's registry, which holds the glyphs and measures the text.
// FXFont is the abstract font, FXFontDevice the one implementation. Also the
// text form of a description ('[face] size weight slant encoding setwidth
// hints') and the shortening of a text to a width with an ellipsis.
#pragma once

#include <cstdint>

#include "toolkit/fx_id.h"
#include "toolkit/fx_string.h"

class GrFont;

struct FXFontSpec {
    static constexpr int32_t kFaceUnits = 48;
    char16_t face[kFaceUnits] = {};
    int32_t size = 0;
    int32_t weight = 0;
    int32_t slant = 0;
    int32_t encoding = 0;
    int32_t setwidth = 0;
    uint32_t hints = 0;

    // The face cut to 48 units.
    void setFace(const FXString& text);
    FXString faceText() const;
    bool empty() const;
    friend bool operator==(const FXFontSpec&, const FXFontSpec&) = default;
};

// Flag of a description that is derived (default-valued).
constexpr uint32_t kFontDescDerived = 0x2000;

class FXFont : public FXId {
    FXDECLARE(FXFont)
public:
    explicit FXFont(FXApp* app) : FXId(app) {}

    virtual FXString getName() const = 0;
    virtual int32_t getSize() const = 0;
    virtual int32_t getWeight() const = 0;
    virtual int32_t getSlant() const = 0;
    virtual int32_t getEncoding() const = 0;
    virtual int32_t getSetWidth() const = 0;
    virtual uint32_t getHints() const = 0;
    virtual void getFontDesc(FXFontSpec& out) const = 0;
    virtual void setFontDesc(const FXFontSpec& desc) = 0;
    virtual bool isFontMono() const = 0;
    virtual bool hasChar(int32_t ch) const = 0;
    virtual int32_t getMinChar() const = 0;
    virtual int32_t getMaxChar() const = 0;
    virtual int32_t leftBearing(int32_t ch) const = 0;
    virtual int32_t rightBearing(int32_t ch) const = 0;
    virtual int32_t getFontWidth() const = 0;
    virtual int32_t getFontHeight() const = 0;
    virtual int32_t getFontAscent() const = 0;
    virtual int32_t getFontDescent() const = 0;
    virtual int32_t getFontLeading() const = 0;
    virtual int32_t getFontSpacing() const = 0;
    virtual int32_t getTextWidth(const char16_t* text, int32_t length) const = 0;
    virtual int32_t getTextHeight(const char16_t* text, int32_t length) const = 0;

    static int32_t getStringWidth(const FXFont* font, const FXString& text);
    // The text cut to `width` pixels (kept units plus "..." when asked);
    // width becomes the width of the result. At least one unit is kept.
    static FXString fitText(const FXFont* font, const FXString& text, int32_t& width, bool ellipsis,
                            bool& truncated);

protected:
    FXFont() = default;
};

class FXFontDevice : public FXFont {
    FXDECLARE(FXFontDevice)
public:
    FXFontDevice(FXApp* app, const FXFontSpec& desc);
    FXFontDevice(FXApp* app, const FXString& face, int32_t points, int32_t weight, int32_t slant,
                 int32_t encoding, int32_t setwidth, uint32_t hints);
    FXFontDevice(FXApp* app, const FXString& face);
    ~FXFontDevice() override;

    static FXFontDevice* newFromDesc(FXApp* app, const FXFontSpec& desc) {
        return new FXFontDevice(app, desc);
    }
    static FXFontDevice* newFromValues(FXApp* app, const FXString& face, int32_t points,
                                       int32_t weight, int32_t slant, int32_t encoding,
                                       int32_t setwidth, uint32_t hints) {
        return new FXFontDevice(app, face, points, weight, slant, encoding, setwidth, hints);
    }
    static FXFontDevice* newFromFace(FXApp* app, const FXString& face) {
        return new FXFontDevice(app, face);
    }

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    void destroy() override;

    FXString getName() const override { return face_; }
    int32_t getSize() const override { return size_; }
    int32_t getWeight() const override { return weight_; }
    int32_t getSlant() const override { return slant_; }
    int32_t getEncoding() const override { return encoding_; }
    int32_t getSetWidth() const override { return setwidth_; }
    uint32_t getHints() const override { return hints_; }
    void getFontDesc(FXFontSpec& out) const override;
    void setFontDesc(const FXFontSpec& desc) override;
    bool isFontMono() const override;
    bool hasChar(int32_t ch) const override;
    int32_t getMinChar() const override;
    int32_t getMaxChar() const override;
    int32_t leftBearing(int32_t ch) const override;
    int32_t rightBearing(int32_t ch) const override;
    int32_t getFontWidth() const override;
    int32_t getFontHeight() const override;
    int32_t getFontAscent() const override;
    int32_t getFontDescent() const override;
    int32_t getFontLeading() const override;
    int32_t getFontSpacing() const override;
    int32_t getTextWidth(const char16_t* text, int32_t length) const override;
    int32_t getTextHeight(const char16_t* text, int32_t length) const override;

    GrFont* grFont() const { return static_cast<GrFont*>(getBackEnd()); }

private:
    FXFontDevice() = default;
    // The application that keeps this font, made by one of its streams.
    FXApp* loadedFor_ = nullptr;
    FXString face_;
    int32_t size_ = 0;
    int32_t weight_ = 0;
    int32_t slant_ = 0;
    int32_t encoding_ = 0;
    int32_t setwidth_ = 0;
    uint32_t hints_ = 0;
};

bool fontDescFromText(FXFontSpec& out, const FXString& text);
void fontDescToText(FXString& out, const FXFontSpec& desc);
