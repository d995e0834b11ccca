#include "graphics/colour_model.h"

uint8_t GrColors4::table_[512];

void GrColors4::buildTable() {
    using namespace GrColorParts;
    for (int32_t i = 0; i < 512; ++i) {
        // The lower corner of each 32-step cell, not its centre.
        const int32_t r = (i & 7) << 5, g = ((i >> 3) & 7) << 5, b = ((i >> 6) & 7) << 5;
        int32_t best = 0;
        int32_t distance = r * r + g * g + b * b;
        for (int32_t e = 1; e < 16; ++e) {
            const int32_t dr = r - int32_t(R(kPalette[e])), dg = g - int32_t(G(kPalette[e])),
                          db = b - int32_t(B(kPalette[e]));
            const int32_t d = dr * dr + dg * dg + db * db;
            if (d < distance) {
                distance = d;
                best = e;
            }
        }
        table_[i] = uint8_t(best);
    }
}
