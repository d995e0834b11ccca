// The drawing algorithms, written once over a context base (image or screen
// state), a pixel store and a colour model:
//
//   GrGenericSurface<Base, Store>          the base with the store's pixel operations
//   GrGenericContextBase<Surface>          colours, raster operation, and every
//                                          algorithm that needs no colour model
//   GrGenericContext<Surface, Colors>      the operations that convert colours
//
// A context base provides the state fields (clipRegion, visibleRegion, origin,
// deviceOffset, stippleRows, stippleTransparent, width, height, rowStride),
// rowAddress(y), errorRows() (three rows of `width` int32 for dithering, or
// null) and an AccessScope type that each primitive opens over the device
// rectangle it may touch (nothing for images; the screen hides the cursor),
// and a RawAccessScope for the four raw transfers (the screen's is empty: its
// raw transfers serve the cursor, which holds the screen lock itself).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/arc.h"
#include "graphics/colour_model.h"
#include "graphics/context.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "graphics/pixel_store.h"
#include "graphics/region.h"
#include "processor/byte_order.h"

// Traits of the colour models the algorithms need beyond toPixel/toColor.
template <class Colors>
struct GrColorTraits {
    static constexpr int32_t kDepth = 0;
    static constexpr bool kDithers = false;
    static constexpr bool kPremultiplied = false;
    // The pixel holds the three colour channels as its three low bytes (in
    // some order), so per-channel arithmetic can run on the pixel itself.
    static constexpr bool kByteChannels = false;
};
template <>
struct GrColorTraits<GrColors4> {
    static constexpr bool kByteChannels = false;
    static constexpr int32_t kDepth = 4;
    static constexpr bool kDithers = true;
    static constexpr bool kPremultiplied = false;
};
template <>
struct GrColorTraits<GrColors8> {
    static constexpr bool kByteChannels = false;
    static constexpr int32_t kDepth = 8;
    static constexpr bool kDithers = true;
    static constexpr bool kPremultiplied = false;
};
template <>
struct GrColorTraits<GrColors15> {
    static constexpr bool kByteChannels = false;
    static constexpr int32_t kDepth = 15;
    static constexpr bool kDithers = true;
    static constexpr bool kPremultiplied = false;
};
template <>
struct GrColorTraits<GrColors16> {
    static constexpr bool kByteChannels = false;
    static constexpr int32_t kDepth = 16;
    static constexpr bool kDithers = true;
    static constexpr bool kPremultiplied = false;
};
template <>
struct GrColorTraits<GrColors24> {
    static constexpr bool kByteChannels = true;
    static constexpr int32_t kDepth = 24;
    static constexpr bool kDithers = false;
    static constexpr bool kPremultiplied = false;
};
template <>
struct GrColorTraits<GrColorsRGB> {
    static constexpr bool kByteChannels = true;
    static constexpr int32_t kDepth = 32;
    static constexpr bool kDithers = false;
    static constexpr bool kPremultiplied = false;
};
template <>
struct GrColorTraits<GrColorsRGBA> {
    static constexpr bool kByteChannels = false;
    static constexpr int32_t kDepth = 32;
    static constexpr bool kDithers = false;
    static constexpr bool kPremultiplied = true;
};

