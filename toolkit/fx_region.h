// FXRectangle, the toolkit's small rectangle of four signed 16-bit values,
// and FXRegion, the toolkit's area value: one owned rectangle list of the
// graphics layer (GrRegion) that does every set operation, so the region
// logic exists once in the tree. Rectangles are half-open: the left and top
// edges belong to them, the right and bottom edges do not.
#pragma once

#include <cstdint>

#include "graphics/region.h"

class FXStream;

struct FXRectangle {
    int16_t x = 0, y = 0, w = 0, h = 0;

    FXRectangle() = default;
    FXRectangle(int16_t xx, int16_t yy, int16_t ww, int16_t hh) : x(xx), y(yy), w(ww), h(hh) {}

    bool empty() const { return w <= 0 || h <= 0; }
    FXRectangle& grow(int16_t margin) { return grow(margin, margin, margin, margin); }
    FXRectangle& grow(int16_t hor, int16_t ver) { return grow(hor, hor, ver, ver); }
    FXRectangle& grow(int16_t left, int16_t right, int16_t top, int16_t bottom);
    FXRectangle& shrink(int16_t margin) { return shrink(margin, margin, margin, margin); }
    FXRectangle& shrink(int16_t hor, int16_t ver) { return shrink(hor, hor, ver, ver); }
    FXRectangle& shrink(int16_t left, int16_t right, int16_t top, int16_t bottom);
    // Bounding box; an empty operand leaves the other.
    FXRectangle& unite(const FXRectangle& other);
    // Overlap; an empty result becomes all zeros.
    FXRectangle& intersect(const FXRectangle& other);
    // Without emptiness checks: an overlap may come out with w or h <= 0.
    static FXRectangle boundingBox(const FXRectangle& a, const FXRectangle& b);
    static FXRectangle overlap(const FXRectangle& a, const FXRectangle& b);

    void save(FXStream& stream) const;
    void load(FXStream& stream);

    friend bool operator==(const FXRectangle&, const FXRectangle&) = default;
};

class FXRegion {
public:
    FXRegion();
    FXRegion(const FXRegion& other);
    explicit FXRegion(const FXRectangle& rect);
    FXRegion(int32_t x, int32_t y, int32_t w, int32_t h);
    ~FXRegion();
    FXRegion& operator=(const FXRegion& other);

    bool empty() const;
    bool contains(int32_t x, int32_t y) const;
    // True when the whole rectangle lies in the region (an empty rectangle
    // is contained in any region). A single-point test of the far corner
    // would look outside the half-open rectangle; the area test does not.
    bool contains(int32_t x, int32_t y, int32_t w, int32_t h) const;
    FXRectangle bounds() const;

    FXRegion& offset(int32_t dx, int32_t dy);
    FXRegion& unite(const FXRegion& other);
    FXRegion& intersect(const FXRegion& other);
    FXRegion& subtract(const FXRegion& other);
    FXRegion& exclusiveOr(const FXRegion& other);

    friend FXRegion operator+(const FXRegion& a, const FXRegion& b) { return FXRegion(a).unite(b); }
    friend FXRegion operator*(const FXRegion& a, const FXRegion& b) {
        return FXRegion(a).intersect(b);
    }
    friend FXRegion operator-(const FXRegion& a, const FXRegion& b) {
        return FXRegion(a).subtract(b);
    }
    friend FXRegion operator^(const FXRegion& a, const FXRegion& b) {
        return FXRegion(a).exclusiveOr(b);
    }
    bool operator==(const FXRegion& other) const;
    bool operator!=(const FXRegion& other) const { return !(*this == other); }

    // The graphics layer's list, for the paint device and the window code.
    const GrRegion& list() const { return *list_; }
    GrRegion& list() { return *list_; }

private:
    GrRegion* list_;
};
