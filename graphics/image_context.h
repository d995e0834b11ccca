// Off-screen image contexts: the drawing contexts over a GrImage's pixel
// memory, one member of the family per pixel store and colour model. They
// keep pointers into the image, so a context lives no longer than its image.
#pragma once

#include <cstdint>
#include <cstring>

#include "graphics/clip_state.h"
#include "graphics/context.h"
#include "graphics/generic_context.h"
#include "graphics/image.h"
#include "graphics/pixel_store.h"

// The state every image context holds, for N bytes per pixel, with the clip,
// origin and stipple operations.
template <int32_t N>
class GrImageContextBase : public GrClipState<GrContextI> {
public:
    // Images need no access scope; the screen's hides the cursor.
    struct AccessScope {
        template <class Ctx, class Area>
        AccessScope(Ctx&, const Area&) {}
    };
    using RawAccessScope = AccessScope;

    explicit GrImageContextBase(GrImage& image)
        : height(image.height > 0 ? image.height : 0),
          width(image.width > 0 ? image.width : 0),
          imageFlags(image.flags),
          pixels(image.pixels),
          alphaPlane(image.alpha),
          rowStride(width * N) {
        // An image without pixel memory (alpha only) offers nothing to draw
        // on: an empty visible region keeps every primitive off the null
        // pointer.
        const GrRect all{0, 0, pixels ? width : 0, pixels ? height : 0};
        this->clipRegion.fromRect(all);
        this->visibleRegion.fromRect(all);
        std::memset(stippleRows, 0xFF, sizeof stippleRows);
    }
    ~GrImageContextBase() override { delete[] errorBuffer; }

    uint8_t* rowAddress(int32_t y) const { return pixels + size_t(y) * size_t(rowStride); }
    int32_t* errorRows() const { return errorBuffer; }

    void setStipple(const uint8_t pattern[8], int32_t ox, int32_t oy, bool transparent) override {
        const int32_t rot = ox & 7;
        for (int32_t i = 0; i < 8; ++i) {
            const uint32_t p = pattern[(i - oy) & 7];
            stippleRows[i] = uint8_t(((p << rot) | (p >> (8 - rot))) & 0xFF);
        }
        stippleTransparent = transparent ? 1 : 0;
    }
    void setDeviceOffset(int32_t x, int32_t y) override {
        deviceOffset[0] = origin[0] = x;
        deviceOffset[1] = origin[1] = y;
    }
    void setVisibleRegion(const GrRegion& r) override {
        visibleRegion.assign(r);
        visibleRegion.offset(deviceOffset[0], deviceOffset[1]);
        // Never beyond the image's memory.
        visibleRegion.intersectRect({0, 0, pixels ? width : 0, pixels ? height : 0});
        clipRegion.assign(visibleRegion);
    }

    int32_t height;
    int32_t width;
    uint8_t stippleRows[8];
    uint32_t imageFlags;
    uint8_t stippleTransparent = 0;
    int32_t* errorBuffer = nullptr;
    uint8_t* pixels;
    uint8_t* alphaPlane;
    int32_t rowStride;
};

template <class Store, class Colors>
class GrImageContext
    : public GrGenericContext<GrGenericSurface<GrImageContextBase<Store::kBytes>, Store>, Colors> {
public:
    using Ctx =
        GrGenericContext<GrGenericSurface<GrImageContextBase<Store::kBytes>, Store>, Colors>;
    using Traits = GrColorTraits<Colors>;

    explicit GrImageContext(GrImage& image) : Ctx(image) {
        // Error-diffusion rows (red, green, blue) for the palette and 16-bit
        // members.
        if constexpr (Traits::kDithers)
            this->errorBuffer = new int32_t[3 * size_t(this->width) + 3];
    }

    void importPixels(const uint8_t* data, int32_t step) override;
    void importPixelsDithered(const uint8_t* data, const uint8_t* mask, int32_t step) override;
    void exportPixels(uint8_t* data, int32_t step) override;

    size_t pixelCount() const { return size_t(this->width) * size_t(this->height); }
};

using GrImageContext4 = GrImageContext<GrSurface8, GrColors4>;
using GrImageContext8 = GrImageContext<GrSurface8, GrColors8>;
using GrImageContext15 = GrImageContext<GrSurface16, GrColors15>;
using GrImageContext16 = GrImageContext<GrSurface16, GrColors16>;
using GrImageContext24 = GrImageContext<GrSurface24, GrColors24>;
using GrImageContext24x32 = GrImageContext<GrSurface32, GrColors24>;
using GrImageContextRGB = GrImageContext<GrSurface32, GrColorsRGB>;
using GrImageContextRGBA = GrImageContext<GrSurface32, GrColorsRGBA>;

extern template class GrImageContext<GrSurface8, GrColors4>;
extern template class GrImageContext<GrSurface8, GrColors8>;
extern template class GrImageContext<GrSurface16, GrColors15>;
extern template class GrImageContext<GrSurface16, GrColors16>;
extern template class GrImageContext<GrSurface24, GrColors24>;
extern template class GrImageContext<GrSurface32, GrColors24>;
extern template class GrImageContext<GrSurface32, GrColorsRGB>;
extern template class GrImageContext<GrSurface32, GrColorsRGBA>;