namespace GrAlgo {

inline int32_t CeilDiv(int32_t a, int32_t b) {  // b > 0
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// x along an edge from (x0, y0) to (x1, y1): at row y0 + k it is
// x0 + ceil(k * (x1 - x0) / (y1 - y0)), stepped with integers only. A
// horizontal edge stays at x0.
struct EdgeWalker {
    int32_t x = 0, q = 0, r = 0, e = 0, dy = 0;
    void start(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        x = x0;
        dy = y1 - y0;
        if (dy <= 0) {
            q = r = e = dy = 0;
            return;
        }
        const int32_t dx = x1 - x0;
        q = CeilDiv(dx, dy);
        r = dx - q * dy;
        e = dy - 1;
    }
    void step() {
        if (dy <= 0) return;
        x += q;
        e += r;
        if (e < 0) {
            x -= 1;
            e += dy;
        }
    }
};

inline GrRect Intersect(const GrRect& a, const GrRect& b) {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}
inline GrRect Moved(const GrRect& r, int32_t dx, int32_t dy) {
    return {r.x1 + dx, r.y1 + dy, r.x2 + dx, r.y2 + dy};
}
inline int32_t Clamp255(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// (c x f) >> 8 for each of the three low bytes of x (f <= 255): red and blue
// share one multiplication, their products cannot reach the other's lane.
inline uint32_t ScaleLanes(uint32_t x, uint32_t f) {
    return ((((x & 0xFF00FF) * f) >> 8) & 0xFF00FF) | ((((x & 0x00FF00) * f) >> 8) & 0x00FF00);
}
// min(255, a + b) for each of the three low bytes.
inline uint32_t AddLanes(uint32_t a, uint32_t b) {
    uint32_t rb = (a & 0xFF00FF) + (b & 0xFF00FF);
    uint32_t g = (a & 0x00FF00) + (b & 0x00FF00);
    rb |= ((rb & 0x01000100) >> 8) * 0xFF;
    if (g & 0x10000) g = 0xFF00;
    return (rb & 0xFF00FF) | (g & 0x00FF00);
}

}  // namespace GrAlgo

// A planar store (the 16-colour screen) writes through a graphics
// controller: its runs take a row and a column instead of a byte address,
// and it cannot read pixels back.
template <class Surface>
constexpr bool GrIsPlanar = requires {
    Surface::kPlanar;
};

template <class Base, class Store>
class GrGenericSurface : public Base, public Store {
public:
    using Store::kBytes;
    using Pixel = typename Store::Pixel;
    template <class... Args>
    explicit GrGenericSurface(Args&&... args) : Base(std::forward<Args>(args)...) {}
};

template <class Surface>
class GrGenericContextBase : public Surface {
public:
    using Pixel = typename Surface::Pixel;
    static constexpr int32_t N = Surface::kBytes;
    using Scope = typename Surface::AccessScope;
    using RawScope = typename Surface::RawAccessScope;

    template <class... Args>
    explicit GrGenericContextBase(Args&&... args) : Surface(std::forward<Args>(args)...) {}

    // Foreground 0, background all ones of the pixel width.
    Pixel foregroundPixel = 0;
    Pixel backgroundPixel = Pixel(N == 3 ? 0xFFFFFFFFu : ~Pixel(0));
    int32_t rasterOp = kRasterCopy;

    void setRasterOp(int32_t op) override { rasterOp = op; }
    int32_t getRasterOp() override { return rasterOp; }

    // --- the three writers of every stippled primitive ---

    void stipplePixel(uint8_t* row, int32_t x, uint8_t s) {
        const bool on = (s >> (x & 7)) & 1;
        const bool t = this->stippleTransparent;
        if (rasterOp == kRasterCopy) {
            if (on)
                this->setPixel(row, x, foregroundPixel);
            else if (!t)
                this->setPixel(row, x, backgroundPixel);
        } else if (on || !t) {
            this->invertPixel(row, x);
        }
    }

    void stippleSpan(uint8_t* row, int32_t x, int32_t n, uint8_t s) {
        if (n <= 0) return;
        const bool t = this->stippleTransparent;
        if (rasterOp == kRasterCopy) {
            if (s == 0xFF) {
                this->fillRun(row, x, n, foregroundPixel);
                return;
            }
            if (s == 0) {
                if (!t) this->fillRun(row, x, n, backgroundPixel);
                return;
            }
        } else if (s == 0xFF || !t) {
            this->invertRun(row, x, n);
            return;
        }
        for (int32_t i = 0; i < n; ++i) stipplePixel(row, x + i, s);
    }

    void stippleColumn(int32_t x, int32_t y, int32_t n) {
        if constexpr (GrIsPlanar<Surface>) {
            this->planarColumn(x, y, n, foregroundPixel, backgroundPixel, rasterOp);
            return;
        }
        for (int32_t i = 0; i < n; ++i)
            stipplePixel(this->rowAddress(y + i), x, this->stippleRows[(y + i) & 7]);
    }

    // Spans of a region (device coordinates) with the stipple row of each row.
    void stippleRegion(const GrRegion& r) {
        for (int32_t b = 0; b < r.bandCount(); ++b) {
            const GrBand& band = r.band(b);
            for (int32_t y = band.y1; y < band.y2; ++y) {
                uint8_t* row = this->rowAddress(y);
                const uint8_t s = this->stippleRows[y & 7];
                for (int32_t i = 0; i < band.count; ++i)
                    stippleSpan(row, band.spans[i].x1, band.spans[i].x2 - band.spans[i].x1, s);
            }
        }
    }

    // The span [x1, x2) of row y cut by a region, with the stipple.
    void stippleSpanClipped(const GrRegion& r, int32_t y, int32_t x1, int32_t x2) {
        const GrBand* band = r.bandAt(y);
        if (!band || x1 >= x2) return;
        uint8_t* row = this->rowAddress(y);
        const uint8_t s = this->stippleRows[y & 7];
        for (int32_t i = 0; i < band->count; ++i) {
            const int32_t a = std::max(x1, band->spans[i].x1);
            const int32_t b = std::min(x2, band->spans[i].x2);
            if (a < b) stippleSpan(row, a, b - a, s);
        }
    }

    // Clip intersected with a device rectangle, in the context's work region.
    const GrRegion& clipTo(const GrRect& box) {
        work_.assign(this->clipRegion);
        work_.intersectRect(box);
        return work_;
    }

    // Whether the clip region holds all of the non-empty box: one span of
    // each band over its rows covers it, so that clipping it would give
    // the box itself (a glyph or a small picture in a window is the usual
    // case, and it needs no region built).
    bool clipHolds(const GrRect& box) const {
        if (box.isEmpty()) return false;
        const GrRegion& c = this->clipRegion;
        int32_t y = box.y1;
        for (int32_t b = 0; b < c.bandCount(); ++b) {
            const GrBand& band = c.band(b);
            if (band.y2 <= y) continue;
            if (band.y1 > y) return false;
            bool covered = false;
            for (int32_t k = 0; k < band.count && !covered; ++k)
                covered = band.spans[k].x1 <= box.x1 && band.spans[k].x2 >= box.x2;
            if (!covered) return false;
            y = band.y2;
            if (y >= box.y2) return true;
        }
        return false;
    }

    // --- points, lines, fills, polygons ---

    void drawPoint(int32_t x, int32_t y) override {
        x += this->origin[0];
        y += this->origin[1];
        if (!this->clipRegion.contains(x, y)) return;
        Scope scope(*this, GrRect{x, y, x + 1, y + 1});
        stipplePixel(this->rowAddress(y), x, this->stippleRows[y & 7]);
    }

    void fillRegion(const GrRegion& r) override {
        work_.assign(r);
        work_.offset(this->origin[0], this->origin[1]);
        work_.intersect(this->clipRegion);
        if (!work_.notEmpty()) return;
        Scope scope(*this, work_);
        stippleRegion(work_);
    }

    void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override {
        x1 += this->origin[0];
        y1 += this->origin[1];
        x2 += this->origin[0];
        y2 += this->origin[1];
        int32_t xs = x1, ys = y1, xe = x2, ye = y2;
        if (y2 < y1) {
            xs = x2, ys = y2, xe = x1, ye = y1;
        }
        const int32_t step = xe < xs ? -1 : 1;
        const GrRect box{std::min(xs, xe), ys, std::max(xs, xe) + 1, ye + 1};
        const GrRegion& r = clipTo(box);
        if (!r.notEmpty()) return;
        Scope scope(*this, r);
        const int32_t dx = (xe > xs ? xe - xs : xs - xe) + 1;
        const int32_t dy = ye - ys + 1;
        if (dx == 1) {
            for (int32_t b = 0; b < r.bandCount(); ++b)
                if (r.band(b).count) stippleColumn(xs, r.band(b).y1, r.band(b).y2 - r.band(b).y1);
        } else if (dy == 1) {
            stippleSpanClipped(r, ys, box.x1, box.x2);
        } else if (dx < dy) {
            int32_t e = 0, x = xs;
            for (int32_t y = ys; y <= ye; ++y) {
                if (r.contains(x, y))
                    stipplePixel(this->rowAddress(y), x, this->stippleRows[y & 7]);
                e += dx;
                if (e >= dy) {
                    e -= dy;
                    x += step;
                }
            }
        } else {
            int32_t e = 0, y = ys;
            for (int32_t x = xs;; x += step) {
                if (r.contains(x, y))
                    stipplePixel(this->rowAddress(y), x, this->stippleRows[y & 7]);
                if (x == xe) break;
                e += dy;
                if (e >= dx) {
                    e -= dx;
                    y += 1;
                }
            }
        }
    }

    void fillPolygon(const int16_t points[][2], uint32_t count) override {
        if (count < 3 || !points) return;
        const int32_t ox = this->origin[0], oy = this->origin[1];
        auto px = [&](uint32_t i) { return int32_t(points[i][0]) + ox; };
        auto py = [&](uint32_t i) { return int32_t(points[i][1]) + oy; };
        uint32_t top = 0;
        GrRect box{px(0), py(0), px(0), py(0)};
        for (uint32_t i = 1; i < count; ++i) {
            box.x1 = std::min(box.x1, px(i));
            box.x2 = std::max(box.x2, px(i));
            box.y2 = std::max(box.y2, py(i));
            if (py(i) < box.y1) {
                box.y1 = py(i);
                top = i;
            }
        }
        // Column maxx and row maxy are never painted.
        const GrRegion& r = clipTo(box);
        if (!r.notEmpty()) return;
        Scope scope(*this, r);
        auto prev = [count](uint32_t i) { return i == 0 ? count - 1 : i - 1; };
        auto next = [count](uint32_t i) { return i + 1 == count ? 0 : i + 1; };

        uint32_t endA = prev(top), endB = next(top);
        GrAlgo::EdgeWalker wa, wb;
        int32_t y = py(top);
        wa.start(px(top), y, px(endA), py(endA));
        wb.start(px(top), y, px(endB), py(endB));
        // Each chain moves at most once round the polygon: a shape that is not
        // y-monotone cannot make the walk run forever.
        uint32_t movesA = 0, movesB = 0;
        for (;;) {
            while (y < py(endA)) {
                while (py(endB) <= y && movesB <= count) {
                    const uint32_t v = endB;
                    endB = next(endB);
                    ++movesB;
                    wb.start(px(v), y, px(endB), py(endB));
                }
                const int32_t xa = wa.x, xb = wb.x;
                stippleSpanClipped(r, y, std::min(xa, xb), std::max(xa, xb));
                wa.step();
                wb.step();
                ++y;
            }
            if (endA == endB || ++movesA > count) break;
            const uint32_t v = endA;
            endA = prev(endA);
            wa.start(px(v), y, px(endA), py(endA));
        }
    }

    // --- arcs ---

    void drawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t angle1,
                 int32_t extent) override {
        if (w < 0 || h < 0) return;
        GrArcIterator it(x + this->origin[0], y + this->origin[1], w + 1, h + 1, angle1, extent,
                         this->clipRegion);
        if (!it.pieRegion.notEmpty()) return;
        Scope scope(*this, it.pieRegion);
        auto plot = [&](int32_t px, int32_t py) {
            if (it.pieRegion.contains(px, py))
                stipplePixel(this->rowAddress(py), px, this->stippleRows[py & 7]);
        };
        do {
            plot(it.x2, it.y1);
            if (it.x1 != it.x2) plot(it.x1, it.y1);
            if (it.y2 != it.y1) {
                plot(it.x1, it.y2);
                if (it.x2 != it.x1) plot(it.x2, it.y2);
            }
        } while (it.outlineStep());
    }

    void fillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t angle1,
                 int32_t extent) override {
        if (w < 2 || h < 2) return;
        GrArcIterator it(x + this->origin[0] + 1, y + this->origin[1] + 1, w - 1, h - 1, angle1,
                         extent, this->clipRegion);
        if (!it.pieRegion.notEmpty() && it.wedgeCount == 0) return;
        // The ellipse's box within the clip: a part of the box the clip
        // leaves out is never drawn, so a cursor there stays.
        const GrRegion& area = this->clipTo(it.box());
        if (!area.notEmpty()) return;
        Scope scope(*this, area);
        if (it.pieRegion.notEmpty()) {
            do {
                stippleSpanClipped(it.pieRegion, it.y1, it.x1, it.x2 + 1);
                if (it.y2 != it.y1) stippleSpanClipped(it.pieRegion, it.y2, it.x1, it.x2 + 1);
            } while (it.fillStep());
        }
        if (it.wedgeCount == 0) return;
        GrRegion outside(this->clipRegion);
        outside.subtract(it.pieRegion);
        for (int32_t k = 0; k < it.wedgeCount; ++k) fillWedge(it.wedges[k], outside);
    }

