/*
 * Keeps one process-wide record of the screen's pixel format and picks the function that makes
 * image contexts for it. set looks the pair up through factoryFor first and stores all three
 * fields only on a match.
 */
#include "graphics/screen_format.h"

#include "graphics/image_context.h"

namespace {
template <class Ctx>
GrContextI* Make(GrImage* img) {
    // The image is dereferenced here, so img must not be null.
    return new Ctx(*img);
}
}  // namespace

GrScreenFormat& GrScreenFormat::current() {
    static GrScreenFormat format;
    return format;
}

GrImageContextFactory GrScreenFormat::factoryFor(int32_t depth, int32_t bytesPerPixel) {
    // The image-context column of the screen set-up's mode table.
    if (depth == 4 && bytesPerPixel == 1) return &Make<GrImageContext4>;
    if (depth == 8 && bytesPerPixel == 1) return &Make<GrImageContext8>;
    if (depth == 15 && bytesPerPixel == 2) return &Make<GrImageContext15>;
    if (depth == 16 && bytesPerPixel == 2) return &Make<GrImageContext16>;
    if (depth == 24 && bytesPerPixel == 3) return &Make<GrImageContext24>;
    // Depth 24 exists with 3 and with 4 bytes per pixel.
    if (depth == 24 && bytesPerPixel == 4) return &Make<GrImageContext24x32>;
    return nullptr;
}

bool GrScreenFormat::set(int32_t depth, int32_t bytesPerPixel) {
    GrImageContextFactory f = factoryFor(depth, bytesPerPixel);
    if (!f) return false;
    GrScreenFormat& s = current();
    s.depth = depth;
    s.bytesPerPixel = bytesPerPixel;
    s.imageContextFactory = f;
    return true;
}
