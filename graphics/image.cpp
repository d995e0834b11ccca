#include "graphics/image.h"

#include <cstring>
#include <memory>

#include "graphics/errors_graphics.h"
#include "graphics/image_context.h"
#include "graphics/screen_format.h"
#include "processor/error.h"

namespace {

// Refuses a buffer above the limit before anything is allocated.
void CheckSize(uint64_t bytes) {
    if (bytes > GrImage::kMaxBufferBytes)
        throw Common::Error(COMMON_HERE, Graphics::Err::ImageTooLarge,
                            "picture too large for an image buffer");
}

template <class Ctx>
GrContextI* Make(GrImage* img) {
    return new Ctx(*img);
}

}  // namespace

void GrImage::init(int32_t w, int32_t h, uint32_t f) {
    destroy();
    const GrScreenFormat& screen = GrScreenFormat::current();
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    flags = f;
    if (flags & kGrImageAlpha) flags |= kGrImageRGB;
    depth = screen.depth;
    bytesPerPixel = screen.bytesPerPixel;
    if (flags & kGrImageRGB) {
        depth = 32;
        bytesPerPixel = 4;
    }
    if (width == 0 || height == 0) return;
    const uint64_t count = uint64_t(width) * uint64_t(height);
    const bool colour = !((flags & kGrImageAlphaOnly) && (flags & kGrImageAlpha));
    const uint64_t pixelBytes = colour ? count * uint64_t(bytesPerPixel) : 0;
    CheckSize(pixelBytes);
    if (flags & kGrImageAlpha) CheckSize(count);
    std::unique_ptr<uint8_t[]> p;
    if (colour && pixelBytes) p.reset(new uint8_t[pixelBytes]());
    if (flags & kGrImageAlpha) alpha = new uint8_t[count];
    pixels = p.release();
    owned_ = true;
}

void GrImage::wrap(int32_t w, int32_t h, uint8_t* p, uint8_t* a, uint32_t f) {
    destroy();
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    flags = f;
    if (flags & kGrImageAlpha) flags |= kGrImageRGB;
    if (flags & kGrImageRGB) {
        depth = 32;
        bytesPerPixel = 4;
    }
    pixels = p;
    alpha = a;
    owned_ = false;
}

void GrImage::detach() {
    pixels = nullptr;
    alpha = nullptr;
    owned_ = false;
}

void GrImage::destroy() {
    if (owned_) {
        delete[] pixels;
        delete[] alpha;
    }
    pixels = nullptr;
    alpha = nullptr;
    owned_ = false;
}

void GrImage::setOptions(uint32_t options) {
    const uint32_t mask = kGrImageNoDither | kGrImageBlendBackground;
    flags = (flags & ~mask) | (options & mask);
}

GrContext* GrImage::createContext() {
    return createImageContext();
}

GrContextI* GrImage::createImageContext() {
    if (flags & kGrImageRGB) {
        if (flags & kGrImagePremultiplied) return Make<GrImageContextRGBA>(this);
        return Make<GrImageContextRGB>(this);
    }
    const GrScreenFormat& screen = GrScreenFormat::current();
    if (depth == screen.depth && screen.imageContextFactory &&
        bytesPerPixel == screen.bytesPerPixel)
        return screen.imageContextFactory(this);
    switch (depth) {
        case 4:
            return bytesPerPixel == 1 ? Make<GrImageContext4>(this) : nullptr;
        case 8:
            return bytesPerPixel == 1 ? Make<GrImageContext8>(this) : nullptr;
        case 15:
            return bytesPerPixel == 2 ? Make<GrImageContext15>(this) : nullptr;
        case 16:
            return bytesPerPixel == 2 ? Make<GrImageContext16>(this) : nullptr;
        case 24:
            if (bytesPerPixel == 3) return Make<GrImageContext24>(this);
            return bytesPerPixel == 4 ? Make<GrImageContext24x32>(this) : nullptr;
        case 32:
            return bytesPerPixel == 4 ? Make<GrImageContext24x32>(this) : nullptr;
        default:
            return nullptr;
    }
}

void GrImage::exportPixels(uint8_t* dst, int32_t step) {
    std::unique_ptr<GrContextI> ctx(createImageContext());
    if (ctx) ctx->exportPixels(dst, step);
}

void GrImage::importPixels(const uint8_t* src, int32_t step) {
    flags |= kGrImagePremultiplied;
    std::unique_ptr<GrContextI> ctx(createImageContext());
    if (ctx) ctx->importPixels(src, step);
}

void GrBitmap::init(int32_t w, int32_t h) {
    destroy();
    width = height = 0;
    if (w <= 0 || h <= 0) return;
    const uint64_t body = uint64_t((uint32_t(w) + 7) / 8) * uint64_t(h);
    CheckSize(body + 3);
    bits = new uint8_t[body + 3];
    std::memset(bits, 0, body);
    width = w;
    height = h;
}

void GrBitmap::destroy() {
    delete[] bits;
    bits = nullptr;
}

void GrBitmap::setBits(const uint8_t* src) {
    if (bits && src) std::memcpy(bits, src, size_t(pitch()) * size_t(height));
}