    // The triangle of a partial quadrant between its two boundary segments.
    // Its spans are taken out of `outside` once painted: with an odd box the
    // middle row belongs to two quadrants, and a second wedge there must not
    // paint (and in invert mode restore) the same pixels again.
    void fillWedge(const GrArcWedge& wg, GrRegion& outside) {
        const int32_t a0 = wg.s1[0], a1 = wg.s1[1], a2 = wg.s1[2], a3 = wg.s1[3];
        const int32_t b0 = wg.s2[0], b1 = wg.s2[1], b2 = wg.s2[2], b3 = wg.s2[3];
        GrRegion cut(outside);
        cut.intersectRect(
            {std::min(a0, a2), std::min(a1, b1), std::max(b0, b2) + 1, std::max(a3, b3) + 1});
        if (!cut.notEmpty()) return;
        GrRegion painted;
        auto span = [&](int32_t y, int32_t x1, int32_t x2) {
            stippleSpanClipped(cut, y, x1, x2);
            if (x1 < x2) painted.uniteRect({x1, y, x2, y + 1});
        };
        GrAlgo::EdgeWalker L, R;
        L.start(a0, a1, a2, a3);
        R.start(b0 + 1, b1, b2 + 1, b3);
        int32_t y = std::min(a1, b1);
        const int32_t both = std::min(a3, b3);
        for (; y < a1; ++y, R.step()) span(y, b0, R.x);
        for (; y < b1; ++y, L.step()) span(y, L.x, a0 + 1);
        for (; y <= both; ++y, L.step(), R.step()) span(y, L.x, R.x);
        for (; y <= a3; ++y, L.step()) span(y, L.x, a2 + 1);
        for (; y <= b3; ++y, R.step()) span(y, b2, R.x);
        outside.subtract(painted);
    }

    // --- bitmaps and masks ---

