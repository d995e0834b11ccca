/*
 * Builds a one-bit shape mask and a one-bit dark mask beside an image's back end and fills them
 * from the same pixels. create() allocates the masks, then lets the base class make the back end,
 * and the base calls render(), which lands here and sets the bits. resize() makes masks and back
 * end anew but does not draw, so a render() has to follow. The PNG icon decodes its data, hands
 * the pixels to adopt() and settles the transparent colour in afterLoad().
 */
#include "toolkit/fx_icon.h"

#include <algorithm>

#include "graphics/image.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

FXIMPLEMENT(FXIcon, FXImage, nullptr, 0)
FXIMPLEMENT(FXPNGIcon, FXIcon, nullptr, 0)

FXIcon::FXIcon() = default;

FXIcon::FXIcon(FXApp* app, const uint8_t* pixels, FXColor transparent, uint32_t options,
               int32_t width, int32_t height)
    : FXImage(app, pixels, options, width, height), transparent_(transparent) {}

FXIcon::~FXIcon() {
    destroy();
}

void FXIcon::makeMasks() {
    shape_ = std::make_unique<GrBitmap>();
    dark_ = std::make_unique<GrBitmap>();
    shape_->init(width_, height_);
    dark_->init(width_, height_);
}

// Without an open display the call does nothing. The masks must exist before FXImage::create(), as
// that one calls render(), which is fatal for an icon with a back end and no masks.
void FXIcon::create() {
    if (backEnd() || !getApp() || !getApp()->isDisplayOpen()) return;
    FXDrawable::create();
    makeMasks();
    FXImage::create();
}

void FXIcon::detach() {
    FXImage::detach();
    // The graphics layer has gone: forget, do not free, what it held.
    (void)shape_.release();
    (void)dark_.release();
}

void FXIcon::destroy() {
    shape_.reset();
    dark_.reset();
    FXImage::destroy();
}

// Sizes below 1 become 1. The old pixel count and width are read before the fields change, since
// the row copy needs them.
void FXIcon::resize(int32_t width, int32_t height) {
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    const bool created = backEnd() != nullptr;
    if (created) destroy();
    const size_t old_count = pixelCount();
    const int32_t old_width = width_;
    width_ = width;
    height_ = height;
    if (!pixels_.empty() && pixelCount() != old_count) {
        // An owned buffer keeps what fits, row by row; a borrowed one is
        // replaced by a new buffer the icon owns.
        std::vector<uint8_t> out(pixelCount() * size_t(channels_), 0);
        if (options_ & IMAGE_OWNED) {
            const size_t ch = size_t(channels_);
            // Going from 4x3 to 2x5 keeps 3 rows of 2 pixels; the other 2 rows stay zero.
            const size_t rows = std::min<size_t>(size_t(height_), old_count / size_t(old_width));
            const size_t cols = std::min<size_t>(size_t(width_), size_t(old_width));
            for (size_t y = 0; y < rows; ++y)
                std::copy_n(pixels_.data() + y * size_t(old_width) * ch, cols * ch,
                            out.data() + y * size_t(width_) * ch);
        }
        pixels_ = std::move(out);
        options_ |= IMAGE_OWNED;
    }
    if (created) {
        makeMasks();
        auto* b = new GrImage;
        b->init(width_, height_, options_ & IMAGE_ALPHA ? kGrImageAlpha : 0);
        if (!b->pixels) {
            delete b;
            fxfatalerror("%s::resize: unable to resize image.\n", getClassName());
        }
        setBackEnd(b);
    }
}

