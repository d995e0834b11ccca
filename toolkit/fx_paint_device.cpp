/*
 * Draws on a window or an off-screen picture through a graphics context that the device holds from
 * begin to end. An open function builds the device and begin takes the context from the drawable;
 * the drawing calls then go to that context, and close gives it back and deletes the device.
 * Colours, fill style, stipple and raster function are kept in the device as well as in the
 * context, so a method may change the context for a moment and put the caller's values back. The
 * same copies let clipChildren swap the context for another one in mid-use. Bad arguments mostly
 * end in fxfatalerror, and the code after such a check counts on that call not returning.
 */
#include "toolkit/fx_paint_device.h"

#include <vector>

#include "graphics/context.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_id.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_string.h"

// One pattern per entry, eight bytes each, one byte per pattern row. The position in the table is
// the number setStipplePattern accepts, and entries 8 and 16 are also used directly by number
// below, so entries must not be reordered. A change in their count also has to be made in the
// range check of setStipplePattern.
const uint8_t FXPaintDevice::kStipples[23][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00, 0x88},
    {0x00, 0x22, 0x00, 0x88, 0x00, 0x22, 0x00, 0x88},
    {0x00, 0x22, 0x00, 0xaa, 0x00, 0x22, 0x00, 0xaa},
    {0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa},
    {0x00, 0xaa, 0x44, 0xaa, 0x00, 0xaa, 0x44, 0xaa},
    {0x11, 0xaa, 0x44, 0xaa, 0x11, 0xaa, 0x44, 0xaa},
    {0x11, 0xaa, 0x55, 0xaa, 0x11, 0xaa, 0x55, 0xaa},
    {0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa},
    {0x55, 0xaa, 0x55, 0xee, 0x55, 0xaa, 0x55, 0xee},
    {0x55, 0xbb, 0x55, 0xee, 0x55, 0xbb, 0x55, 0xee},
    {0x55, 0xbb, 0x55, 0xff, 0x55, 0xbb, 0x55, 0xff},
    {0x55, 0xff, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff},
    {0x55, 0xff, 0xdd, 0xff, 0x55, 0xff, 0xdd, 0xff},
    {0x77, 0xff, 0xdd, 0xff, 0x77, 0xff, 0xdd, 0xff},
    {0x77, 0xff, 0xff, 0xff, 0x77, 0xff, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xff, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},
};

namespace {
// Turns position and size into the two-corner form of the graphics layer: (2, 3, 10, 5) becomes
// (2, 3, 12, 8). getClipRectangle goes the other way by subtracting the corners.
GrRect RectOf(int32_t x, int32_t y, int32_t w, int32_t h) {
    return GrRect{x, y, x + w, y + h};
}
}  // namespace

// The application is reached through the drawable, so a null drawable ends in the fatal error
// here, before begin is called.
FXPaintDevice::FXPaintDevice(FXDrawable* drawable, bool forWindow)
    : app_(drawable ? drawable->getApp() : nullptr), drawable_(drawable), forWindow_(forWindow) {
    if (!app_) fxfatalerror("Application object cannot be NULL\n");
}

FXPaintDevice* FXPaintDevice::open(FXDrawable* drawable) {
    // begin treats a drawable that is not created as fatal, so it is created first. The two window
    // functions below do not do this: their window must already exist.
    if (drawable) drawable->create();
    auto* d = new FXPaintDevice(drawable, false);
    // An empty rectangle makes begin skip the clipping, and the area is then the whole drawable.
    d->begin(FXRectangle{});
    return d;
}

FXPaintDevice* FXPaintDevice::openWindow(FXWindow* window) {
    auto* d = new FXPaintDevice(window, true);
    d->begin(FXRectangle{});
    return d;
}

FXPaintDevice* FXPaintDevice::openWindowArea(FXWindow* window, const FXRectangle& area) {
    auto* d = new FXPaintDevice(window, true);
    d->begin(area);
    return d;
}

// Counterpart of the open functions, which allocate the device with new. The context has to go
// back to its owner before the device is deleted; null is accepted and ignored.
void FXPaintDevice::close(FXPaintDevice* device) {
    if (!device) return;
    device->end();
    delete device;
}