    // One bit-blit for every 1-bit picture. pitch 0: rows follow each other
    // without padding (bit j * w + i of the stream, least significant first).
    void blitBits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t pitch, const uint8_t* bits,
                  bool masked, bool transparent, bool msbFirst, int32_t op) {
        if (!bits || w <= 0 || h <= 0) return;
        const GrRect box{x, y, x + w, y + h};
        const bool holds = clipHolds(box);
        const GrRegion* r = nullptr;
        if (!holds) {
            r = &clipTo(box);
            if (!r->notEmpty()) return;
        }
        std::optional<Scope> scope;
        if (holds)
            scope.emplace(*this, box);
        else
            scope.emplace(*this, *r);
        const bool savedT = this->stippleTransparent;
        const int32_t savedOp = rasterOp;
        this->stippleTransparent = transparent;
        rasterOp = op;
        if (holds) {
            blitRows(x, y, w, pitch, bits, masked, msbFirst, y, y + h, x, x + w);
        } else {
            for (int32_t b = 0; b < r->bandCount(); ++b) {
                const GrBand& band = r->band(b);
                for (int32_t k = 0; k < band.count; ++k)
                    blitRows(x, y, w, pitch, bits, masked, msbFirst, band.y1, band.y2,
                             band.spans[k].x1, band.spans[k].x2);
            }
        }
        this->stippleTransparent = savedT;
        rasterOp = savedOp;
    }

    // The device rectangle [x1, x2) x [y1, y2) of a bit-blit whose picture
    // starts at (x, y).
    void blitRows(int32_t x, int32_t y, int32_t w, int32_t pitch, const uint8_t* bits, bool masked,
                  bool msbFirst, int32_t y1, int32_t y2, int32_t x1, int32_t x2) {
        for (int32_t py = y1; py < y2; ++py) {
            uint8_t* row = this->rowAddress(py);
            const int32_t j = py - y;
            // Rows of bytes, most significant bit first, drawn in the
            // foreground where set: a zero byte is eight pixels left alone
            // (a masked copy with a solid stipple) or in the background.
            if (pitch > 0 && msbFirst &&
                (!masked || (rasterOp == kRasterCopy && this->stippleRows[py & 7] == 0xFF))) {
                const uint8_t* line = bits + size_t(j) * size_t(pitch);
                for (int32_t i = x1 - x; i < x2 - x;) {
                    const uint8_t byte = line[size_t(i / 8)];
                    const int32_t end = std::min(x2 - x, (i | 7) + 1);
                    if (masked) {
                        // Only the set bits of the byte inside [i, end).
                        const uint32_t from = uint32_t(i & 7), to = uint32_t(end - (i & ~7));
                        uint32_t set = byte & (0xFFu >> from) & ~(0xFFu >> to);
                        const int32_t at = x + (i & ~7);
                        while (set) {
                            const int32_t b = __builtin_clz(set) - 24;
                            this->setPixel(row, at + b, foregroundPixel);
                            set &= ~(0x80u >> b);
                        }
                        i = end;
                        continue;
                    }
                    for (; i < end; ++i)
                        this->setPixel(
                            row, x + i,
                            (byte >> (7 - (i & 7))) & 1 ? foregroundPixel : backgroundPixel);
                }
                continue;
            }
            // An unpadded stream (least significant bit first) drawn in the
            // foreground where set, eight pixels to a step.
            if (pitch <= 0 && masked && rasterOp == kRasterCopy &&
                this->stippleRows[py & 7] == 0xFF) {
                const uint64_t n0 = uint64_t(j) * uint64_t(w);
                for (int32_t i = x1 - x; i < x2 - x; i += 8) {
                    const int32_t k = std::min(8, x2 - x - i);
                    const uint64_t n = n0 + uint64_t(i);
                    const uint32_t shift = uint32_t(n & 7);
                    uint32_t set = uint32_t(bits[n >> 3]) >> shift;
                    // The next byte only when the k bits reach into it.
                    if (shift + uint32_t(k) > 8) set |= uint32_t(bits[(n >> 3) + 1]) << (8 - shift);
                    set &= (1u << k) - 1;
                    while (set) {
                        this->setPixel(row, x + i + __builtin_ctz(set), foregroundPixel);
                        set &= set - 1;
                    }
                }
                continue;
            }
            for (int32_t px = x1; px < x2; ++px) {
                const int32_t i = px - x;
                bool on;
                if (pitch > 0) {
                    const uint8_t byte = bits[size_t(j) * size_t(pitch) + size_t(i / 8)];
                    on = msbFirst ? (byte >> (7 - (i & 7))) & 1 : (byte >> (i & 7)) & 1;
                } else {
                    const uint64_t n = uint64_t(j) * uint64_t(w) + uint64_t(i);
                    on = (bits[n / 8] >> (n & 7)) & 1;
                }
                if (!masked)
                    this->setPixel(row, px, on ? foregroundPixel : backgroundPixel);
                else if (on)
                    stipplePixel(row, px, this->stippleRows[py & 7]);
            }
        }
    }

    void drawBitmap(int32_t x, int32_t y, const GrBitmap* b) override {
        if (!b) return;
        blitBits(x + this->origin[0], y + this->origin[1], b->width, b->height, b->pitch(), b->bits,
                 false, false, false, rasterOp);
    }

    void drawMask(int32_t x, int32_t y, const GrBitmap* b) override {
        if (!b) return;
        blitBits(x + this->origin[0], y + this->origin[1], b->width, b->height, b->pitch(), b->bits,
                 true, this->stippleTransparent, false, rasterOp);
    }

    // --- text ---

    void drawText(int32_t x, int32_t y, const char* text, int32_t length, GrFont* font,
                  bool transparent) override {
        if (!text) length = 0;
        drawGlyphs(x, y, length, font, transparent,
                   [text](int32_t i) { return uint32_t(uint8_t(text[i])); });
    }

    void drawText16(int32_t x, int32_t y, const uint16_t* text, int32_t length, GrFont* font,
                    bool transparent) override {
        if (!text) length = 0;
        drawGlyphs(x, y, length, font, transparent, [text](int32_t i) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(text + i);
            return uint32_t(Processor::Bytes::GetLe16(p));
        });
    }

    template <class CodeAt>
    void drawGlyphs(int32_t x, int32_t y, int32_t length, GrFont* font, bool transparent,
                    CodeAt codeAt) {
        if (!font || !font->isUsable()) return;
        // One scope over no area around the whole text: the glyphs' own
        // scopes nest inside it, so a cursor they hide comes back once.
        Scope outer(*this, GrRect{});
        constexpr int32_t kOpen = 2147483647;
        const int32_t ox = this->origin[0], oy = this->origin[1];
        int32_t pen = x + ox;
        const int32_t base = y + oy;
        const int32_t top = base - font->ascent();
        const int32_t bottom = top + font->height();
        GrRegion background;
        if (!transparent) {
            background.assign(this->clipRegion);
            background.intersectRect({pen, top, kOpen, bottom});
        }
        uint32_t previous = 0;
        for (int32_t k = 0; k < length; ++k) {
            const uint32_t code = codeAt(k);
            GrGlyph g{};
            if (!font->getGlyph(code, g)) {
                previous = code;
                continue;
            }
            GrRect box{pen + g.left, base - g.top, pen + g.left + g.width, base - g.top + g.height};
            pen += g.advance;
            int32_t kern[2];
            if (previous != 0 && font->getKerning(kern, code, previous))
                box = GrAlgo::Moved(box, kern[0], kern[1]);
            previous = code;
            if (!transparent) background.subtractRect(box);
            if (g.width <= 0 || g.height <= 0 || !g.bits) continue;
            if (g.bitsPerPixel == 1) {
                blitBits(box.x1, box.y1, g.width, g.height, g.pitch, g.bits, transparent,
                         this->stippleTransparent, true, rasterOp);
            } else if (!blendGlyph(box, g.bits, g.width, transparent)) {
                GrImage cover;
                cover.wrap(g.width, g.height, nullptr, const_cast<uint8_t*>(g.bits), kGrImageAlpha);
                const GrBlendMode mode{uint8_t(transparent ? 1 : 0), 0, 0, 0};
                this->blendImage(GrAlgo::Moved(box, -ox, -oy), &cover, 0, 0, &mode);
                cover.detach();
            }
        }
        background.subtractRect({pen, top, kOpen, bottom});
        if (!background.notEmpty()) return;
        Scope scope(*this, background);
        for (int32_t b = 0; b < background.bandCount(); ++b) {
            const GrBand& band = background.band(b);
            for (int32_t py = band.y1; py < band.y2; ++py) {
                uint8_t* row = this->rowAddress(py);
                for (int32_t i = 0; i < band.count; ++i)
                    this->fillRun(row, band.spans[i].x1, band.spans[i].x2 - band.spans[i].x1,
                                  backgroundPixel);
            }
        }
    }

protected:
    // A coverage glyph at its device box (rows of width bytes) through the
    // clip, as blendImage draws it; false when the colour model has no
    // direct way and the glyph goes through blendImage.
    virtual bool blendGlyph(const GrRect&, const uint8_t*, int32_t, bool) { return false; }

    // The transfer area: the destination rectangle (device coordinates) cut
    // to where the source image has pixels, so that no span reads or writes
    // outside the image.
    static GrRect cutToImage(const GrRect& d, const GrImage* img, int32_t sx, int32_t sy) {
        return GrAlgo::Intersect(
            d, {d.x1 - sx, d.y1 - sy, d.x1 - sx + img->width, d.y1 - sy + img->height});
    }

    // Raw transfers: the rectangle cut to the target and to the image; the
    // source position stays where it was when the target cut moved x1 or y1.
    bool rawArea(GrRect& d, const GrImage* img, int32_t& sx, int32_t& sy) const {
        d.x1 = std::max(d.x1, 0);
        d.y1 = std::max(d.y1, 0);
        d.x2 = std::min(d.x2, this->width);
        d.y2 = std::min(d.y2, this->height);
        // A source position before the image's start moves the area instead.
        if (sx < 0) {
            d.x1 -= sx;
            sx = 0;
        }
        if (sy < 0) {
            d.y1 -= sy;
            sy = 0;
        }
        if (img->width < d.x2 + sx - d.x1) d.x2 = d.x1 + img->width - sx;
        if (img->height < d.y2 + sy - d.y1) d.y2 = d.y1 + img->height - sy;
        return !d.isEmpty();
    }

    // Same-store row copies of the spans of r from an image.
    void copyFromImage(const GrRegion& r, const GrRect& d, const GrImage* img, int32_t sx,
                       int32_t sy) {
        const size_t srcStride = size_t(img->width) * N;
        for (int32_t b = 0; b < r.bandCount(); ++b) {
            const GrBand& band = r.band(b);
            for (int32_t py = band.y1; py < band.y2; ++py) {
                uint8_t* row = this->rowAddress(py);
                const uint8_t* src = img->pixels + size_t(sy + py - d.y1) * srcStride;
                for (int32_t k = 0; k < band.count; ++k) {
                    const int32_t x1 = band.spans[k].x1;
                    if constexpr (GrIsPlanar<Surface>)
                        this->copyRun(row, x1, src + size_t(sx + x1 - d.x1), band.spans[k].x2 - x1);
                    else
                        this->copyRun(row + size_t(x1) * N, src + size_t(sx + x1 - d.x1) * N,
                                      band.spans[k].x2 - x1);
                }
            }
        }
    }

    void copyThroughMask(const GrRegion& r, const GrRect& d, const GrImage* img,
                         const GrBitmap* mask, int32_t sx, int32_t sy) {
        for (int32_t b = 0; b < r.bandCount(); ++b) {
            const GrBand& band = r.band(b);
            for (int32_t py = band.y1; py < band.y2; ++py) {
                uint8_t* row = this->rowAddress(py);
                const int32_t j = sy + py - d.y1;
                const uint8_t* src = img->pixels + size_t(j) * size_t(img->width) * N;
                for (int32_t k = 0; k < band.count; ++k) {
                    for (int32_t px = band.spans[k].x1; px < band.spans[k].x2; ++px) {
                        const int32_t i = sx + px - d.x1;
                        if (!mask->bit(i, j)) continue;
                        if constexpr (GrIsPlanar<Surface>)
                            this->setPixel(row, px, src[i]);
                        else
                            this->copyRun(row + size_t(px) * N, src + size_t(i) * N, 1);
                    }
                }
            }
        }
    }

    void copyToImage(const GrRegion& r, const GrRect& s, GrImage* img, int32_t dx, int32_t dy) {
        const size_t dstStride = size_t(img->width) * N;
        for (int32_t b = 0; b < r.bandCount(); ++b) {
            const GrBand& band = r.band(b);
            for (int32_t py = band.y1; py < band.y2; ++py) {
                const uint8_t* row = this->rowAddress(py);
                uint8_t* dst = img->pixels + size_t(dy + py - s.y1) * dstStride;
                for (int32_t k = 0; k < band.count; ++k) {
                    const int32_t x1 = band.spans[k].x1;
                    // Nothing to read on a planar screen: index 0, as readPixel.
                    if constexpr (GrIsPlanar<Surface>)
                        std::memset(dst + size_t(dx + x1 - s.x1), 0, size_t(band.spans[k].x2 - x1));
                    else
                        this->copyRun(dst + size_t(dx + x1 - s.x1) * N, row + size_t(x1) * N,
                                      band.spans[k].x2 - x1);
                }
            }
        }
    }

    GrRegion work_;
};

