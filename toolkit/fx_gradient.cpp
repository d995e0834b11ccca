/*
 * Paints a two-colour gradient as a row of solid bands, each filled with one blended colour, and
 * puts the device's foreground back at the end.
 */
#include "toolkit/fx_gradient.h"

#include <algorithm>

#include "toolkit/fx_paint_device.h"

namespace {

// Mixes the three low bytes separately and forces the top byte to 0xFF. With 0 <= i <= n each
// result lies between its two inputs: 0 to 200 at step 1 of 4 gives 50.
FXColor Blend(FXColor start, FXColor end, int32_t i, int32_t n) {
    FXColor out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t a = int32_t((start >> shift) & 0xFF), b = int32_t((end >> shift) & 0xFF);
        out |= FXColor(a + i * (b - a) / n) << shift;
    }
    return out;
}

}  // namespace

void fxFillGradient(FXPaintDevice* d, const FXRectangle& x, uint32_t flags) {
    if (!d || (flags & 3) == 3) return;
    const bool vertical = (flags & 1) != 0;
    const int32_t length = vertical ? x.h : x.w;
    // An empty rectangle has no bands: dividing by its length is avoided.
    if (x.w <= 0 || x.h <= 0) return;
    const int32_t n = std::min(length, 255);
    const FXColor start = d->getForeground(), end = d->getBackground();
    const int32_t origin = vertical ? x.y : x.x;
    // Multiplies before dividing, so the rounding is spread over the bands: length 1000 in 255
    // bands starts them at 0, 3, 7, 11. The product needs 64 bits for very long rectangles.
    auto p = [&](int32_t k) { return origin + int32_t(int64_t(k) * length / n); };
    for (int32_t k = 0; k < n; ++k) {
        const int32_t from = p(k), to = k == n - 1 ? origin + length : p(k + 1);
        // Steps run from 1 to n - 1, and the last band repeats step n - 1.
        d->setForeground(Blend(start, end, k == n - 1 ? n - 1 : k + 1, n));
        if (to <= from) continue;
        if (vertical)
            d->fillRectangle(x.x, from, x.w, to - from);
        else
            d->fillRectangle(from, x.y, to - from, x.h);
    }
    // The loop used the foreground as its brush colour; the background was only read.
    d->setForeground(start);
}