void FXPaintDevice::fillRect(FXPaintDevice* device, const FXRectangle& r) {
    device->fillRectangle(r.x, r.y, r.w, r.h);
}

bool FXPaintDevice::begin(const FXRectangle& area) {
    if (!drawable_) fxfatalerror("FXPaintDevice::begin: NULL drawable.\n");
    if (!drawable_->isCreated() || !drawable_->core())
        fxfatalerror("FXPaintDevice::begin: drawable not created yet.\n");
    // The whole drawable is the default area; a non-empty area argument replaces it further down.
    area_ = clip_ =
        FXRectangle{0, 0, int16_t(drawable_->getWidth()), int16_t(drawable_->getHeight())};
    context_ = drawable_->core()->acquireContext();
    if (!context_) fxfatalerror("FXPaintDevice::begin: drawable not created yet.\n");
    // Records that the context came from the drawable's core. giveBack reads this flag to choose
    // where to return it, so it must always match the origin of context_.
    childrenExcluded_ = true;
    // Without an open display the application has no fonts to give.
    if (FXFont* f = app_->getFont(0); f && f->isCreated()) font_ = f;
    // Both sides must be non-zero for the area to count. The area is intersected with the clip the
    // context already has, so it can narrow the drawable region but not widen it: area 0..50
    // against a clip 20..100 leaves 20..50.
    if (area.w != 0 && area.h != 0) {
        area_ = clip_ = area;
        GrRegion r(RectOf(area.x, area.y, area.w, area.h));
        GrRegion now;
        context_->getClipRegion(now);
        r.intersect(now);
        context_->setClipRegion(r);
    }
    return true;
}

void FXPaintDevice::end() {
    // Must run before drawable_ is cleared, because giveBack finds the owner of the context
    // through it. A second end finds no context and does nothing more.
    giveBack();
    context_ = nullptr;
    drawable_ = nullptr;
}

FXColor FXPaintDevice::readPixel(int32_t x, int32_t y) {
    return context_->readPixel(x, y);
}

void FXPaintDevice::drawPoint(int32_t x, int32_t y) {
    context_->drawPoint(x, y);
}

void FXPaintDevice::drawPoints(const FXPoint* points, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) context_->drawPoint(points[i].x, points[i].y);
}

void FXPaintDevice::drawPointsRel(const FXPoint* points, uint32_t count) {
    // Each entry is an offset from the point before it, the first one from (0, 0): (5, 5), (2, 0),
    // (0, 3) draws at (5, 5), (7, 5) and (7, 8).
    int32_t x = 0, y = 0;
    for (uint32_t i = 0; i < count; ++i) {
        x += points[i].x;
        y += points[i].y;
        context_->drawPoint(x, y);
    }
}

void FXPaintDevice::drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    context_->drawLine(x1, y1, x2, y2);
}

void FXPaintDevice::drawLines(const FXPoint* points, uint32_t count) {
    // Starting at 1 joins each point to its predecessor. With no point or a single one the loop
    // does not run and nothing is drawn.
    for (uint32_t i = 1; i < count; ++i)
        context_->drawLine(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
}

void FXPaintDevice::drawLinesRel(const FXPoint* points, uint32_t count) {
    // The first point is read before the loop, so an empty list has to leave here.
    if (count == 0) return;
    int32_t x = points[0].x, y = points[0].y;
    // The first point is absolute and the later ones are offsets: (5, 5), (2, 0), (0, 3) gives the
    // lines (5, 5)-(7, 5) and (7, 5)-(7, 8).
    for (uint32_t i = 1; i < count; ++i) {
        const int32_t nx = x + points[i].x, ny = y + points[i].y;
        context_->drawLine(x, y, nx, ny);
        x = nx;
        y = ny;
    }
}

void FXPaintDevice::drawLineSegments(const FXSegment* segments, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        context_->drawLine(segments[i].x1, segments[i].y1, segments[i].x2, segments[i].y2);
}

void FXPaintDevice::drawRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Each side leaves out its last point, so no corner is drawn twice (an
    // inverting raster function would undo it).
    context_->drawLine(x, y, x + w - 1, y);
    // The right side lies on column x + w and the bottom on row y + h, so the outline covers w + 1
    // by h + 1 pixels. For w = 4 and h = 3 at (0, 0) the sides have 4, 3, 4 and 3 points, which is
    // the full 14-point edge of a 5 by 4 block.
    context_->drawLine(x + w, y, x + w, y + h - 1);
    context_->drawLine(x + w, y + h, x + 1, y + h);
    context_->drawLine(x, y + h, x, y + 1);
}

void FXPaintDevice::drawRectangles(const FXRectangle* rectangles, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        drawRectangle(rectangles[i].x, rectangles[i].y, rectangles[i].w, rectangles[i].h);
}

void FXPaintDevice::drawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                            int32_t extent) {
    context_->drawArc(x, y, w, h, start, extent);
}

