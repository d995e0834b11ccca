#include "graphics/arc.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kQuadrant = 5760;
constexpr int32_t kTurn = 23040;

struct Quad {
    GrRect box;
    int32_t cx, cy;  // the column and row next to the centre
};

Quad QuadBox(int32_t q, int32_t X, int32_t Y, int32_t W, int32_t H) {
    q &= 3;
    Quad r;
    const bool left = q == 1 || q == 2;
    const bool top = q == 0 || q == 1;
    r.box.x1 = left ? X : X + W / 2;
    r.box.x2 = left ? X + (W + 1) / 2 : X + W;
    r.box.y1 = top ? Y : Y + H / 2;
    r.box.y2 = top ? Y + (H + 1) / 2 : Y + H;
    r.cx = left ? r.box.x2 - 1 : r.box.x1;
    r.cy = top ? r.box.y2 - 1 : r.box.y1;
    return r;
}

void PointAt(int32_t a, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t& px, int32_t& py) {
    const long double theta = (long double)a * 0.000272707695624114L;
    px = X + int32_t(((W - 1) * (std::cos(theta) + 1.0L) + 1.0L) / 2.0L);
    py = Y + int32_t(((H - 1) * (1.0L - std::sin(theta)) + 1.0L) / 2.0L);
}

// The part of a quadrant box on the arc's side of P ("x <= px": keep the
// columns up to and including px, "x >= px": from px on).
void Cut(GrRect& b, int32_t px, int32_t py, bool keepLeft, bool keepUp) {
    if (keepLeft)
        b.x2 = std::min(b.x2, px + 1);
    else
        b.x1 = std::max(b.x1, px);
    if (keepUp)
        b.y2 = std::min(b.y2, py + 1);
    else
        b.y1 = std::max(b.y1, py);
}

void Seg(int32_t* s, int32_t a, int32_t b, int32_t c, int32_t d) {
    s[0] = a;
    s[1] = b;
    s[2] = c;
    s[3] = d;
}

// Box cut and wedge of a start (or end) point P in quadrant q.
void StartCut(int32_t q, const Quad& Q, int32_t px, int32_t py, GrRect& b, GrArcWedge& w) {
    const int32_t cx = Q.cx, cy = Q.cy;
    switch (q & 3) {
        case 0:
            Cut(b, px, py, true, true);
            Seg(w.s1, cx, py, cx, cy);
            Seg(w.s2, px, py, cx, cy);
            break;
        case 1:
            Cut(b, px, py, true, false);
            Seg(w.s1, px, py, px, cy);
            Seg(w.s2, px, py, cx, cy);
            break;
        case 2:
            Cut(b, px, py, false, false);
            Seg(w.s1, cx, cy, px, py);
            Seg(w.s2, cx, cy, cx, py);
            break;
        default:
            Cut(b, px, py, false, true);
            Seg(w.s1, cx, cy, px, py);
            Seg(w.s2, px, cy, px, py);
            break;
    }
}

void EndCut(int32_t q, const Quad& Q, int32_t px, int32_t py, GrRect& b, GrArcWedge& w) {
    const int32_t cx = Q.cx, cy = Q.cy;
    switch (q & 3) {
        case 0:
            Cut(b, px, py, false, false);
            Seg(w.s1, px, py, cx, cy);
            Seg(w.s2, px, py, px, cy);
            break;
        case 1:
            Cut(b, px, py, false, true);
            Seg(w.s1, px, py, cx, cy);
            Seg(w.s2, cx, py, cx, cy);
            break;
        case 2:
            Cut(b, px, py, true, true);
            Seg(w.s1, px, cy, px, py);
            Seg(w.s2, cx, cy, px, py);
            break;
        default:
            Cut(b, px, py, true, false);
            Seg(w.s1, cx, cy, cx, py);
            Seg(w.s2, cx, cy, px, py);
            break;
    }
}

}  // namespace

