// The paint device: the only drawing path of the toolkit. A device opened
// on a drawable (a window or an image) keeps the drawing state (colours,
// font, fill style, stipple, clip, raster function) and hands every
// primitive to the graphics context that the drawable's back-end half gives
// out; the pixel work is the graphics layer's.
#pragma once

#include <cstdint>

#include "graphics/region.h"
#include "toolkit/fx_utils.h"
#include "toolkit/fx_window.h"

class FXApp;
class FXDrawable;
class FXFont;
class FXIcon;
class FXImage;
class FXString;
class GrBitmap;
class GrWindow;
class GrContext;

struct FXPoint {
    int16_t x = 0, y = 0;
};
struct FXSegment {
    int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct FXArc {
    int16_t x = 0, y = 0, w = 0, h = 0, a = 0, b = 0;
};

class FXPaintDevice {
public:
    // The 23 built-in 8 x 8 patterns: bit n of a row byte is column n.
    static const uint8_t kStipples[23][8];

    FXPaintDevice(FXDrawable* drawable, bool forWindow);
    virtual ~FXPaintDevice() = default;
    FXPaintDevice(const FXPaintDevice&) = delete;
    FXPaintDevice& operator=(const FXPaintDevice&) = delete;

    // Creates the drawable when needed and paints all of it.
    static FXPaintDevice* open(FXDrawable* drawable);
    static FXPaintDevice* openWindow(FXWindow* window);
    static FXPaintDevice* openWindowArea(FXWindow* window, const FXRectangle& area);
    static void close(FXPaintDevice* device);
    static void fillRect(FXPaintDevice* device, const FXRectangle& r);

    // An empty area paints the whole drawable.
    bool begin(const FXRectangle& area);
    void end();