void FXPaintDevice::drawArcs(const FXArc* arcs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        context_->drawArc(arcs[i].x, arcs[i].y, arcs[i].w, arcs[i].h, arcs[i].a, arcs[i].b);
}

void FXPaintDevice::fillArcs(const FXArc* arcs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        context_->fillArc(arcs[i].x, arcs[i].y, arcs[i].w, arcs[i].h, arcs[i].a, arcs[i].b);
}

void FXPaintDevice::fillRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // Any of the top four bits of the fill style selects blending in place of a plain fill. No
    // source picture is passed, and the last value of the mode is the top byte of the foreground:
    // 0x80 there gives 128.
    if (fillStyle_ & 0xF0000000u) {
        const GrBlendMode mode{1, 1, 1, uint8_t(foreground_ >> 24)};
        context_->blendImage(RectOf(x, y, w, h), nullptr, 0, 0, &mode);
        return;
    }
    context_->fillRegion(GrRegion(RectOf(x, y, w, h)));
}

void FXPaintDevice::fillRectangles(const FXRectangle* rectangles, uint32_t count) {
    // The rectangles are merged into one region first, so a pixel covered by several of them is
    // filled once. That matters under an inverting raster function, where a second fill would undo
    // the first. Empty rectangles are left out of the union.
    GrRegion all;
    for (uint32_t i = 0; i < count; ++i)
        if (rectangles[i].w > 0 && rectangles[i].h > 0)
            all.uniteRect(
                RectOf(rectangles[i].x, rectangles[i].y, rectangles[i].w, rectangles[i].h));
    context_->fillRegion(all);
}

void FXPaintDevice::fillRegion(const GrRegion& region) {
    context_->fillRegion(region);
}

void FXPaintDevice::fillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start,
                            int32_t extent) {
    context_->fillArc(x, y, w, h, start, extent);
}

void FXPaintDevice::fillPolygon(const FXPoint* points, uint32_t count) {
    // The context wants pairs of 16-bit numbers, so the points are copied as x, y, x, y: (1, 2),
    // (3, 4) becomes 1, 2, 3, 4. The size is computed in size_t so that doubling a large count
    // does not wrap in 32 bits.
    std::vector<int16_t> flat(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        flat[size_t(i) * 2] = points[i].x;
        flat[size_t(i) * 2 + 1] = points[i].y;
    }
    context_->fillPolygon(reinterpret_cast<const int16_t(*)[2]>(flat.data()), count);
}

void FXPaintDevice::drawHatchedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t b) {
    // The pattern is set on the context only, leaving the device's own stipple fields alone; the
    // setFillStyle call at the end can therefore bring the caller's pattern back.
    context_->setStipple(kStipples[8], b, b, true);
    // Four bars run round the frame, each stopping where the next begins, so no corner is filled
    // twice. For a 10 by 6 frame with b = 2 they cover 8x2, 2x4, 8x2 and 2x4 pixels, 48 in all,
    // which is 60 less the 6x2 inside.
    fillRectangle(x, y, w - b, b);
    fillRectangle(x + w - b, y, b, h - b);
    fillRectangle(x + b, y + h - b, w - b, b);
    fillRectangle(x, y + b, b, h - b);
    setFillStyle(fillStyle_);
}

