/*
 * Copies whole pictures between packed R, G, B (A) bytes and an image's pixel memory, converting
 * each pixel through the member's colour model. An import into a dithering member goes through
 * error diffusion unless the image carries kGrImageNoDither; otherwise pixels are converted one by
 * one and the fourth source byte lands in the alpha plane. No buffer length is passed in, so data
 * has to cover the whole picture at step bytes per pixel.
 */
#include "graphics/image_context.h"

template <class Store, class Colors>
void GrImageContext<Store, Colors>::importPixels(const uint8_t* data, int32_t step) {
    if constexpr (Traits::kDithers) {
        if (!(this->imageFlags & kGrImageNoDither)) {
            // These members never have an alpha plane (an image with one has
            // the 32-bit RGB layout), so the mask is null here.
            importPixelsDithered(data, this->alphaPlane, step);
            return;
        }
    }
    if (!data || step < 3) return;
    const size_t n = pixelCount();
    uint8_t* alpha = this->alphaPlane;
    uint8_t* out = this->pixels;
    for (size_t k = 0; k < n; ++k) {
        const uint8_t* s = data + k * size_t(step);
        // A three-byte source has no fourth byte to read: its pixels are opaque.
        const uint8_t a = step >= 4 ? s[3] : 255;
        if (alpha) alpha[k] = a;
        // An alpha-only image has no colour buffer, so its import ends with the alpha byte.
        if (!out) continue;
        GrColor c = GrColorParts::Make(s[0], s[1], s[2], alpha ? a : 0);
        typename Ctx::Pixel p;
        if constexpr (Traits::kPremultiplied) {
            // Without an alpha plane the picture is opaque, which premultiplies
            // to itself exactly.
            p = alpha ? this->toPixel(c) : (c | 0xFF000000u);
        } else {
            p = this->toPixel(c);
        }
        this->setPixel(out, 0, p);
        // Advancing by the pixel size alone, with nothing added at row ends, works because rows
        // have no padding.
        out += Store::kBytes;
    }
}

// Half of each channel's rounding error goes to the pixel on the right (cR, cG, cB) and half to
// the pixel below (the error rows). With 100 wanted and 96 stored, both neighbours get 2.
template <class Store, class Colors>
void GrImageContext<Store, Colors>::importPixelsDithered(const uint8_t* data, const uint8_t* mask,
                                                         int32_t step) {
    // The override exists in all members, but the constructor allocates errorBuffer just for
    // dithering ones; the others do nothing here.
    if constexpr (!Traits::kDithers) {
        (void)data, (void)mask, (void)step;
        return;
    } else {
        if (!data || step < 3 || !this->errorBuffer) return;
        using namespace GrColorParts;
        const int32_t w = this->width;
        int32_t* errR = this->errorBuffer;
        int32_t* errG = errR + w;
        int32_t* errB = errG + w;
        std::memset(errR, 0, sizeof(int32_t) * 3 * size_t(w));
        for (int32_t y = 0; y < this->height; ++y) {
            int32_t cR = 0, cG = 0, cB = 0;
            uint8_t* row = this->pixels ? this->rowAddress(y) : nullptr;
            for (int32_t j = 0; j < w; ++j) {
                const size_t k = size_t(y) * size_t(w) + size_t(j);
                // A masked-out pixel keeps its old value. The error from the left passes over it,
                // and its error-row entry waits for the next line.
                if (mask && mask[k] != 255) continue;
                const uint8_t* s = data + k * size_t(step);
                const int32_t r = GrAlgo::Clamp255(errR[j] + cR + s[0]);
                const int32_t g = GrAlgo::Clamp255(errG[j] + cG + s[1]);
                const int32_t b = GrAlgo::Clamp255(errB[j] + cB + s[2]);
                const auto p = this->toPixel(Make(r, g, b));
                const GrColor back = this->toColor(p);
                cR = errR[j] = (r - int32_t(R(back))) / 2;
                cG = errG[j] = (g - int32_t(G(back))) / 2;
                cB = errB[j] = (b - int32_t(B(back))) / 2;
                if (row) this->setPixel(row, j, p);
            }
        }
    }
}

template <class Store, class Colors>
void GrImageContext<Store, Colors>::exportPixels(uint8_t* data, int32_t step) {
    if (!data || step < 3 || !this->pixels) return;
    const size_t n = pixelCount();
    const uint8_t* in = this->pixels;
    for (size_t k = 0; k < n; ++k, in += Store::kBytes) {
        // Red sits in the lowest byte of the colour: 0xFF332211 is written as 11 22 33 FF.
        const GrColor c = this->toColor(this->getPixel(in, 0));
        uint8_t* o = data + k * size_t(step);
        o[0] = uint8_t(c);
        o[1] = uint8_t(c >> 8);
        o[2] = uint8_t(c >> 16);
        // The last pixel writes exactly three bytes: a buffer of
        // (pixels - 1) x step + 3 bytes is enough.
        if (step >= 4 && k + 1 < n) o[3] = uint8_t(c >> 24);
    }
}

// The header declares these members extern, so their code comes from here; a new member needs a
// line in both places or it fails to link.
template class GrImageContext<GrSurface8, GrColors4>;
template class GrImageContext<GrSurface8, GrColors8>;
template class GrImageContext<GrSurface16, GrColors15>;
template class GrImageContext<GrSurface16, GrColors16>;
template class GrImageContext<GrSurface24, GrColors24>;
template class GrImageContext<GrSurface32, GrColors24>;
template class GrImageContext<GrSurface32, GrColorsRGB>;
template class GrImageContext<GrSurface32, GrColorsRGBA>;