template <class Surface, class Colors>
class GrGenericContext : public GrGenericContextBase<Surface>, public Colors {
public:
    using BaseT = GrGenericContextBase<Surface>;
    using Pixel = typename BaseT::Pixel;
    using Traits = GrColorTraits<Colors>;
    using Scope = typename BaseT::Scope;
    using RawScope = typename BaseT::RawScope;
    static constexpr int32_t N = BaseT::N;
    static constexpr int32_t kOwnDepth = Traits::kDepth;

    template <class... Args>
    explicit GrGenericContext(Args&&... args) : BaseT(std::forward<Args>(args)...) {}

    static Pixel toPixel(GrColor c) { return Pixel(Colors::toPixel(c)); }
    static GrColor toColor(uint32_t p) { return Colors::toColor(p); }

    // An image whose pixels this context copies byte for byte.
    static bool isOwnFormat(const GrImage* img) {
        return img && img->depth == kOwnDepth && img->bytesPerPixel == N;
    }

    void setBackground(GrColor c) override { this->backgroundPixel = toPixel(c); }
    void setForeground(GrColor c) override { this->foregroundPixel = toPixel(c); }

    GrColor readPixel(int32_t x, int32_t y) override {
        x += this->origin[0];
        y += this->origin[1];
        if (!this->clipRegion.contains(x, y)) return 0;
        Scope scope(*this, GrRect{x, y, x + 1, y + 1});
        return toColor(this->getPixel(this->rowAddress(y), x));
    }

    void blendRegion(const GrRegion& r, uint8_t alpha) override {
        GrRect box;
        r.bounds(box);
        const GrBlendMode mode{1, 1, 1, alpha};
        blendImage(box, nullptr, 0, 0, &mode);
    }

    void drawImage(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy) override {
        if (!img) return;
        if (img->hasAlpha()) {
            const GrBlendMode mode{uint8_t((img->flags & kGrImageBlendBackground) ? 0 : 1),
                                   uint8_t((img->flags & kGrImageNoDither) ? 0 : 1), 0, 0};
            blendImage(dst, img, sx, sy, &mode);
            return;
        }
        if (isOwnFormat(img)) {
            if (!img->pixels) return;
            const GrRect d = GrAlgo::Moved(dst, this->origin[0], this->origin[1]);
            const GrRegion& r = this->clipTo(this->cutToImage(d, img, sx, sy));
            if (!r.notEmpty()) return;
            Scope scope(*this, r);
            this->copyFromImage(r, d, img, sx, sy);
            return;
        }
        std::unique_ptr<GrContext> tmp(const_cast<GrImage*>(img)->createContext());
        if (tmp) copyFromContext(dst, tmp.get(), sx, sy);
    }

    void drawImageMasked(const GrRect& dst, const GrImage* img, const GrBitmap* mask, int32_t sx,
                         int32_t sy) override {
        if (!img || !mask || !mask->bits || mask->width != img->width ||
            mask->height != img->height)
            return;
        // Copied without conversion: an image of another format would be read
        // with the wrong pixel size.
        if (!isOwnFormat(img) || !img->pixels) return;
        const GrRect d = GrAlgo::Moved(dst, this->origin[0], this->origin[1]);
        const GrRegion& r = this->clipTo(this->cutToImage(d, img, sx, sy));
        if (!r.notEmpty()) return;
        Scope scope(*this, r);
        this->copyThroughMask(r, d, img, mask, sx, sy);
    }

    void readImage(const GrRect& src, GrImage* img, int32_t dx, int32_t dy) override {
        if (!img) return;
        if (isOwnFormat(img)) {
            if (!img->pixels) return;
            const GrRect s = GrAlgo::Moved(src, this->origin[0], this->origin[1]);
            // Cut to where the image has room: (dx, dy) takes the pixel at s.x1, s.y1.
            const GrRect room{s.x1 - dx, s.y1 - dy, s.x1 - dx + img->width,
                              s.y1 - dy + img->height};
            const GrRegion& r = this->clipTo(GrAlgo::Intersect(s, room));
            if (!r.notEmpty()) return;
            Scope scope(*this, r);
            this->copyToImage(r, s, img, dx, dy);
            return;
        }
        std::unique_ptr<GrContext> tmp(img->createContext());
        if (!tmp) return;
        tmp->copyFromContext({dx, dy, dx + (src.x2 - src.x1), dy + (src.y2 - src.y1)}, this, src.x1,
                             src.y1);
    }

    void copyFromContext(const GrRect& dst, GrContext* src, int32_t sx, int32_t sy) override {
        if (!src) return;
        const GrRect d = GrAlgo::Moved(dst, this->origin[0], this->origin[1]);
        const GrRegion& r = this->clipTo(d);
        if (!r.notEmpty()) return;
        Scope scope(*this, r);
        for (int32_t b = 0; b < r.bandCount(); ++b) {
            const GrBand& band = r.band(b);
            for (int32_t py = band.y1; py < band.y2; ++py) {
                uint8_t* row = this->rowAddress(py);
                for (int32_t k = 0; k < band.count; ++k)
                    for (int32_t px = band.spans[k].x1; px < band.spans[k].x2; ++px)
                        this->setPixel(row, px,
                                       toPixel(src->readPixel(sx + px - d.x1, sy + py - d.y1)));
            }
        }
    }

    void blendImage(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy,
                    const GrBlendMode* m) override {
        if (!m || (img && !img->isRGB())) return;
        GrRect d = GrAlgo::Moved(dst, this->origin[0], this->origin[1]);
        const GrRect area = img ? this->cutToImage(d, img, sx, sy) : d;
        if (this->clipHolds(area)) {
            Scope scope(*this, area);
            blendSpan(area.x1, area.y1, area.x2 - area.x1, area.y2 - area.y1, img,
                      sx + area.x1 - d.x1, sy + area.y1 - d.y1, *m);
            return;
        }
        const GrRegion& r = this->clipTo(area);
        if (!r.notEmpty()) return;
        Scope scope(*this, r);
        for (int32_t b = 0; b < r.bandCount(); ++b) {
            const GrBand& band = r.band(b);
            for (int32_t k = 0; k < band.count; ++k)
                blendSpan(band.spans[k].x1, band.y1, band.spans[k].x2 - band.spans[k].x1,
                          band.y2 - band.y1, img, sx + band.spans[k].x1 - d.x1, sy + band.y1 - d.y1,
                          *m);
        }
    }