void FXIcon::render() {
    if (!backEnd()) return;
    if (!shape_ || !dark_)
        fxfatalerror("%s::render: trying to render icon before it has been created.\n",
                     getClassName());
    if (width_ < 1 || height_ < 1)
        fxfatalerror("%s::render: illegal icon size %dx%d.\n", getClassName(), width_, height_);
    FXImage::render();
    // create() may have let the pixels go, or their number may not fit the size; the masks then
    // keep the bits they had.
    if (pixels_.size() != pixelCount() * size_t(channels_)) return;
    const int32_t pitch = shape_->pitch();
    const size_t rows = size_t(pitch) * size_t(height_);
    // Both masks start clear and the loop only sets bits. The limit of 381 is three times 127: a
    // grey of 127 per channel counts as dark, one of 128 (sum 384) does not.
    std::vector<uint8_t> shape(rows, 0), dark(rows, 0);
    const bool by_alpha = (options_ & IMAGE_ALPHA) && !(options_ & IMAGE_OPAQUE);
    const size_t ch = size_t(channels_);
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            const uint8_t* p = pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * ch;
            // Eight pixels share a byte, the leftmost in the lowest bit: x = 10 sets bit 2 (0x04)
            // of the row's byte 1.
            const size_t at = size_t(y) * size_t(pitch) + size_t(x) / 8;
            const uint8_t bit = uint8_t(1u << (x & 7));
            // Without a usable alpha plane the transparent colour marks what
            // is not part of the shape (a clear mask would hide the icon).
            const FXColor colour = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            const bool inShape = by_alpha ? p[3] != 0 : colour != (transparent_ & 0x00FFFFFFu);
            if (inShape) shape[at] |= bit;
            // Only pixels of the shape are dark: clear pixels are often
            // black, and the sunken look would fill the icon's whole square.
            if (inShape && unsigned(p[0]) + p[1] + p[2] <= 381) dark[at] |= bit;
        }
    }
    shape_->setBits(shape.data());
    dark_->setBits(dark.data());
}

// Calls the base destroy() by name, so only the old back end goes and the masks stay. The icon
// owns the new one from here on: a later destroy() deletes it.
void FXIcon::attachBackEnd(GrImage* image) {
    if (!image) return;
    FXImage::destroy();
    options_ |= ICON_EXTERNAL_BACK_END;
    setBackEnd(image);
}

int32_t FXIcon::getStateHeight() const {
    return options_ & ICON_THREE_STATES ? height_ / 3 : height_;
}

FXColor FXIcon::guessTransparentColor() const {
    if (pixels_.empty() || width_ < 1 || height_ < 1) return 0xFFC0C0C0u;
    auto corner = [&](int32_t x, int32_t y) {
        return (getPixel(x, y) & 0x00FFFFFFu) | 0xFF000000u;
    };
    const FXColor c[4] = {corner(0, 0), corner(width_ - 1, 0), corner(0, height_ - 1),
                          corner(width_ - 1, height_ - 1)};
    int best = 0, best_score = -1;
    for (int i = 0; i < 4; ++i) {
        int score = 0;
        for (int j = 0; j < 4; ++j)
            if (j != i && c[j] == c[i]) ++score;
        // Corners white, red, red, red score 0, 2, 2, 2, so index 1 wins and later equals do not
        // replace it.
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return c[best];
}

FXPNGIcon::FXPNGIcon(FXApp* app, const uint8_t* data, size_t size, FXColor transparent,
                     uint32_t options, int32_t width, int32_t height)
    : FXIcon(app, nullptr, transparent, options | IMAGE_ALPHA, width, height) {
    if (data) loadPng(data, size);
}

void FXPNGIcon::afterLoad() {
    if (!(options_ & ICON_KEEP_TRANSPARENT)) transparent_ = 0xFF000000u;
    if (options_ & ICON_GUESS_TRANSPARENT) transparent_ = guessTransparentColor();
    options_ |= IMAGE_OWNED;
}

bool FXPNGIcon::loadPng(const uint8_t* data, size_t size) {
    FXPngPicture pic;
    if (!FXPngDecode(data, size, pic, error_)) return false;
    error_.clear();
    adopt(std::move(pic.rgba), pic.width, pic.height);
    afterLoad();
    return true;
}

// Fails once create() has let go of the pixels, which it does for an owned buffer without
// IMAGE_KEEP.
bool FXPNGIcon::savePng(std::vector<uint8_t>& out) {
    if (channels_ != 4 || pixels_.size() != pixelCount() * 4u) {
        error_ = "no four-channel pixels to save";
        return false;
    }
    return FXPngEncode(pixels_.data(), width_, height_, out, error_);
}

void FXPNGIcon::savePixels(FXStream& stream) const {
    savePngPixels(stream, error_);
}

void FXPNGIcon::loadPixels(FXStream& stream) {
    loadPngPixels(stream, error_);
    if (!pixels_.empty()) afterLoad();
}
