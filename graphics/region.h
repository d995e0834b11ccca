// Rectangle-list regions: the area type of the graphics layer (clip and
// visible regions of the drawing contexts, window shapes and damage).
//
// A region is a y-sorted list of horizontal bands, each with an x-sorted list
// of spans. Bands follow each other without vertical gaps (a gap is an empty
// band), spans of a band do not overlap (touching spans may stay separate),
// and every operation joins two consecutive bands with equal spans, so that
// the drawing loops can walk a region band by band and run by run.
#pragma once

#include <cstdint>

// {x1, y1, x2, y2}; right and bottom are exclusive.
struct GrRect {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool isEmpty() const { return x2 <= x1 || y2 <= y1; }
    friend bool operator==(const GrRect&, const GrRect&) = default;
};

// x1 <= x < x2.
struct GrSpan {
    int32_t x1, x2;
    friend bool operator==(const GrSpan&, const GrSpan&) = default;
};

// Rows y1 <= y < y2 and their spans; the span array is owned by the region.
struct GrBand {
    int32_t y1, y2;
    GrSpan* spans;
    int32_t count;
    int32_t capacity;
};

class GrRegion {
public:
    GrRegion() = default;
    explicit GrRegion(const GrRect& r) { fromRect(r); }
    GrRegion(const GrRegion& other) { assign(other); }
    GrRegion(GrRegion&& other) noexcept;
    GrRegion& operator=(const GrRegion& other) {
        assign(other);
        return *this;
    }
    GrRegion& operator=(GrRegion&& other) noexcept;
    ~GrRegion() { destroy(); }

    // An empty region without arrays (what a new region already is).
    void init();
    // Empty rectangle: empty region; else one band with one span.
    void fromRect(const GrRect& r);
    void assign(const GrRegion& other);
    // Frees every array; the region is empty afterwards.
    void destroy();

    bool notEmpty() const;

    void unite(const GrRegion& other);
    void uniteRect(const GrRect& r);
    void intersect(const GrRegion& other);
    void intersectRect(const GrRect& r);
    void subtract(const GrRegion& other);
    void subtractRect(const GrRect& r);
    void offset(int32_t dx, int32_t dy);

    // Bounding box of the non-empty bands; {0, 0, 0, 0} when empty.
    void bounds(GrRect& out) const;
    GrRect bounds() const {
        GrRect r;
        bounds(r);
        return r;
    }
    bool contains(int32_t x, int32_t y) const;
    // The band that holds row y, or null.
    GrBand* bandAt(int32_t y);
    const GrBand* bandAt(int32_t y) const;
    // Top-left point of the region; (0, 0) when empty.
    void firstPoint(int32_t& x, int32_t& y) const;
    GrSpan* span(int32_t band, int32_t i) { return &bands_[band].spans[i]; }

    int32_t bandCount() const { return count_; }
    const GrBand& band(int32_t i) const { return bands_[i]; }

private:
    enum class Op { Union, Intersection, Difference };
    void combine(const GrRegion& other, Op op);
    // Makes room for n bands (growing in steps of 10, new slots zeroed).
    void reserveBands(int32_t n);
    static void reserveSpans(GrBand& b, int32_t n);
    friend class RegionWriter;

    GrBand* bands_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};