    void drawImageRaw(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy) override {
        if (!img || !img->pixels || img->bytesPerPixel != N) return;
        GrRect d = dst;
        if (!this->rawArea(d, img, sx, sy)) return;
        GrRegion& r = rawRegion(d);
        RawScope scope(*this, d);
        this->copyFromImage(r, d, img, sx, sy);
    }

    void drawImageMaskedRaw(const GrRect& dst, const GrImage* img, const GrBitmap* mask, int32_t sx,
                            int32_t sy) override {
        if (!img || !img->pixels || !mask || !mask->bits || img->bytesPerPixel != N) return;
        GrRect d = dst;
        if (!this->rawArea(d, img, sx, sy)) return;
        // The mask is read at the image's positions: it must be at least as large.
        if (mask->width < img->width || mask->height < img->height) return;
        GrRegion& r = rawRegion(d);
        RawScope scope(*this, d);
        this->copyThroughMask(r, d, img, mask, sx, sy);
    }

    void blendImageRaw(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy,
                       const GrBlendMode* m) override {
        if (!m || (img && !img->isRGB())) return;
        GrRect d = dst;
        if (img) {
            if (!this->rawArea(d, img, sx, sy)) return;
        } else {
            d = GrAlgo::Intersect(d, {0, 0, this->width, this->height});
            if (d.isEmpty()) return;
        }
        RawScope scope(*this, d);
        blendSpan(d.x1, d.y1, d.x2 - d.x1, d.y2 - d.y1, img, sx, sy, *m);
    }

    void readImageRaw(const GrRect& src, GrImage* img, int32_t dx, int32_t dy) override {
        if (!img || !img->pixels || img->bytesPerPixel != N) return;
        GrRect s = src;
        if (!this->rawArea(s, img, dx, dy)) return;
        GrRegion& r = rawRegion(s);
        RawScope scope(*this, s);
        this->copyToImage(r, s, img, dx, dy);
    }

