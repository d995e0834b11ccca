/*
 * Compiles the generic drawing contexts for the screen and chooses among them at run time.
 * GrScreenContextFactoryFor turns a pixel layout into a plain function pointer; calling that
 * pointer allocates the matching context over a visible region and a position.
 */
#include "graphics/screen_context.h"

#include "graphics/surface4.h"

template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface8>, GrColors8>;
template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface16>, GrColors15>;
template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface16>, GrColors16>;
template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface24>, GrColors24>;
template class GrGenericContext<GrGenericSurface<GrScreenContextBase, GrSurface32>, GrColors24>;

namespace {
template <class Ctx>
GrContext* Make(const GrRegion& visible, int32_t x, int32_t y) {
    return new Ctx(visible, x, y);
}
}  // namespace

GrScreenContextFactory GrScreenContextFactoryFor(int32_t bitsPerPixel, int32_t depth) {
    // The rows of the screen set-up's mode table, first match.
    if (bitsPerPixel == 4) return &Make<GrScreenContext4>;
    if (bitsPerPixel == 8) return &Make<GrScreenContext8>;
    // At 16 bits per pixel the depth decides between GrColors15 and GrColors16 over the same
    // GrSurface16 store; the 4-bit and 8-bit rows do not look at the depth.
    if (bitsPerPixel == 16 && depth == 15) return &Make<GrScreenContext15>;
    if (bitsPerPixel == 16 && depth == 16) return &Make<GrScreenContext16>;
    if (bitsPerPixel == 24 && depth == 24) return &Make<GrScreenContext24>;
    if (bitsPerPixel == 32 && depth == 24) return &Make<GrScreenContext24x32>;
    return nullptr;
}
