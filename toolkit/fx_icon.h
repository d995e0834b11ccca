// Icons: pictures with a one-bit shape mask (where the picture is drawn)
// and a one-bit dark-pixel mask (for the sunken look), optionally holding
// three states stacked vertically (normal, shaded, sunken). FXPNGIcon fills
// the picture from PNG data and guesses its transparent colour.
#pragma once

#include <memory>

#include "toolkit/fx_image.h"

class GrBitmap;

constexpr uint32_t ICON_KEEP_TRANSPARENT = 0x20;
constexpr uint32_t ICON_GUESS_TRANSPARENT = 0x100;
constexpr uint32_t ICON_THREE_STATES = 0x200;
constexpr uint32_t ICON_EXTERNAL_BACK_END = 0x400;

class FXIcon : public FXImage {
    FXDECLARE(FXIcon)
public:
    FXIcon(FXApp* app, const uint8_t* pixels, FXColor transparent, uint32_t options, int32_t width,
           int32_t height);
    ~FXIcon() override;

    void create() override;
    void detach() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    void render() override;
    // Replaces the back end by a picture of the graphics layer (null: no
    // change); the icon then draws from it.
    virtual void attachBackEnd(GrImage* image);

    int32_t getStateHeight() const;
    FXColor getTransparentColor() const { return transparent_; }
    void setTransparentColor(FXColor c) { transparent_ = c; }
    // From the corners: the one most of the others equal (the earliest on a
    // tie); 0xFFC0C0C0 without pixels.
    FXColor guessTransparentColor() const;
    const GrBitmap* shapeMask() const { return shape_.get(); }
    const GrBitmap* darkMask() const { return dark_.get(); }

protected:
    FXIcon();
    FXColor transparent_ = 0;

private:
    void makeMasks();
    std::unique_ptr<GrBitmap> shape_;
    std::unique_ptr<GrBitmap> dark_;
};

class FXPNGIcon : public FXIcon {
    FXDECLARE(FXPNGIcon)
public:
    FXPNGIcon(FXApp* app, const uint8_t* data, size_t size, FXColor transparent = 0,
              uint32_t options = 0, int32_t width = 1, int32_t height = 1);
    // Reads a picture; false (the icon unchanged) on damaged data.
    bool loadPng(const uint8_t* data, size_t size);
    bool savePng(std::vector<uint8_t>& out);
    void savePixels(FXStream& stream) const override;
    void loadPixels(FXStream& stream) override;
    const std::string& lastError() const { return error_; }

private:
    FXPNGIcon() = default;
    void afterLoad();
    mutable std::string error_;
};