void FXPaintDevice::drawFocusRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Style 2 has to be in force before the pattern is chosen, since setStipplePattern applies it
    // through the current fill style. Afterwards the device is left with style 0 and pattern 0
    // whatever it had before, so a caller using others sets them again.
    setFillStyle(2);
    setStipplePattern(8, 0, 0);
    // drawRectangle reaches one pixel past the width and height it is given; taking one off keeps
    // the outline inside the w by h box.
    drawRectangle(x, y, w - 1, h - 1);
    setFillStyle(0);
    setStipplePattern(0, 0, 0);
}

namespace {
// The destination (x, y, w, h) with source (sx, sy), cut so that every
// source pixel read lies inside the picture; false when nothing is left.
bool CutToImage(const GrImage* b, int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx,
                int32_t& sy) {
    // A negative source offset moves the destination by the same amount, so the pixels that remain
    // keep their place. With x = 10, w = 20, sx = -3 and a picture 12 wide, x becomes 13, w 17 and
    // sx 0, and the width limit below then cuts w to 12.
    if (sx < 0) {
        x -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        y -= sy;
        h += sy;
        sy = 0;
    }
    // Runs after sx is made non-negative, because the columns left in the picture are counted from
    // it. If sx lies beyond the picture, w turns negative and the function returns false.
    if (w > b->width - sx) w = b->width - sx;
    if (h > b->height - sy) h = b->height - sy;
    return w > 0 && h > 0;
}
}  // namespace

void FXPaintDevice::drawImage(const FXImage* image, int32_t x, int32_t y) {
    if (!image || !image->backEnd())
        fxfatalerror("FXPaintDevice::drawImage: illegal image specified.\n");
    drawImage(FXRectangle{int16_t(x), int16_t(y), int16_t(image->getWidth()),
                          int16_t(image->getHeight())},
              image, 0, 0);
}

void FXPaintDevice::drawImage(const FXRectangle& area, const FXImage* image, int32_t sx,
                              int32_t sy) {
    if (!image || !image->backEnd())
        fxfatalerror("FXPaintDevice::drawImage: illegal image specified.\n");
    const GrImage* b = image->backEnd();
    int32_t x = area.x, y = area.y, w = area.w, h = area.h;
    if (!CutToImage(b, x, y, w, h, sx, sy)) return;
    const GrRect dst{x, y, x + w, y + h};
    // Only pictures with an alpha plane take the blending path; the others are copied. Option bit
    // 0x4 of the image clears the second flag of the mode.
    if (b->hasAlpha()) {
        const GrBlendMode mode{1, uint8_t(image->getOptions() & 0x4 ? 0 : 1), 0, 255};
        context_->blendImage(dst, b, sx, sy, &mode);
    } else {
        context_->drawImage(dst, b, sx, sy);
    }
}

void FXPaintDevice::drawIconMasked(const FXIcon* icon, int32_t x, int32_t y) {
    const GrImage* b = icon->backEnd();
    // The height of one state is used, not that of the whole picture, so an icon with several
    // states stacked on each other shows only its top one. The icon is not checked here; the
    // callers run CheckIcon first.
    const GrRect dst{x, y, x + icon->getWidth(), y + icon->getStateHeight()};
    context_->drawImageMasked(dst, b, icon->shapeMask(), 0, 0);
}

namespace {
// Demands the picture and both masks at once, although each drawing method uses only some of them.
// An icon lacking one is thus refused by each method in the same way.
void CheckIcon(const FXIcon* icon, const char* operation) {
    if (!icon || !icon->backEnd() || !icon->shapeMask() || !icon->darkMask())
        fxfatalerror("FXPaintDevice::%s: illegal icon specified.\n", operation);
}
}  // namespace