    FXColor readPixel(int32_t x, int32_t y);
    void drawPoint(int32_t x, int32_t y);
    void drawPoints(const FXPoint* points, uint32_t count);
    void drawPointsRel(const FXPoint* points, uint32_t count);
    void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void drawLines(const FXPoint* points, uint32_t count);
    void drawLinesRel(const FXPoint* points, uint32_t count);
    void drawLineSegments(const FXSegment* segments, uint32_t count);
    virtual void drawRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
    void drawRectangles(const FXRectangle* rectangles, uint32_t count);
    void drawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent);
    void drawArcs(const FXArc* arcs, uint32_t count);
    virtual void fillRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
    void fillRectangles(const FXRectangle* rectangles, uint32_t count);
    void fillRegion(const GrRegion& region);
    void fillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t start, int32_t extent);
    void fillArcs(const FXArc* arcs, uint32_t count);
    void fillPolygon(const FXPoint* points, uint32_t count);
    void drawHatchedFrame(int32_t x, int32_t y, int32_t w, int32_t h, int32_t b);
    void drawFocusRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
    // The whole image with its top-left corner at (x, y).
    void drawImage(const FXImage* image, int32_t x, int32_t y);
    // The part of the image from (sx, sy) into the area, cut to the image.
    void drawImage(const FXRectangle& area, const FXImage* image, int32_t sx, int32_t sy);
    void drawImageBlended(const FXImage* image, int32_t x, int32_t y, const uint8_t blend[4]);
    void drawImageBlended(const FXRectangle& area, const FXImage* image, int32_t sx, int32_t sy,
                          const uint8_t blend[4]);
    // Bitmaps are the graphics layer's one-bit pictures (the icons' masks
    // are such); the set bits are drawn in the foreground colour.
    void drawBitmap(const GrBitmap* bitmap, int32_t x, int32_t y);
    void drawBitmap(const FXRectangle& area, const GrBitmap* bitmap, int32_t sx, int32_t sy);
    // Icons: an alpha icon as an image, others through their shape mask;
    // shaded lays a checkerboard over the shape, sunken draws the dark
    // pixels in the highlight and shadow colours. Three-state icons draw
    // their second or third state instead. The area forms clip to the area
    // and draw the icon from (sx, sy) of it.
    void drawIcon(const FXIcon* icon, int32_t x, int32_t y);
    void drawIcon(const FXRectangle& area, const FXIcon* icon, int32_t sx, int32_t sy);
    void drawIconShaded(const FXIcon* icon, int32_t x, int32_t y);
    void drawIconShaded(const FXRectangle& area, const FXIcon* icon, int32_t sx, int32_t sy);
    void drawIconSunken(const FXIcon* icon, int32_t x, int32_t y);
    void drawIconSunken(const FXRectangle& area, const FXIcon* icon, int32_t sx, int32_t sy);
    // y is the baseline.
    void drawText(int32_t x, int32_t y, const char16_t* text, uint32_t length);
    void drawTextOpaque(int32_t x, int32_t y, const char16_t* text, uint32_t length);
    static void drawTextString(FXPaintDevice* device, int32_t x, int32_t y, const FXString& text);
    // The pixels of an area of the painted drawable into the image, the
    // area's corner landing at (x, y) of the image.
    void copyAreaToImage(const FXRectangle& area, FXImage* image, int32_t x, int32_t y);

    void setForeground(FXColor c);
    FXColor getForeground() const { return foreground_; }
    void setBackground(FXColor c);
    FXColor getBackground() const { return background_; }
    // Line and dash settings are reported only: the graphics layer draws
    // one-pixel solid lines.
    void setDashes(uint32_t, const uint16_t*, uint32_t) {}
    const uint16_t* getDashPattern() const { return dashes_; }
    int32_t getDashOffset() const { return 0; }
    int32_t getDashLength() const { return 2; }
    void setLineWidth(int32_t) {}
    int32_t getLineWidth() const { return 0; }
    void setLineCap(int32_t) {}
    int32_t getLineCap() const { return 1; }
    void setLineJoin(int32_t) {}
    int32_t getLineJoin() const { return 0; }
    void setLineStyle(int32_t) {}
    int32_t getLineStyle() const { return 0; }
    void setFillRule(int32_t) {}
    int32_t getFillRule() const { return 0; }
    // Tiles and clip masks are checked, not used.
    void setTile(const FXImage* image, int32_t dx = 0, int32_t dy = 0);
    const FXImage* getTile() const { return nullptr; }
    void setClipMask(const GrBitmap* mask, int32_t dx = 0, int32_t dy = 0);
    // An 8 x 8 bitmap in place of the built-in pattern for stippled fills.
    void setStipple(const GrBitmap* bitmap, int32_t dx = 0, int32_t dy = 0);
    const GrBitmap* getStippleBitmap() const { return stippleBitmap_; }
    void setFillStyle(uint32_t style);
    uint32_t getFillStyle() const { return fillStyle_; }
    void setStipplePattern(int32_t number, int32_t dx, int32_t dy);
    int32_t getStipplePattern() const { return stipple_; }
    void setFunction(int32_t function);
    int32_t getFunction() const { return function_; }
    void setTextFont(FXFont* font);
    FXFont* getTextFont() const { return font_; }

    void setClipRegion(const GrRegion& region);
    void setClipRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
    void setClipRectangle(const FXRectangle& r) { setClipRectangle(r.x, r.y, r.w, r.h); }
    void getClipRegion(GrRegion& out);
    void getClipRectangle(FXRectangle& out);
    void intersectClipRectangle(const FXRectangle& r);
    void intersectClipRegion(const GrRegion& region);
    void clearClipRegion();
    // The recorded clip rectangle becomes the paint area again.
    void resetClipRectangle() { clip_ = area_; }
    const FXRectangle& getRecordedClip() const { return clip_; }
    // true: the drawable's own context, which leaves the child windows out;
    // false: a context of the back-end window that covers its children too
    // (drag outlines drawn across them).
    void clipChildren(bool yes);
    bool queryCapability(uint32_t code) const;
    void setOrigin(int32_t x, int32_t y);
    void translateOrigin(int32_t dx, int32_t dy);
    void getOrigin(int32_t& x, int32_t& y);
    FXApp* getApp() const { return app_; }
    GrContext* context() const { return context_; }

private:
    void giveBack();
    void carryState();
    GrWindow* windowRecord() const;
    void drawIconMasked(const FXIcon* icon, int32_t x, int32_t y);
    template <class Draw>
    void inArea(const FXRectangle& area, int32_t sx, int32_t sy, Draw draw);

    FXApp* app_;
    FXDrawable* drawable_;
    GrContext* context_ = nullptr;
    bool forWindow_;
    FXFont* font_ = nullptr;
    int32_t stipple_ = 0;
    FXRectangle clip_{0, 0, 32767, 32767};
    FXRectangle area_{};
    FXColor foreground_ = 0xFF000000u;
    FXColor background_ = 0xFFFFFFFFu;
    uint32_t fillStyle_ = 0;
    int32_t function_ = 3;
    int32_t stippleX_ = 0, stippleY_ = 0;
    const GrBitmap* stippleBitmap_ = nullptr;
    bool childrenExcluded_ = false;
    uint16_t dashes_[32] = {4, 4};
};

// Opens a device on a drawable for a scope.
class FXPaintGuard {
public:
    explicit FXPaintGuard(FXDrawable* drawable) : device_(FXPaintDevice::open(drawable)) {}
    ~FXPaintGuard() { FXPaintDevice::close(device_); }
    FXPaintGuard(const FXPaintGuard&) = delete;
    FXPaintGuard& operator=(const FXPaintGuard&) = delete;
    FXPaintDevice* operator->() const { return device_; }
    FXPaintDevice& operator*() const { return *device_; }

private:
    FXPaintDevice* device_;
};
