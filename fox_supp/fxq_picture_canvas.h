// A small square canvas for the widget layer's built-in pictures that are
// drawn rather than stored: red, green, blue and alpha per pixel, clear at
// first, turned into an icon whose clear pixels let the ground show.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_icon.h"

namespace FXQPicture {

struct Rgb {
    uint8_t r, g, b;
};

class Canvas {
public:
    explicit Canvas(int32_t size) : size_(size), pixels_(size_t(size) * size_t(size) * 4, 0) {}
    int32_t size() const { return size_; }
    void set(int32_t x, int32_t y, Rgb c, uint8_t alpha = 0xFF) {
        if (x < 0 || y < 0 || x >= size_ || y >= size_) return;
        uint8_t* p = pixels_.data() + (size_t(y) * size_t(size_) + size_t(x)) * 4;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = alpha;
    }
    void clear(int32_t x, int32_t y) { set(x, y, Rgb{0, 0, 0}, 0); }
    // A filled box with a one-pixel rim.
    void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb fill, Rgb rim) {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                set(x, y, (x == x0 || x == x1 || y == y0 || y == y1) ? rim : fill);
    }
    // A disc of radius r round (cx, cy) with a rim.
    void disc(int32_t cx, int32_t cy, int32_t r, Rgb fill, Rgb rim) {
        for (int32_t y = cy - r; y <= cy + r; ++y)
            for (int32_t x = cx - r; x <= cx + r; ++x) {
                const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 <= r * r) set(x, y, d2 > (r - 1) * (r - 1) ? rim : fill);
            }
    }
    // A new icon of the picture (the caller owns it).
    FXIcon* icon(FXApp* app) const {
        return new FXIcon(app, pixels_.data(), 0, IMAGE_ALPHA, size_, size_);
    }

private:
    int32_t size_;
    std::vector<uint8_t> pixels_;
};

}  // namespace FXQPicture