// Shows part of an icon or bitmap by drawing all of it shifted and letting the clip cut it. For an
// area at (20, 10) with sx = 4 and sy = 0 the draw starts at (16, 10), and its first four columns
// fall outside the clip. The former clip region is saved first and put back afterwards.
template <class Draw>
void FXPaintDevice::inArea(const FXRectangle& area, int32_t sx, int32_t sy, Draw draw) {
    GrRegion saved;
    getClipRegion(saved);
    setClipRectangle(area);
    draw(area.x - sx, area.y - sy);
    setClipRegion(saved);
}

void FXPaintDevice::drawIcon(const FXIcon* icon, int32_t x, int32_t y) {
    CheckIcon(icon, "drawIcon");
    // Alpha icons need blending, which drawImage does. The rectangle is one state high, so here
    // too only the top state appears.
    if (icon->getOptions() & IMAGE_ALPHA) {
        drawImage(FXRectangle{int16_t(x), int16_t(y), int16_t(icon->getWidth()),
                              int16_t(icon->getStateHeight())},
                  icon, 0, 0);
        return;
    }
    drawIconMasked(icon, x, y);
}

void FXPaintDevice::drawIcon(const FXRectangle& area, const FXIcon* icon, int32_t sx, int32_t sy) {
    inArea(area, sx, sy, [&](int32_t x, int32_t y) { drawIcon(icon, x, y); });
}

void FXPaintDevice::drawIconShaded(const FXIcon* icon, int32_t x, int32_t y) {
    CheckIcon(icon, "drawIconShaded");
    const int32_t h = icon->getStateHeight();
    // A three-state icon carries its own shaded picture directly below the normal one: with a
    // state height of 16 it is read from rows 16 to 31. Other icons have the effect drawn over
    // them below.
    if (icon->getOptions() & ICON_THREE_STATES) {
        drawImage(FXRectangle{int16_t(x), int16_t(y), int16_t(icon->getWidth()), int16_t(h)}, icon,
                  0, h);
        return;
    }
    // The order counts: the icon is painted first, then colour 7 is laid over it through the shape
    // mask with stipple 8. The pattern is offset by x and y, the icon's position.
    drawIconMasked(icon, x, y);
    context_->setForeground(app_->getColor(7).color());
    context_->setStipple(kStipples[8], x, y, true);
    context_->drawMask(x, y, icon->shapeMask());
    // The colour and stipple were changed on the context behind the device's back; foreground_ and
    // fillStyle_ still hold the caller's values and are applied again.
    context_->setForeground(foreground_);
    setFillStyle(fillStyle_);
}

void FXPaintDevice::drawIconShaded(const FXRectangle& area, const FXIcon* icon, int32_t sx,
                                   int32_t sy) {
    inArea(area, sx, sy, [&](int32_t x, int32_t y) { drawIconShaded(icon, x, y); });
}

void FXPaintDevice::drawIconSunken(const FXIcon* icon, int32_t x, int32_t y) {
    CheckIcon(icon, "drawIconSunken");
    const int32_t h = icon->getStateHeight();
    // The sunken picture is the third in the stack, so reading starts at twice the state height:
    // row 32 for a height of 16.
    if (icon->getOptions() & ICON_THREE_STATES) {
        drawImage(FXRectangle{int16_t(x), int16_t(y), int16_t(icon->getWidth()), int16_t(h)}, icon,
                  0, 2 * h);
        return;
    }
    // Colour 2 goes down first, one pixel to the right and below, and colour 3 is drawn over it.
    // Where the two overlap the second wins, so colour 2 remains only along the edges; swapping
    // the calls would change the picture.
    context_->setForeground(app_->getColor(2).color());
    context_->drawMask(x + 1, y + 1, icon->darkMask());
    context_->setForeground(app_->getColor(3).color());
    context_->drawMask(x, y, icon->darkMask());
    context_->setForeground(foreground_);
}

void FXPaintDevice::drawIconSunken(const FXRectangle& area, const FXIcon* icon, int32_t sx,
                                   int32_t sy) {
    inArea(area, sx, sy, [&](int32_t x, int32_t y) { drawIconSunken(icon, x, y); });
}