GrArcIterator::GrArcIterator(int32_t X, int32_t Y, int32_t W, int32_t H, int32_t angle1,
                             int32_t extent, const GrRegion& clip)
    : boxTop(Y), boxX_(X), boxW_(W), boxH_(H) {
    if (W < 1 || H < 1) {
        // Nothing will be drawn; the steps end at once.
        x1 = X;
        x2 = X;
        y1 = y2 = Y;
        return;
    }
    int32_t end;
    if (extent >= -(kTurn - 1) && extent <= kTurn - 1) {
        if (extent < 0) {
            angle1 += extent;
            extent = -extent;
        }
        angle1 %= kTurn;
        if (angle1 < 0) angle1 += kTurn;
        end = angle1 + extent;
    } else {
        angle1 = 0;
        end = kTurn;
    }

    const int32_t q1 = angle1 / kQuadrant, q2 = end / kQuadrant;
    int32_t current = q1;
    bool kept = false;
    GrRect keptBox;
    GrArcWedge startWedge{};
    if (angle1 % kQuadrant) {
        int32_t px, py;
        PointAt(angle1, X, Y, W, H, px, py);
        const Quad Q = QuadBox(q1, X, Y, W, H);
        GrRect b = Q.box;
        StartCut(q1, Q, px, py, b, startWedge);
        if (q2 != q1) {
            pieRegion.uniteRect(b);
            wedges[wedgeCount++] = startWedge;
            current = q1 + 1;
        } else {
            kept = true;
            keptBox = b;
        }
    }
    for (int32_t q = current; q < q2; ++q) pieRegion.uniteRect(QuadBox(q, X, Y, W, H).box);
    if (end % kQuadrant) {
        int32_t px, py;
        PointAt(end, X, Y, W, H, px, py);
        const Quad Q = QuadBox(q2, X, Y, W, H);
        GrRect b = kept ? keptBox : Q.box;
        GrArcWedge endWedge{};
        EndCut(q2, Q, px, py, b, endWedge);
        pieRegion.uniteRect(b);
        if (kept) {
            // Both cuts in one quadrant: one wedge between the two radii.
            GrArcWedge merged = startWedge;
            if ((q2 & 3) <= 1)
                std::copy(endWedge.s1, endWedge.s1 + 4, merged.s1);
            else
                std::copy(endWedge.s2, endWedge.s2 + 4, merged.s2);
            wedges[wedgeCount++] = merged;
        } else {
            wedges[wedgeCount++] = endWedge;
        }
    }
    pieRegion.intersect(clip);

    // Midpoint terms.
    const int64_t A = int64_t(W) * W, B = int64_t(H) * H;
    c_ = int64_t(W) * B;
    e_ = A;
    d_ = (2 * int64_t(W) - 1) * B;
    x1 = X;
    x2 = X + W - 1;
    const int32_t m = Y + H / 2;
    y1 = y2 = m;
    if (H % 2 == 0) {
        y1 = m - 1;
        e_ = 2 * A;
        d_ = (2 * int64_t(W) - 1) * B - A;
    }
    d_ = (d_ >> 2) - e_;
    twoW2_ = 2 * A;
    twoH2_ = 2 * B;
}

void GrArcIterator::moveRows() {
    y1 -= 1;
    y2 += 1;
    e_ += twoW2_;
    d_ -= e_;
}

bool GrArcIterator::outlineStep() {
    if (x2 - x1 < 2) return false;
    if (d_ < 0) {
        x1 += 1;
        x2 -= 1;
        c_ -= twoH2_;
        d_ += c_;
        if (d_ < 0) return true;
    }
    moveRows();
    return true;
}

bool GrArcIterator::fillStep() {
    if (boxTop >= y1) return false;
    // The columns close in only while the row is still inside the ellipse; the
    // bound keeps a degenerate box from stepping past its centre.
    while (d_ < 0 && x1 <= x2) {
        x1 += 1;
        x2 -= 1;
        c_ -= twoH2_;
        d_ += c_;
    }
    moveRows();
    return true;
}