    // Blends n pixels of each of `rows` rows from device (px, py), the source
    // at image position (ix, iy).
    void blendSpan(int32_t px, int32_t py, int32_t n, int32_t rows, const GrImage* img, int32_t ix,
                   int32_t iy, const GrBlendMode& m) {
        using namespace GrColorParts;
        const bool fromImage = img && img->pixels;
        const bool constant = m.constantAlpha || !img || !img->alpha;
        const uint8_t constA = (m.constantAlpha || !img) ? m.alpha : 255;
        if constexpr (Traits::kByteChannels) {
            blendSpanLanes(px, py, n, rows, img, ix, iy, m);
            return;
        }
        const GrColor fg = toColor(this->foregroundPixel);
        // A screen that cannot be read blends over its background colour.
        constexpr bool kReadable = !GrIsPlanar<Surface>;
        const bool overDestination = kReadable && m.useDestination;
        int32_t* err = nullptr;
        if constexpr (Traits::kDithers)
            if (m.dither) err = this->errorRows();
        if (err) std::memset(err, 0, sizeof(int32_t) * 3 * size_t(this->width));
        int32_t* errR = err;
        int32_t* errG = err ? err + this->width : nullptr;
        int32_t* errB = err ? err + 2 * this->width : nullptr;
        // The under colour of a background blend, once per span.
        const uint32_t bgRaw = uint32_t(this->backgroundPixel);
        const GrColor bgColor = Traits::kPremultiplied ? GrColor(bgRaw) : toColor(bgRaw);
        // The undithered translucent fill: one scaled colour, one factor, no
        // case to tell apart per pixel.
        if constexpr (!Traits::kPremultiplied) {
            if (!err && !fromImage && constant && overDestination && constA != 0 && constA != 255) {
                const uint32_t ia = 255u - constA;
                const uint32_t sR = (R(fg) * constA) >> 8, sG = (G(fg) * constA) >> 8,
                               sB = (B(fg) * constA) >> 8;
                for (int32_t j = 0; j < rows; ++j) {
                    uint8_t* row = this->rowAddress(py + j);
                    for (int32_t i = 0; i < n; ++i) {
                        const GrColor u = toColor(this->getPixel(row, px + i));
                        this->setPixel(
                            row, px + i,
                            toPixel(Make(sR + ((R(u) * ia) >> 8), sG + ((G(u) * ia) >> 8),
                                         sB + ((B(u) * ia) >> 8))));
                    }
                }
                return;
            }
        }

        for (int32_t j = 0; j < rows; ++j) {
            uint8_t* row = this->rowAddress(py + j);
            const size_t srcRow = size_t(iy + j) * (img ? size_t(img->width) : 0);
            int32_t cR = 0, cG = 0, cB = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t x = px + i;
                const size_t si = srcRow + size_t(ix + i);
                const uint32_t a = constant ? constA : img->alpha[si];
                if (a == 0) {
                    if (!overDestination) this->setPixel(row, x, this->backgroundPixel);
                    continue;
                }
                const GrColor s = fromImage ? GrStore::Load32(img->pixels + 4 * si) : fg;
                const GrColor u = overDestination
                                      ? (Traits::kPremultiplied ? GrColor(this->getPixel(row, x))
                                                                : toColor(this->getPixel(row, x)))
                                      : bgColor;
                GrColor result;
                Pixel direct;
                if (a == 255) {
                    result = s;
                    direct = fromImage ? toPixel(s) : this->foregroundPixel;
                    if constexpr (Traits::kPremultiplied)
                        if (fromImage) direct = Pixel((s & 0x00FFFFFF) | 0xFF000000u);
                } else {
                    // The foreground and constant-alpha sources are scaled by
                    // a; an image with its own alpha plane is premultiplied.
                    const bool scale = !fromImage || m.constantAlpha;
                    auto channel = [&](uint32_t sv, uint32_t uv) {
                        if (scale) sv = (sv * a) >> 8;
                        return uint32_t(GrAlgo::Clamp255(int32_t(sv + uv * (255 - a) / 256)));
                    };
                    result = Make(channel(R(s), R(u)), channel(G(s), G(u)), channel(B(s), B(u)));
                    if constexpr (Traits::kPremultiplied) {
                        // The destination keeps its coverage: alpha follows the
                        // same "over" rule as the colours.
                        const uint32_t ra = a + A(u) * (255 - a) / 256;
                        direct = Pixel(result | (std::min(ra, 255u) << 24));
                    } else {
                        direct = toPixel(result);
                    }
                }
                if (err) {
                    const int32_t vr = GrAlgo::Clamp255(int32_t(R(result)) + errR[i] + cR);
                    const int32_t vg = GrAlgo::Clamp255(int32_t(G(result)) + errG[i] + cG);
                    const int32_t vb = GrAlgo::Clamp255(int32_t(B(result)) + errB[i] + cB);
                    const Pixel p = toPixel(Make(vr, vg, vb));
                    const GrColor back = toColor(p);
                    cR = errR[i] = (vr - int32_t(R(back))) / 2;
                    cG = errG[i] = (vg - int32_t(G(back))) / 2;
                    cB = errB[i] = (vb - int32_t(B(back))) / 2;
                    this->setPixel(row, x, p);
                } else {
                    this->setPixel(row, x, direct);
                }
            }
        }
    }

    // The span blender of the models whose pixel holds the channels as bytes:
    // the same arithmetic (s + u x (255 - a) / 256 per channel, s scaled by a
    // for the foreground and for constant alpha), on the pixel's own lanes.
    void blendSpanLanes(int32_t px, int32_t py, int32_t n, int32_t rows, const GrImage* img,
                        int32_t ix, int32_t iy, const GrBlendMode& m) {
        const bool fromImage = img && img->pixels;
        const bool constant = m.constantAlpha || !img || !img->alpha;
        const uint32_t constA = (m.constantAlpha || !img) ? m.alpha : 255;
        const uint32_t fgLanes = uint32_t(this->foregroundPixel) & 0xFFFFFF;
        const uint32_t bgLanes = uint32_t(this->backgroundPixel) & 0xFFFFFF;
        const uint32_t fgScaled = GrAlgo::ScaleLanes(fgLanes, constA);
        // The translucent fill: one colour at one alpha over the destination,
        // where no sum can pass 255.
        const bool flat =
            constant && !fromImage && m.useDestination && constA != 0 && constA != 255;
        if constexpr (N == 4) {
            // The foreground through a coverage plane: every row in the
            // vector steps, the constants made once.
            if (!fromImage && !constant) {
                blendRunMask(px, py, n, rows,
                             img->alpha + size_t(iy) * size_t(img->width) + size_t(ix),
                             size_t(img->width), m.useDestination != 0);
                return;
            }
        }
        for (int32_t j = 0; j < rows; ++j) {
            uint8_t* row = this->rowAddress(py + j);
            if (flat) {
                blendRunFlat(row, px, n, fgScaled, 255 - constA);
                continue;
            }
            const size_t srcRow = size_t(iy + j) * (img ? size_t(img->width) : 0);
            const uint8_t* alpha = (!constant) ? img->alpha + srcRow + ix : nullptr;
            const uint8_t* words = fromImage ? img->pixels + 4 * (srcRow + size_t(ix)) : nullptr;
            int32_t i0 = 0;
            if constexpr (N == 4) {
                if (words && alpha && !m.constantAlpha)
                    i0 = blendRunImage(row, px, n, words, alpha, m.useDestination != 0, bgLanes);
            }
            for (int32_t i = i0; i < n; ++i) {
                const int32_t x = px + i;
                const uint32_t a = alpha ? alpha[i] : constA;
                if (a == 0) {
                    if (!m.useDestination) this->setPixel(row, x, this->backgroundPixel);
                    continue;
                }
                if (a == 255) {
                    this->setPixel(
                        row, x,
                        words ? toPixel(GrStore::Load32(words + 4 * i)) : this->foregroundPixel);
                    continue;
                }
                uint32_t s;
                if (words) {
                    s = uint32_t(toPixel(GrStore::Load32(words + 4 * i))) & 0xFFFFFF;
                    if (m.constantAlpha) s = GrAlgo::ScaleLanes(s, a);
                } else {
                    s = alpha ? GrAlgo::ScaleLanes(fgLanes, a) : fgScaled;
                }
                const uint32_t u =
                    m.useDestination ? uint32_t(this->getPixel(row, x)) & 0xFFFFFF : bgLanes;
                this->setPixel(row, x, Pixel(GrAlgo::AddLanes(s, GrAlgo::ScaleLanes(u, 255 - a))));
            }
        }
    }

    // d := s + d x f >> 8 per channel over n pixels from x; four pixels per
    // vector step in the 32-bit store.
    void blendRunFlat(uint8_t* row, int32_t x, int32_t n, uint32_t s, uint32_t f) {
        int32_t i = 0;
        if constexpr (N == 4) {
            using V = GrStore::Vec16;
            const V vs = {s, s, s, s}, vf = {f, f, f, f};
            const V rbMask = {0xFF00FF, 0xFF00FF, 0xFF00FF, 0xFF00FF};
            const V gMask = {0xFF00, 0xFF00, 0xFF00, 0xFF00};
            for (; i + 4 <= n; i += 4) {
                uint8_t* p = row + 4 * size_t(x + i);
                V d;
                std::memcpy(&d, p, 16);
                const V rb = (((d & rbMask) * vf) >> 8) & rbMask;
                const V g = (((d & gMask) * vf) >> 8) & gMask;
                const V r = vs + (rb | g);
                std::memcpy(p, &r, 16);
            }
        }
        for (; i < n; ++i) {
            const uint32_t d = uint32_t(this->getPixel(row, x + i)) & 0xFFFFFF;
            this->setPixel(row, x + i, Pixel(s + GrAlgo::ScaleLanes(d, f)));
        }
    }

    // The premultiplied image over the 32-bit store, four pixels per vector
    // step, with the same results as the pixel loop; returns how many pixels
    // it did.
    int32_t blendRunImage(uint8_t* row, int32_t x, int32_t n, const uint8_t* words,
                          const uint8_t* alpha, bool useDestination, uint32_t bg) {
        using V = GrStore::Vec16;
        // Every lane the same word, by a scalar added to a zero vector: a
        // function returning a vector would change its calling convention
        // between builds with and without SSE (32-bit x86 has none).
        const V none{};
        const V rbM = none + 0xFF00FFu, gM = none + 0xFF00u, low = none + 0xFFFFFFu;
        const V rbCarry = none + 0x01000100u, gCarry = none + 0x10000u, ff = none + 0xFFu;
        const V bgV = none + bg, full255 = none + 255u, zero = none;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            uint8_t* p = row + 4 * size_t(x + i);
            V w, d;
            std::memcpy(&w, words + 4 * size_t(i), 16);
            std::memcpy(&d, p, 16);
            const V a = {alpha[i], alpha[i + 1], alpha[i + 2], alpha[i + 3]};
            // The image word in the pixel's channel order (toPixel).
            V whole;
            if constexpr (std::is_same_v<Colors, GrColors24>)
                whole = ((w & ff) << 16) | (w & gM) | ((w >> 16) & ff);
            else
                whole = w;
            const V sv = whole & low;
            const V u = useDestination ? (d & low) : bgV;
            const V ia = full255 - a;
            const V rbU = (((u & rbM) * ia) >> 8) & rbM;
            const V gU = (((u & gM) * ia) >> 8) & gM;
            V rb = (sv & rbM) + rbU;
            V g = (sv & gM) + gU;
            rb = (rb | (((rb & rbCarry) >> 8) * ff)) & rbM;
            g = (g | (((g & gCarry) >> 8) * ff)) & gM;
            const V blended = rb | g;
            const V is0 = (V)(a == zero), is255 = (V)(a == full255);
            const V under = useDestination ? d : bgV;
            const V r = (is0 & under) | (is255 & whole) | (~(is0 | is255) & blended);
            std::memcpy(p, &r, 16);
        }
        return i;
    }

    // The foreground through a coverage mask (anti-aliased glyphs) over the
    // 32-bit store, four pixels per vector step, with the same results as
    // the pixel loop: coverage 0 leaves the destination (or writes the
    // background pixel), 255 writes the foreground pixel, and between them
    // fg x a + u x (255 - a) per channel; four pixels of coverage 0 over
    // the destination are not written at all. Every row of the n pixels
    // from (x, y); the coverage rows are stride bytes apart.
    void blendRunMask(int32_t x, int32_t y, int32_t n, int32_t rows, const uint8_t* plane,
                      size_t stride, bool useDestination) {
        using V = GrStore::Vec16;
        // Every lane the same word, by a scalar added to a zero vector (see
        // blendRunImage).
        const V none{};
        const uint32_t fgWord = uint32_t(this->foregroundPixel);
        const uint32_t bgWord = uint32_t(this->backgroundPixel);
        const V fgV = none + fgWord;
#if !defined(__SSE2__)
        const V rbM = none + 0xFF00FFu, gM = none + 0xFF00u, low = none + 0xFFFFFFu;
        const V rbCarry = none + 0x01000100u, gCarry = none + 0x10000u, ff = none + 0xFFu;
        const V bgV = none + bgWord, full255 = none + 255u, zero = none;
        const V fgLow = fgV & low, bgLow = bgV & low;
        auto four = [&](const uint8_t* cover, uint8_t* p) {
            V d;
            std::memcpy(&d, p, 16);
            const V a = {cover[0], cover[1], cover[2], cover[3]};
            const V ia = full255 - a;
            const V u = useDestination ? (d & low) : bgLow;
            const V rbS = (((fgLow & rbM) * a) >> 8) & rbM;
            const V gS = (((fgLow & gM) * a) >> 8) & gM;
            const V rbU = (((u & rbM) * ia) >> 8) & rbM;
            const V gU = (((u & gM) * ia) >> 8) & gM;
            V rb = rbS + rbU;
            V g = gS + gU;
            rb = (rb | (((rb & rbCarry) >> 8) * ff)) & rbM;
            g = (g | (((g & gCarry) >> 8) * ff)) & gM;
            const V blended = rb | g;
            const V is0 = (V)(a == zero), is255 = (V)(a == full255);
            const V under = useDestination ? d : bgV;
            const V r = (is0 & under) | (is255 & fgV) | (~(is0 | is255) & blended);
            std::memcpy(p, &r, 16);
        };
#else
        // The same per channel on 16-bit lanes, two pixels to a register:
        // (c x f) >> 8 needs no 32-bit products, and the pack saturates the
        // sum at 255 as the carry fold does.
        const __m128i z = _mm_setzero_si128();
        const __m128i fg16 = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(fgWord & 0xFFFFFF)), z);
        const __m128i u16 = _mm_unpacklo_epi8(_mm_set1_epi32(int32_t(bgWord & 0xFFFFFF)), z);
        const __m128i fgAll = _mm_set1_epi32(int32_t(fgWord));
        const __m128i bgAll = _mm_set1_epi32(int32_t(bgWord));
        const __m128i low24 = _mm_set1_epi32(0xFFFFFF), all255 = _mm_set1_epi8(char(0xFF));
        const __m128i w255 = _mm_set1_epi16(255);
        // Four pixels from p blended, the first k of them stored.
        auto fourSse = [&](uint32_t word, uint8_t* p, int32_t k) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i a = _mm_cvtsi32_si128(int32_t(word));
            a = _mm_unpacklo_epi8(a, a);
            a = _mm_unpacklo_epi16(a, a);  // each pixel's coverage in its four bytes
            const __m128i under = useDestination ? d : bgAll;
            const __m128i is0 = _mm_cmpeq_epi8(a, z), is255 = _mm_cmpeq_epi8(a, all255);
            __m128i r;
            if (_mm_movemask_epi8(_mm_or_si128(is0, is255)) == 0xFFFF) {
                r = _mm_or_si128(_mm_and_si128(is255, fgAll), _mm_andnot_si128(is255, under));
            } else {
                auto half = [&](__m128i a16, __m128i d16) {
                    const __m128i uu = useDestination ? d16 : u16;
                    const __m128i s = _mm_srli_epi16(_mm_mullo_epi16(fg16, a16), 8);
                    const __m128i t =
                        _mm_srli_epi16(_mm_mullo_epi16(uu, _mm_sub_epi16(w255, a16)), 8);
                    return _mm_add_epi16(s, t);
                };
                const __m128i lo = half(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(d, z));
                const __m128i hi = half(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(d, z));
                const __m128i blended = _mm_and_si128(_mm_packus_epi16(lo, hi), low24);
                r = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(is0, under), _mm_and_si128(is255, fgAll)),
                    _mm_andnot_si128(_mm_or_si128(is0, is255), blended));
            }
            if (k == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), r);
                return;
            }
            if (k >= 2) _mm_storel_epi64(reinterpret_cast<__m128i*>(p), r);
            if (k != 2)
                GrStore::Store32(p + (k == 3 ? 8 : 0),
                                 uint32_t(_mm_cvtsi128_si32(k == 3 ? _mm_srli_si128(r, 8) : r)));
        };