void FXPaintDevice::drawImageBlended(const FXImage* image, int32_t x, int32_t y,
                                     const uint8_t blend[4]) {
    // Unlike drawImage, a missing image is not fatal here: nothing is drawn.
    if (!image || !image->backEnd()) return;
    const GrImage* b = image->backEnd();
    // The first three bytes count only as zero or non-zero, while the fourth is passed on
    // unchanged: {5, 0, 1, 128} becomes {1, 0, 1, 128}.
    const GrBlendMode mode{uint8_t(blend[0] ? 1 : 0), uint8_t(blend[1] ? 1 : 0),
                           uint8_t(blend[2] ? 1 : 0), blend[3]};
    context_->blendImage(GrRect{x, y, x + b->width, y + b->height}, b, 0, 0, &mode);
}

void FXPaintDevice::drawImageBlended(const FXRectangle& area, const FXImage* image, int32_t sx,
                                     int32_t sy, const uint8_t blend[4]) {
    if (!image || !image->backEnd()) return;
    const GrImage* b = image->backEnd();
    int32_t x = area.x, y = area.y, w = area.w, h = area.h;
    if (!CutToImage(b, x, y, w, h, sx, sy)) return;
    const GrBlendMode mode{uint8_t(blend[0] ? 1 : 0), uint8_t(blend[1] ? 1 : 0),
                           uint8_t(blend[2] ? 1 : 0), blend[3]};
    context_->blendImage(GrRect{x, y, x + w, y + h}, b, sx, sy, &mode);
}

namespace {
bool LegalBitmap(const GrBitmap* b) {
    return b && b->bits && b->width > 0 && b->height > 0;
}
}  // namespace

void FXPaintDevice::drawBitmap(const GrBitmap* bitmap, int32_t x, int32_t y) {
    if (!LegalBitmap(bitmap))
        fxfatalerror("FXPaintDevice::drawBitmap: illegal bitmap specified.\n");
    context_->drawMask(x, y, bitmap);
}

void FXPaintDevice::drawBitmap(const FXRectangle& area, const GrBitmap* bitmap, int32_t sx,
                               int32_t sy) {
    if (!LegalBitmap(bitmap))
        fxfatalerror("FXPaintDevice::drawBitmap: illegal bitmap specified.\n");
    inArea(area, sx, sy, [&](int32_t x, int32_t y) { drawBitmap(bitmap, x, y); });
}

void FXPaintDevice::copyAreaToImage(const FXRectangle& area, FXImage* image, int32_t x, int32_t y) {
    // The image is checked before the size, so an illegal image is fatal even when the area is
    // empty.
    if (!image || !image->backEnd())
        fxfatalerror("FXPaintDevice::copyAreaToImage: illegal image specified.\n");
    if (area.w <= 0 || area.h <= 0) return;
    context_->readImage(RectOf(area.x, area.y, area.w, area.h), image->backEnd(), x, y);
}

void FXPaintDevice::drawTextString(FXPaintDevice* device, int32_t x, int32_t y,
                                   const FXString& text) {
    device->drawText(x, y, text.text(), uint32_t(text.length()));
}

void FXPaintDevice::drawText(int32_t x, int32_t y, const char16_t* text, uint32_t length) {
    // Without a font that has a back end nothing is drawn, and no error is raised. The length
    // counts 16-bit units, not characters; drawTextOpaque differs only in the last flag of the
    // call.
    if (!font_ || !font_->getBackEnd()) return;
    context_->drawText16(x, y, reinterpret_cast<const uint16_t*>(text), int32_t(length),
                         static_cast<GrFont*>(font_->getBackEnd()), true);
}

void FXPaintDevice::drawTextOpaque(int32_t x, int32_t y, const char16_t* text, uint32_t length) {
    if (!font_ || !font_->getBackEnd()) return;
    context_->drawText16(x, y, reinterpret_cast<const uint16_t*>(text), int32_t(length),
                         static_cast<GrFont*>(font_->getBackEnd()), false);
}

void FXPaintDevice::setForeground(FXColor c) {
    // The copy lets the icon methods restore the colour after using their own, and lets carryState
    // hand it to a new context.
    foreground_ = c;
    context_->setForeground(c);
}

