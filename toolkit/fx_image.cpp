#include "toolkit/fx_image.h"

#include "graphics/context.h"
#include "graphics/image.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_utils.h"

namespace {

// Hands out contexts that draw into the image's back end.
class FXImageCore : public FXDrawableCore {
public:
    using FXDrawableCore::FXDrawableCore;
    GrContext* acquireContext() override {
        GrImage* b = static_cast<FXImage*>(owner())->backEnd();
        return b ? b->createContext() : nullptr;
    }
    void releaseContext(GrContext* context) override { delete context; }
    uint32_t queryCapability() override { return static_cast<FXImage*>(owner())->getOptions(); }
};

size_t BufferBytes(int32_t width, int32_t height, int32_t channels) {
    const uint64_t n = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) * uint64_t(channels);
    // A size from outside must never wrap or ask for absurd memory.
    if (width < 1 || height < 1 || n > GrImage::kMaxBufferBytes) return 0;
    return size_t(n);
}

}  // namespace

FXIMPLEMENT(FXImage, FXDrawable, nullptr, 0)
FXIMPLEMENT(FXPNGImage, FXImage, nullptr, 0)

FXImage::FXImage() {
    new FXImageCore(this);
}

FXImage::FXImage(FXApp* app, const uint8_t* pixels, uint32_t options, int32_t width, int32_t height)
    : FXDrawable(app, width, height), options_(options), channels_(options & IMAGE_ALPHA ? 4 : 3) {
    new FXImageCore(this);
    const size_t bytes = BufferBytes(width_, height_, channels_);
    if (pixels && bytes)
        pixels_.assign(pixels, pixels + bytes);
    else if (options & IMAGE_OWNED)
        pixels_.assign(bytes, 0);
}

FXImage::~FXImage() {
    destroy();
}

void FXImage::create() {
    if (backEnd()) return;
    if (!getApp() || !getApp()->isDisplayOpen())
        fxfatalerror("%s::create: trying to create image before opening display.\n",
                     getClassName());
    FXDrawable::create();
    auto* b = new GrImage;
    uint32_t flags = 0;
    if (options_ & IMAGE_ALPHA) flags |= kGrImageAlpha;
    if (options_ & IMAGE_NEAREST) flags |= kGrImageNoDither;
    b->init(width_, height_, flags);
    setBackEnd(b);
    render();
    if (!(options_ & IMAGE_KEEP) && (options_ & IMAGE_OWNED)) {
        options_ &= ~IMAGE_OWNED;
        pixels_.clear();
        pixels_.shrink_to_fit();
    }
}

void FXImage::detach() {
    FXDrawable::detach();
    setBackEnd(nullptr);
}

void FXImage::destroy() {
    delete backEnd();
    setBackEnd(nullptr);
}

void FXImage::resize(int32_t width, int32_t height) {
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    const bool had = backEnd() != nullptr;
    destroy();
    width_ = width;
    height_ = height;
    if (!pixels_.empty()) {
        pixels_.assign(BufferBytes(width_, height_, channels_), 0);
        options_ |= IMAGE_OWNED;
    }
    if (had) {
        auto* b = new GrImage;
        b->init(width_, height_, options_ & IMAGE_ALPHA ? kGrImageAlpha : 0);
        if (!b->pixels) {
            delete b;
            fxfatalerror("%s::resize: unable to resize image.\n", getClassName());
        }
        setBackEnd(b);
    }
}

void FXImage::render() {
    GrImage* b = backEnd();
    if (!b) return;
    if (width_ < 1 || height_ < 1)
        fxfatalerror("%s::render: illegal image size %dx%d.\n", getClassName(), width_, height_);
    if (pixels_.size() != BufferBytes(width_, height_, channels_) || pixels_.empty()) return;
    options_ |= IMAGE_RENDERED;
    b->importPixels(pixels_.data(), channels_);
}

FXColor FXImage::getPixel(int32_t x, int32_t y) const {
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    const uint8_t* p =
        pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * size_t(channels_);
    const uint32_t a = channels_ == 4 ? p[3] : 255u;
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | a << 24;
}

void FXImage::setPixel(int32_t x, int32_t y, FXColor c) {
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
    uint8_t* p = pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * size_t(channels_);
    p[0] = uint8_t(c);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c >> 16);
    if (channels_ == 4) p[3] = uint8_t(c >> 24);
}

void FXImage::adopt(std::vector<uint8_t>&& rgba, int32_t width, int32_t height) {
    const bool had = backEnd() != nullptr;
    destroy();
    pixels_ = std::move(rgba);
    channels_ = 4;
    width_ = width;
    height_ = height;
    options_ |= IMAGE_OWNED;
    if (had) create();
}

FXPNGImage::FXPNGImage(FXApp* app, const uint8_t* data, size_t size, uint32_t options,
                       int32_t width, int32_t height)
    : FXImage(app, nullptr, options | IMAGE_ALPHA, width, height) {
    options_ = options;
    if (data) loadPng(data, size);
}

bool FXPNGImage::loadPng(const uint8_t* data, size_t size) {
    FXPngPicture pic;
    if (!FXPngDecode(data, size, pic, error_)) return false;
    error_.clear();
    adopt(std::move(pic.rgba), pic.width, pic.height);
    return true;
}

bool FXPNGImage::savePng(std::vector<uint8_t>& out) {
    if (channels_ != 4 || pixels_.size() != size_t(width_) * size_t(height_) * 4u) {
        error_ = "no four-channel pixels to save";
        return false;
    }
    return FXPngEncode(pixels_.data(), width_, height_, out, error_);
}
