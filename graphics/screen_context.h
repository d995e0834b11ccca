// Screen drawing contexts: the generic drawing algorithms built a second time
// over the screen base, whose pixels are the mapped framebuffer described by
// GrScreen. A screen context covers one visible area at one position; every
// operation that touches pixels does its work inside a GrScreenLock over the
// area it can touch, except the four raw transfers, which serve the cursor
// (whose code holds the screen lock itself).
#pragma once

#include <cstdint>
#include <cstring>

#include "graphics/clip_state.h"
#include "graphics/context.h"
#include "graphics/generic_context.h"
#include "graphics/pixel_store.h"
#include "graphics/region.h"
#include "graphics/screen.h"
#include "graphics/screen_lock.h"

class GrScreenContextBase : public GrClipState<GrContext> {
public:
    struct AccessScope {
        // The area is a rectangle or a region, in device coordinates.
        template <class Ctx, class Area>
        AccessScope(Ctx&, const Area& area) : lock(area) {}
        GrScreenLock lock;
    };
    // The raw transfers run under the cursor's own lock.
    struct RawAccessScope {
        template <class Ctx>
        RawAccessScope(Ctx&, const GrRect&) {}
    };

    GrScreenContextBase(const GrRegion& visible, int32_t x, int32_t y) {
        clipRegion.assign(visible);
        visibleRegion.assign(visible);
        deviceOffset[0] = origin[0] = x;
        deviceOffset[1] = origin[1] = y;
        std::memset(stippleRows, 0xFF, sizeof stippleRows);
    }

    // Geometry and memory are the screen's, shared by every screen context.
    uint8_t* rowAddress(int32_t y) const {
        return GrScreen::frameBuffer + size_t(y) * size_t(GrScreen::lineLength);
    }
    int32_t* errorRows() const { return reinterpret_cast<int32_t*>(GrScreen::rowBuffer); }

    // The screen anchors the stipple at (ox, oy) in context coordinates.
    void setStipple(const uint8_t pattern[8], int32_t ox, int32_t oy, bool transparent) override {
        const int32_t X = ox + origin[0], Y = oy + origin[1];
        const int32_t rot = X & 7;
        for (int32_t i = 0; i < 8; ++i) {
            const uint32_t p = pattern[(i - Y) & 7];
            stippleRows[i] = uint8_t(((p << rot) | (p >> ((8 - rot) & 7))) & 0xFF);
        }
        stippleTransparent = transparent ? 1 : 0;
    }

    uint8_t stippleRows[8];
    uint8_t stippleTransparent = 0;
    const int32_t& width = GrScreen::width;
    const int32_t& height = GrScreen::height;
};

template <class Store, class Colors>
using GrScreenContext = GrGenericContext<GrGenericSurface<GrScreenContextBase, Store>, Colors>;

using GrScreenContext8 = GrScreenContext<GrSurface8, GrColors8>;
using GrScreenContext15 = GrScreenContext<GrSurface16, GrColors15>;
using GrScreenContext16 = GrScreenContext<GrSurface16, GrColors16>;
using GrScreenContext24 = GrScreenContext<GrSurface24, GrColors24>;
using GrScreenContext24x32 = GrScreenContext<GrSurface32, GrColors24>;

extern template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface8>,
                                       GrColors8>;
extern template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface16>,
                                       GrColors15>;
extern template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface16>,
                                       GrColors16>;
extern template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface24>,
                                       GrColors24>;
extern template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface32>,
                                       GrColors24>;

// The factory of screen contexts for a pixel layout (bits per pixel and colour
// depth), or null for a layout the screen does not support.
GrScreenContextFactory GrScreenContextFactoryFor(int32_t bitsPerPixel, int32_t depth);