void FXPaintDevice::setBackground(FXColor c) {
    background_ = c;
    context_->setBackground(c);
}

// Brings the context's stipple in line with the device. Styles 0 and 1 install pattern 16; styles
// 2 and 3 install the chosen one, where a bitmap takes precedence over a table number, and differ
// in the last flag. Any other style is stored but leaves the context's stipple as it was.
void FXPaintDevice::setFillStyle(uint32_t style) {
    fillStyle_ = style;
    if (style == 0 || style == 1)
        context_->setStipple(kStipples[16], 0, 0, true);
    else if (style == 2 || style == 3)
        context_->setStipple(stippleBitmap_ ? stippleBitmap_->bits : kStipples[stipple_], stippleX_,
                             stippleY_, style == 2);
}

void FXPaintDevice::setStipple(const GrBitmap* bitmap, int32_t dx, int32_t dy) {
    if (!LegalBitmap(bitmap)) fxfatalerror("FXPaintDevice::setStipple: illegal image specified.\n");
    // A pattern row is one byte: only an 8 x 8 bitmap is one pattern.
    if (bitmap->width != 8 || bitmap->height != 8)
        fxfatalerror("FXPaintDevice::setStipple: illegal image size.\n");
    // Only the pointer is kept, and setFillStyle reads the bits again each time the style is
    // applied. The bitmap therefore has to live as long as it is the chosen stipple.
    stippleBitmap_ = bitmap;
    stipple_ = 0;
    stippleX_ = dx;
    stippleY_ = dy;
    // Under styles 2 and 3 the new pattern takes effect at once; under the others it is just
    // remembered until one of those is set.
    setFillStyle(fillStyle_);
}

void FXPaintDevice::setTile(const FXImage* image, int32_t, int32_t) {
    if (!image || !image->backEnd())
        fxfatalerror("FXPaintDevice::setTile: illegal image specified.\n");
}

void FXPaintDevice::setClipMask(const GrBitmap* mask, int32_t, int32_t) {
    if (!LegalBitmap(mask)) fxfatalerror("FXPaintDevice::setClipMask: illegal mask specified.\n");
}

void FXPaintDevice::setStipplePattern(int32_t number, int32_t dx, int32_t dy) {
    // Only the built-in numbers name a pattern; others would read past the table.
    stipple_ = number >= 0 && number < 23 ? number : 0;
    // A bitmap left in place would win over the number in setFillStyle, so it has to be cleared.
    stippleBitmap_ = nullptr;
    stippleX_ = dx;
    stippleY_ = dy;
    setFillStyle(fillStyle_);
}

void FXPaintDevice::setFunction(int32_t function) {
    // A number outside 0 to 15 is ignored and the earlier function stays. The context counts from
    // one, so function 3 becomes raster operation 4.
    if (function < 0 || function > 15) return;
    function_ = function;
    context_->setRasterOp(function + 1);
}

void FXPaintDevice::setTextFont(FXFont* font) {
    if (!font || !font->isCreated())
        fxfatalerror("FXPaintDevice::setTextFont: illegal or NULL font specified.\n");
    // The font is held by pointer and handed over with each text call, so the context needs no
    // setting here and the font must outlive its use by the device.
    font_ = font;
}

void FXPaintDevice::setClipRegion(const GrRegion& region) {
    context_->setClipRegion(region);
}

void FXPaintDevice::setClipRectangle(int32_t x, int32_t y, int32_t w, int32_t h) {
    context_->setClipRegion(GrRegion(RectOf(x, y, w, h)));
}

void FXPaintDevice::getClipRegion(GrRegion& out) {
    context_->getClipRegion(out);
}

void FXPaintDevice::getClipRectangle(FXRectangle& out) {
    GrRect b{};
    context_->getClipBox(b);
    out = FXRectangle{int16_t(b.x1), int16_t(b.y1), int16_t(b.x2 - b.x1), int16_t(b.y2 - b.y1)};
}