#endif
        const uint32_t fgLanes = fgWord & 0xFFFFFF, bgLanes = bgWord & 0xFFFFFF;
        for (int32_t j = 0; j < rows; ++j) {
            uint8_t* row = this->rowAddress(y + j);
            const uint8_t* alpha = plane + size_t(j) * stride;
            int32_t i = 0;
            while (i + 4 <= n) {
                uint32_t word;
                std::memcpy(&word, alpha + i, 4);
                uint8_t* p = row + 4 * size_t(x + i);
                if (word == 0xFFFFFFFFu) {
                    std::memcpy(p, &fgV, 16);
                } else if (word != 0 || !useDestination) {
#if defined(__SSE2__)
                    fourSse(word, p, 4);
#else
                    four(alpha + i, p);
#endif
                }
                i += 4;
            }
#if defined(__SSE2__)
            // The last one to three pixels over the destination in one more
            // step where the row holds four pixels from there: the missing
            // coverage reads as 0, only the pixels of the run are stored.
            if (useDestination && i < n && x + i + 4 <= this->width) {
                const int32_t k = n - i;
                const uint32_t word = uint32_t(alpha[i]) |
                                      (k > 1 ? uint32_t(alpha[i + 1]) << 8 : 0) |
                                      (k > 2 ? uint32_t(alpha[i + 2]) << 16 : 0);
                if (word != 0) fourSse(word, row + 4 * size_t(x + i), k);
                continue;
            }
#endif
            // The last one to three pixels as the pixel loop does them.
            for (; i < n; ++i) {
                const uint32_t a = alpha[i];
                if (a == 0) {
                    if (!useDestination) this->setPixel(row, x + i, this->backgroundPixel);
                    continue;
                }
                if (a == 255) {
                    this->setPixel(row, x + i, this->foregroundPixel);
                    continue;
                }
                const uint32_t u =
                    useDestination ? uint32_t(this->getPixel(row, x + i)) & 0xFFFFFF : bgLanes;
                this->setPixel(row, x + i,
                               Pixel(GrAlgo::AddLanes(GrAlgo::ScaleLanes(fgLanes, a),
                                                      GrAlgo::ScaleLanes(u, 255 - a))));
            }
        }
    }

protected:
    bool blendGlyph(const GrRect& box, const uint8_t* cover, int32_t width,
                    bool transparent) override {
        if constexpr (N == 4 && Traits::kByteChannels) {
            const size_t stride = size_t(width);
            if (this->clipHolds(box)) {
                Scope scope(*this, box);
                blendRunMask(box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1, cover, stride,
                             transparent);
                return true;
            }
            const GrRegion& r = this->clipTo(box);
            if (!r.notEmpty()) return true;
            Scope scope(*this, r);
            for (int32_t b = 0; b < r.bandCount(); ++b) {
                const GrBand& band = r.band(b);
                for (int32_t k = 0; k < band.count; ++k)
                    blendRunMask(band.spans[k].x1, band.y1, band.spans[k].x2 - band.spans[k].x1,
                                 band.y2 - band.y1,
                                 cover + size_t(band.y1 - box.y1) * stride +
                                     size_t(band.spans[k].x1 - box.x1),
                                 stride, transparent);
            }
            return true;
        }
        return false;
    }

private:
    // Apart from work_: the screen's cursor runs raw transfers on the same
    // context inside the access scope of a primitive still using work_.
    GrRegion& rawRegion(const GrRect& d) {
        rawWork_.fromRect(d);
        return rawWork_;
    }
    GrRegion rawWork_;
};
