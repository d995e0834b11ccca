// The arc scan iterator shared by drawArc and fillArc of every context: it
// walks an axis-aligned ellipse from its middle row(s) outwards with an exact
// 64-bit midpoint test, and confines drawing to an angle range through a pie
// region (quadrant boxes cut at the two end points, intersected with the
// clip) plus up to two wedges, the triangles of partial quadrants that the
// boxes leave out (used by fillArc).
//
// Angles are in 1/64 degree: 5760 a quadrant, 23040 a full turn, 0 at three
// o'clock, positive counter-clockwise on the screen. Quadrant 0 is the upper
// right, 1 the upper left, 2 the lower left, 3 the lower right.
#pragma once

#include <cstdint>

#include "graphics/region.h"

struct GrArcWedge {
    int32_t s1[4];  // left boundary  {x0, y0, x1, y1}, device coordinates
    int32_t s2[4];  // right boundary
};

class GrArcIterator {
public:
    // Box at (X, Y) of W x H pixels, device coordinates.
    GrArcIterator(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t angle1, int32_t extent,
                  const GrRegion& clip);

    // Advance; false when the iterator has ended.
    bool outlineStep();
    bool fillStep();
    GrRect box() const { return {boxX_, boxTop, boxX_ + boxW_, boxTop + boxH_}; }

    int32_t x1 = 0, x2 = 0;  // leftmost and rightmost x on the current rows
    int32_t y1 = 0, y2 = 0;  // current upper and lower row
    GrRegion pieRegion;
    GrArcWedge wedges[2] = {};
    int32_t wedgeCount = 0;
    int32_t boxTop = 0;

private:
    void moveRows();

    int32_t boxX_ = 0, boxW_ = 0, boxH_ = 0;
    int64_t twoW2_ = 0, twoH2_ = 0, c_ = 0, e_ = 0, d_ = 0;
};