// Can only narrow the clip, whereas setClipRectangle replaces it.
void FXPaintDevice::intersectClipRectangle(const FXRectangle& r) {
    GrRegion now;
    context_->getClipRegion(now);
    now.intersect(GrRegion(RectOf(r.x, r.y, r.w, r.h)));
    context_->setClipRegion(now);
}

void FXPaintDevice::intersectClipRegion(const GrRegion& region) {
    GrRegion now;
    context_->getClipRegion(now);
    now.intersect(region);
    context_->setClipRegion(now);
}

void FXPaintDevice::giveBack() {
    if (!context_) return;
    // A context returns to where it was obtained: the drawable's core if children are excluded,
    // otherwise the window record that made it. If neither can be found it is deleted. Callers
    // must change childrenExcluded_ only after this has run.
    if (childrenExcluded_ && drawable_ && drawable_->core())
        drawable_->core()->releaseContext(context_);
    else if (GrWindow* r = windowRecord())
        r->releaseContext(context_);
    else
        delete context_;
    context_ = nullptr;
}

// Null for a drawable that is not a window, so clipChildren(false) leaves an off-screen picture's
// device unchanged.
GrWindow* FXPaintDevice::windowRecord() const {
    auto* w = dynamic_cast<FXWindow*>(drawable_);
    return w ? w->record() : nullptr;
}

void FXPaintDevice::clipChildren(bool yes) {
    if (!context_) return;
    if (yes && !childrenExcluded_) {
        // childrenExcluded_ is still false at this point, so the old context goes to the window
        // record and not to the core.
        giveBack();
        context_ = drawable_->core()->acquireContext();
        if (!context_) fxfatalerror("FXPaintDevice::clipChildren: drawable not created yet.\n");
        childrenExcluded_ = true;
    } else if (!yes && childrenExcluded_) {
        GrWindow* r = windowRecord();
        if (!r) return;
        // The new context is obtained before the old one is given up, so if this fails the device
        // goes on working with the context it had.
        GrContext* wide = r->createContext();
        if (!wide) return;
        giveBack();
        context_ = wide;
        childrenExcluded_ = false;
    } else {
        return;
    }
    // A new context starts with the graphics layer's defaults; what the
    // caller set on the device holds for it too.
    carryState();
}

void FXPaintDevice::carryState() {
    context_->setForeground(foreground_);
    context_->setBackground(background_);
    setFillStyle(fillStyle_);
    // Function 3 is taken to be what a new context starts with, so only another one needs to be
    // set.
    if (function_ != 3) context_->setRasterOp(function_ + 1);
    // The clip to the area is repeated only if begin was given less than the whole drawable. As in
    // begin, it is intersected with the new context's own clip.
    if (area_.x != 0 || area_.y != 0 || area_.w != drawable_->getWidth() ||
        area_.h != drawable_->getHeight()) {
        GrRegion r(RectOf(area_.x, area_.y, area_.w, area_.h));
        GrRegion now;
        context_->getClipRegion(now);
        r.intersect(now);
        context_->setClipRegion(r);
    }
}

void FXPaintDevice::clearClipRegion() {
    context_->resetClip();
}

bool FXPaintDevice::queryCapability(uint32_t code) const {
    switch (code) {
        case 0:
            // True for a device made by open, false for one made by either window function.
            return !forWindow_;
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
            return true;
        case 5: {
            // An off-screen picture with an alpha plane.
            const auto* image = dynamic_cast<const FXImage*>(drawable_);
            return image && image->backEnd() && image->backEnd()->hasAlpha();
        }
        default:
            return false;
    }
}

void FXPaintDevice::setOrigin(int32_t x, int32_t y) {
    context_->setOrigin(x, y);
}

// Adds to the present origin, where setOrigin replaces it: (10, 5) moved by (3, -2) gives (13, 3).
void FXPaintDevice::translateOrigin(int32_t dx, int32_t dy) {
    int32_t x = 0, y = 0;
    context_->getOrigin(x, y);
    context_->setOrigin(x + dx, y + dy);
}

void FXPaintDevice::getOrigin(int32_t& x, int32_t& y) {
    context_->getOrigin(x, y);
}
