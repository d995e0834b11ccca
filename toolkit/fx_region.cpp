/*
 * Provides rectangle arithmetic on 16-bit origins and sizes, and regions of free shape that hand
 * their work to a GrRegion. Rectangles are widened to 32 bits for comparing edges and narrowed
 * again for the result. Each FXRegion owns one GrRegion through list_, from construction to
 * destruction, and the set operations change it in place.
 */
#include "toolkit/fx_region.h"

#include <algorithm>

#include "toolkit/fx_stream.h"

// The origin moves out by left and top, so the size must take up both sides: growing a width of 10
// by 2 and 3 gives 15.
FXRectangle& FXRectangle::grow(int16_t left, int16_t right, int16_t top, int16_t bottom) {
    x = int16_t(x - left);
    y = int16_t(y - top);
    w = int16_t(w + left + right);
    h = int16_t(h + top + bottom);
    return *this;
}

FXRectangle& FXRectangle::shrink(int16_t left, int16_t right, int16_t top, int16_t bottom) {
    x = int16_t(x + left);
    y = int16_t(y + top);
    w = int16_t(w - left - right);
    h = int16_t(h - top - bottom);
    return *this;
}

FXRectangle FXRectangle::boundingBox(const FXRectangle& a, const FXRectangle& b) {
    const int32_t x1 = std::min<int32_t>(a.x, b.x), y1 = std::min<int32_t>(a.y, b.y);
    const int32_t x2 = std::max<int32_t>(a.x + a.w, b.x + b.w);
    const int32_t y2 = std::max<int32_t>(a.y + a.h, b.y + b.h);
    return FXRectangle(int16_t(x1), int16_t(y1), int16_t(x2 - x1), int16_t(y2 - y1));
}

// Rectangles that do not meet give a negative size: spans 0 to 10 and 20 to 30 yield x 20 and
// width -10. Callers have to test for that, as intersect does.
FXRectangle FXRectangle::overlap(const FXRectangle& a, const FXRectangle& b) {
    const int32_t x1 = std::max<int32_t>(a.x, b.x), y1 = std::max<int32_t>(a.y, b.y);
    const int32_t x2 = std::min<int32_t>(a.x + a.w, b.x + b.w);
    const int32_t y2 = std::min<int32_t>(a.y + a.h, b.y + b.h);
    return FXRectangle(int16_t(x1), int16_t(y1), int16_t(x2 - x1), int16_t(y2 - y1));
}

FXRectangle& FXRectangle::unite(const FXRectangle& other) {
    // An empty rectangle must not take part, since boundingBox would stretch the result to its
    // origin.
    if (other.empty()) return *this;
    if (empty()) return *this = other;
    return *this = boundingBox(*this, other);
}

FXRectangle& FXRectangle::intersect(const FXRectangle& other) {
    const FXRectangle r = overlap(*this, other);
    return *this = r.empty() ? FXRectangle() : r;
}

void FXRectangle::save(FXStream& stream) const {
    stream.saveUInt16(uint16_t(x))
        .saveUInt16(uint16_t(y))
        .saveUInt16(uint16_t(w))
        .saveUInt16(uint16_t(h));
}

void FXRectangle::load(FXStream& stream) {
    uint16_t v[4] = {0, 0, 0, 0};
    for (uint16_t& i : v) stream.loadUInt16(i);
    x = int16_t(v[0]);
    y = int16_t(v[1]);
    w = int16_t(v[2]);
    h = int16_t(v[3]);
}

namespace {
// x + w formed in 64 bits and pinned, so a huge width cannot wrap around.
int32_t EdgeOf(int32_t origin, int32_t extent) {
    const int64_t e = int64_t(origin) + int64_t(extent);
    return int32_t(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
}
}  // namespace

FXRegion::FXRegion() : list_(new GrRegion) {}

// Copies the list itself, not the pointer; two regions sharing one would both delete it.
FXRegion::FXRegion(const FXRegion& other) : list_(new GrRegion(*other.list_)) {}

FXRegion::FXRegion(const FXRectangle& r) : FXRegion(int32_t(r.x), int32_t(r.y), r.w, r.h) {}

// GrRect takes edges instead of sizes, so x 10 with width 5 becomes 10 and 15.
FXRegion::FXRegion(int32_t x, int32_t y, int32_t w, int32_t h)
    : list_(new GrRegion(GrRect{x, y, EdgeOf(x, w), EdgeOf(y, h)})) {}

FXRegion::~FXRegion() {
    delete list_;
}

FXRegion& FXRegion::operator=(const FXRegion& other) {
    if (this != &other) *list_ = *other.list_;
    return *this;
}

bool FXRegion::empty() const {
    return !list_->notEmpty();
}

bool FXRegion::contains(int32_t x, int32_t y) const {
    return list_->contains(x, y);
}

// Takes the region away from the rectangle and looks for a remainder. This also works when several
// pieces of the region cover the rectangle only together.
bool FXRegion::contains(int32_t x, int32_t y, int32_t w, int32_t h) const {
    GrRegion rest(GrRect{x, y, EdgeOf(x, w), EdgeOf(y, h)});
    rest.subtract(*list_);
    return !rest.notEmpty();
}

FXRectangle FXRegion::bounds() const {
    const GrRect r = list_->bounds();
    return FXRectangle(int16_t(r.x1), int16_t(r.y1), int16_t(r.x2 - r.x1), int16_t(r.y2 - r.y1));
}

FXRegion& FXRegion::offset(int32_t dx, int32_t dy) {
    if (dx != 0 || dy != 0) list_->offset(dx, dy);
    return *this;
}

FXRegion& FXRegion::unite(const FXRegion& other) {
    list_->unite(*other.list_);
    return *this;
}

FXRegion& FXRegion::intersect(const FXRegion& other) {
    list_->intersect(*other.list_);
    return *this;
}

FXRegion& FXRegion::subtract(const FXRegion& other) {
    // A region minus itself is empty, so the list is cleared directly instead of being changed
    // while it is also the operand.
    if (&other == this) {
        list_->destroy();
        return *this;
    }
    list_->subtract(*other.list_);
    return *this;
}

FXRegion& FXRegion::exclusiveOr(const FXRegion& other) {
    // The part found only in the other region has to be worked out first, while list_ is still
    // unchanged. Then list_ loses the common part and gains t.
    GrRegion t(*other.list_);
    t.subtract(*list_);
    list_->subtract(*other.list_);
    list_->unite(t);
    return *this;
}

// Equal when neither side has anything the other lacks, however the two areas are divided into
// rectangles.
bool FXRegion::operator==(const FXRegion& other) const {
    return (*this - other).empty() && (other - *this).empty();
}
