/*
 * Computes union, intersection and difference of banded regions, plus the queries and storage
 * behind them. Each combining operation ends up in combine, which walks both operands from top to
 * bottom, cuts them into rows where neither changes, and hands the two span lists of each slice to
 * a span routine. The slices collect in a per-thread sweep, and the region's own arrays are
 * overwritten only once the walk is over, so an operand may be the region itself. Arrays grow but
 * do not shrink until destroy, so slots past the band count may still own span arrays.
 */
#include "graphics/region.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kGrowStep = 10;

// Rounds up to a multiple of the step: 10 stays 10, 11 gives (11 + 9) / 10 * 10 = 20, and 0 stays
// 0.
int32_t RoundUpToStep(int32_t n) {
    return (n + kGrowStep - 1) / kGrowStep * kGrowStep;
}

bool SameSpans(const GrSpan* a, int32_t na, const GrSpan* b, int32_t nb) {
    if (na != nb) return false;
    for (int32_t i = 0; i < na; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Span-list operations over two sorted lists, appended to out.
void UniteSpans(const GrSpan* a, int32_t na, const GrSpan* b, int32_t nb,
                std::vector<GrSpan>& out) {
    // out already holds the spans of earlier bands; remembering where this band begins keeps the
    // merge test below from extending a span of the band above.
    size_t first = out.size();
    int32_t i = 0, j = 0;
    while (i < na || j < nb) {
        // Takes the span with the smaller left edge from either list. With a = [0,5) [5,8) and b =
        // [3,6), the order is [0,5), [3,6), [5,8), which grows one span to [0,6) and then to
        // [0,8).
        GrSpan next = (j >= nb || (i < na && a[i].x1 <= b[j].x1)) ? a[i++] : b[j++];
        // Overlapping spans merge; touching ones stay separate, as in the
        // single-span union the region has always done.
        if (out.size() > first && next.x1 < out.back().x2)
            out.back().x2 = std::max(out.back().x2, next.x2);
        else
            out.push_back(next);
    }
}

void IntersectSpans(const GrSpan* a, int32_t na, const GrSpan* b, int32_t nb,
                    std::vector<GrSpan>& out) {
    int32_t i = 0, j = 0;
    while (i < na && j < nb) {
        int32_t x1 = std::max(a[i].x1, b[j].x1);
        int32_t x2 = std::min(a[i].x2, b[j].x2);
        if (x1 < x2) out.push_back({x1, x2});
        // The span that ends first cannot meet anything further in the other list, so it is the
        // one dropped. With a = [0,10) and b = [2,4) [6,12), this yields [2,4) and [6,10).
        if (a[i].x2 < b[j].x2)
            ++i;
        else
            ++j;
    }
}

void SubtractSpans(const GrSpan* a, int32_t na, const GrSpan* b, int32_t nb,
                   std::vector<GrSpan>& out) {
    int32_t j = 0;
    for (int32_t i = 0; i < na; ++i) {
        // x is the left edge of what is still uncovered in this span. Taking [2,4) and [6,12) from
        // [0,10) emits [0,2) and [4,6), then x reaches 12 and no tail remains.
        int32_t x = a[i].x1;
        const int32_t end = a[i].x2;
        while (j < nb && b[j].x2 <= x) ++j;
        // The inner walk uses its own index because one span of b may reach into several spans of
        // a; j must still point at it for the next one.
        int32_t k = j;
        while (x < end && k < nb && b[k].x1 < end) {
            if (b[k].x1 > x) out.push_back({x, b[k].x1});
            x = std::max(x, b[k].x2);
            ++k;
        }
        if (x < end) out.push_back({x, end});
    }
}

// A band of the sweep. Its spans are named by index, not by pointer, because the shared vector may
// reallocate while later bands are appended.
struct OutBand {
    int32_t y1, y2;
    size_t first, count;
};

// The result of one operation before it is written back; kept per thread so
// that repeated operations do not allocate.
struct Sweep {
    std::vector<GrSpan> spans;
    std::vector<OutBand> bands;

    void clear() {
        spans.clear();
        bands.clear();
    }
    // Appends the spans written since `first` as band [y1, y2), joining it to
    // the previous band when both hold the same spans.
    void close(int32_t y1, int32_t y2, size_t first) {
        // May be 0: a band without spans is recorded too, which keeps the result free of vertical
        // gaps.
        size_t n = spans.size() - first;
        if (!bands.empty()) {
            OutBand& prev = bands.back();
            if (prev.y2 == y1 && SameSpans(spans.data() + prev.first, int32_t(prev.count),
                                           spans.data() + first, int32_t(n))) {
                prev.y2 = y2;
                // The previous band already holds these spans, so the duplicate copy is dropped
                // and only its bottom edge moves down.
                spans.resize(first);
                return;
            }
        }
        bands.push_back({y1, y2, first, n});
    }
};

thread_local Sweep t_sweep;

}  // namespace

// Writes a finished sweep into a region's own arrays.
class RegionWriter {
public:
    static void write(GrRegion& r, const Sweep& s) {
        int32_t n = int32_t(s.bands.size());
        r.reserveBands(n);
        for (int32_t i = 0; i < n; ++i) {
            const OutBand& ob = s.bands[i];
            GrBand& b = r.bands_[i];
            // Must come before the new count is stored: reserveSpans copies b.count old spans, and
            // a larger count would make it read past the old array.
            GrRegion::reserveSpans(b, int32_t(ob.count));
            b.y1 = ob.y1;
            b.y2 = ob.y2;
            b.count = int32_t(ob.count);
            if (ob.count) std::memcpy(b.spans, &s.spans[ob.first], ob.count * sizeof(GrSpan));
        }
        r.count_ = n;
    }
};

GrRegion::GrRegion(GrRegion&& other) noexcept
    : bands_(other.bands_), count_(other.count_), capacity_(other.capacity_) {
    // The arrays now belong to this region; clearing the source keeps its destructor from freeing
    // them a second time.
    other.bands_ = nullptr;
    other.count_ = other.capacity_ = 0;
}

GrRegion& GrRegion::operator=(GrRegion&& other) noexcept {
    if (this != &other) {
        // Leaves this region null and zero, so the swaps below hand the source an empty state.
        destroy();
        std::swap(bands_, other.bands_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
    }
    return *this;
}

void GrRegion::init() {
    count_ = 0;
}

void GrRegion::reserveBands(int32_t n) {
    if (n <= capacity_) return;
    int32_t cap = RoundUpToStep(n);
    GrBand* fresh = new GrBand[cap];
    // Copies all slots up to the capacity, not just the bands in use, since unused slots can own
    // span arrays that would otherwise leak.
    if (capacity_) std::memcpy(fresh, bands_, sizeof(GrBand) * capacity_);
    // Zeroed slots have a null span pointer and zero capacity, which both reserveSpans and destroy
    // rely on.
    std::memset(fresh + capacity_, 0, sizeof(GrBand) * (cap - capacity_));
    delete[] bands_;
    bands_ = fresh;
    capacity_ = cap;
}

void GrRegion::reserveSpans(GrBand& b, int32_t n) {
    if (n <= b.capacity) return;
    int32_t cap = RoundUpToStep(n);
    GrSpan* fresh = new GrSpan[cap];
    if (b.count) std::memcpy(fresh, b.spans, sizeof(GrSpan) * b.count);
    delete[] b.spans;
    b.spans = fresh;
    b.capacity = cap;
}

void GrRegion::fromRect(const GrRect& r) {
    if (r.isEmpty()) {
        // Only the count is reset; the arrays stay for reuse.
        count_ = 0;
        return;
    }
    reserveBands(1);
    reserveSpans(bands_[0], 1);
    bands_[0].y1 = r.y1;
    bands_[0].y2 = r.y2;
    bands_[0].count = 1;
    bands_[0].spans[0] = {r.x1, r.x2};
    count_ = 1;
}

void GrRegion::assign(const GrRegion& other) {
    if (&other == this) return;
    reserveBands(other.count_);
    for (int32_t i = 0; i < other.count_; ++i) {
        const GrBand& src = other.bands_[i];
        GrBand& dst = bands_[i];
        reserveSpans(dst, src.count);
        dst.y1 = src.y1;
        dst.y2 = src.y2;
        dst.count = src.count;
        if (src.count) std::memcpy(dst.spans, src.spans, sizeof(GrSpan) * src.count);
    }
    count_ = other.count_;
}

void GrRegion::destroy() {
    // Runs to the capacity, because slots beyond the count may hold arrays from an earlier, larger
    // region.
    for (int32_t i = 0; i < capacity_; ++i) delete[] bands_[i].spans;
    delete[] bands_;
    bands_ = nullptr;
    count_ = capacity_ = 0;
}

// A positive band count is not enough: subtracting a region from itself leaves one band with no
// spans.
bool GrRegion::notEmpty() const {
    for (int32_t i = 0; i < count_; ++i)
        if (bands_[i].count) return true;
    return false;
}

void GrRegion::combine(const GrRegion& other, Op op) {
    const GrRegion& a = *this;
    const GrRegion& b = other;
    int32_t start, end;
    switch (op) {
        case Op::Intersection:
            if (&other == this) return;
            // Also guards the accesses to the first and last band below, which need at least one
            // band on each side.
            if (!a.notEmpty() || !b.notEmpty()) {
                count_ = 0;
                return;
            }
            start = std::max(a.bands_[0].y1, b.bands_[0].y1);
            end = std::min(a.bands_[a.count_ - 1].y2, b.bands_[b.count_ - 1].y2);
            if (start >= end) {
                count_ = 0;
                return;
            }
            break;
        case Op::Difference:
            if (!a.notEmpty() || !b.notEmpty()) return;
            // Without common rows there is nothing to remove, so the region stays untouched.
            if (a.bands_[0].y1 >= b.bands_[b.count_ - 1].y2 ||
                b.bands_[0].y1 >= a.bands_[a.count_ - 1].y2)
                return;
            start = a.bands_[0].y1;
            end = a.bands_[a.count_ - 1].y2;
            break;
        case Op::Union:
        default:
            if (!b.notEmpty()) return;
            if (!a.notEmpty()) {
                assign(b);
                return;
            }
            if (&other == this) return;
            start = std::min(a.bands_[0].y1, b.bands_[0].y1);
            end = std::max(a.bands_[a.count_ - 1].y2, b.bands_[b.count_ - 1].y2);
            break;
    }

    Sweep& s = t_sweep;
    s.clear();
    int32_t ia = 0, ib = 0;
    int32_t y = start;
    // Each pass handles rows [y, next), where both operands keep the same spans. Uniting bands
    // [0,10) and [20,30) gives the slices [0,10), an empty [10,20), and [20,30). After the skips,
    // every candidate for next lies below y, so the loop advances each time.
    while (y < end) {
        while (ia < a.count_ && a.bands_[ia].y2 <= y) ++ia;
        while (ib < b.count_ && b.bands_[ib].y2 <= y) ++ib;
        int32_t next = end;
        const GrSpan* sa = nullptr;
        const GrSpan* sb = nullptr;
        int32_t na = 0, nb = 0;
        if (ia < a.count_) {
            const GrBand& ba = a.bands_[ia];
            if (ba.y1 <= y) {
                sa = ba.spans;
                na = ba.count;
                next = std::min(next, ba.y2);
            } else {
                // The band starts further down: this operand contributes no spans yet, but the
                // slice must stop where it begins.
                next = std::min(next, ba.y1);
            }
        }
        if (ib < b.count_) {
            const GrBand& bb = b.bands_[ib];
            if (bb.y1 <= y) {
                sb = bb.spans;
                nb = bb.count;
                next = std::min(next, bb.y2);
            } else {
                next = std::min(next, bb.y1);
            }
        }
        size_t first = s.spans.size();
        switch (op) {
            case Op::Union:
                UniteSpans(sa, na, sb, nb, s.spans);
                break;
            case Op::Intersection:
                IntersectSpans(sa, na, sb, nb, s.spans);
                break;
            case Op::Difference:
                SubtractSpans(sa, na, sb, nb, s.spans);
                break;
        }
        s.close(y, next, first);
        y = next;
    }
    // From here on the operands' bands are no longer read, so overwriting this region is possible
    // even when it was one of them.
    RegionWriter::write(*this, s);
}

void GrRegion::unite(const GrRegion& other) {
    combine(other, Op::Union);
}
void GrRegion::intersect(const GrRegion& other) {
    combine(other, Op::Intersection);
}
void GrRegion::subtract(const GrRegion& other) {
    combine(other, Op::Difference);
}

namespace {
// The one-rectangle operand of the rectangle operations, one per thread.
GrRegion& RectScratch(const GrRect& r) {
    thread_local GrRegion scratch;
    scratch.fromRect(r);
    return scratch;
}
}  // namespace

void GrRegion::uniteRect(const GrRect& r) {
    if (r.isEmpty()) return;
    unite(RectScratch(r));
}

void GrRegion::intersectRect(const GrRect& r) {
    // Handled here because intersecting with nothing empties the region, whereas uniting or
    // subtracting nothing leaves it alone.
    if (r.isEmpty()) {
        count_ = 0;
        return;
    }
    intersect(RectScratch(r));
}

void GrRegion::subtractRect(const GrRect& r) {
    if (r.isEmpty()) return;
    subtract(RectScratch(r));
}

void GrRegion::offset(int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    for (int32_t i = 0; i < count_; ++i) {
        GrBand& b = bands_[i];
        // Empty bands move as well, so neighbouring bands still meet.
        b.y1 += dy;
        b.y2 += dy;
        for (int32_t j = 0; j < b.count; ++j) {
            b.spans[j].x1 += dx;
            b.spans[j].x2 += dx;
        }
    }
}

void GrRegion::bounds(GrRect& out) const {
    out = {0, 0, 0, 0};
    bool any = false;
    for (int32_t i = 0; i < count_; ++i) {
        const GrBand& b = bands_[i];
        if (!b.count) continue;
        if (!any) {
            // Spans are sorted and do not overlap, so the first and last give the band's
            // horizontal extent.
            out = {b.spans[0].x1, b.y1, b.spans[b.count - 1].x2, b.y2};
            any = true;
        } else {
            out.x1 = std::min(out.x1, b.spans[0].x1);
            out.x2 = std::max(out.x2, b.spans[b.count - 1].x2);
            // Bands are sorted by y, so the latest non-empty one sets the bottom, and the top from
            // the first one stands.
            out.y2 = b.y2;
        }
    }
}

const GrBand* GrRegion::bandAt(int32_t y) const {
    // Greatest band whose y1 <= y, if it reaches below y.
    int32_t lo = 0, hi = count_;
    while (lo < hi) {
        // The search ends with lo as the number of bands starting at or above y. For bands [0,10)
        // and [10,20), y = 10 gives lo = 2 and the second band; y = 25 also gives 2, but that band
        // ends at 20, so the result is null. The band found may have no spans.
        int32_t mid = lo + (hi - lo) / 2;
        if (bands_[mid].y1 <= y)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return nullptr;
    const GrBand& b = bands_[lo - 1];
    return b.y2 > y ? &b : nullptr;
}

GrBand* GrRegion::bandAt(int32_t y) {
    return const_cast<GrBand*>(static_cast<const GrRegion*>(this)->bandAt(y));
}

bool GrRegion::contains(int32_t x, int32_t y) const {
    const GrBand* b = bandAt(y);
    if (!b) return false;
    int32_t lo = 0, hi = b->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (b->spans[mid].x1 <= x)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Same search along x: with touching spans [0,5) and [5,9), x = 5 lands in the second, while x
    // = 9 fails because right edges are exclusive. An empty band leaves lo at 0.
    return lo > 0 && b->spans[lo - 1].x2 > x;
}

void GrRegion::firstPoint(int32_t& x, int32_t& y) const {
    for (int32_t i = 0; i < count_; ++i) {
        // Leading bands can be empty after a subtraction, so the first band is not necessarily the
        // top of the area.
        if (bands_[i].count) {
            x = bands_[i].spans[0].x1;
            y = bands_[i].y1;
            return;
        }
    }
    x = y = 0;
}
