// The drawing context: one abstract interface for every drawing target, the
// framebuffer screen and every off-screen image. A context holds the drawing
// state of one target (clip, origin, colours, stipple, raster operation) and
// never owns the pixel memory it draws into.
//
// Coordinates are context coordinates (the context adds its origin) except
// for the four raw image transfers, which take device coordinates and ignore
// the clip. Rectangles are {x1, y1, x2, y2}, right and bottom exclusive.
//
// Pixel rule of the stippled primitives, for a device pixel whose stipple bit
// is s: raster operation 4 writes the foreground where s is set and the
// background where it is clear (unless the stipple is transparent); every
// other raster operation inverts the pixel where s is set or the stipple is
// opaque.
#pragma once

#include <cstdint>

#include "graphics/region.h"

// 0xAABBGGRR: red in the low byte. The top byte is used only by the 32-bit
// RGB model (kept) and the premultiplied RGBA model (alpha).
using GrColor = uint32_t;

class GrImage;
class GrBitmap;
class GrFont;

// How blendImage combines its source with the target.
struct GrBlendMode {
    uint8_t useDestination;  // blend over the current pixel, else over the background
    uint8_t dither;          // spread the rounding error (palette and 16-bit models)
    uint8_t constantAlpha;   // `alpha` for every pixel, else the image's alpha plane
    uint8_t alpha;
};
static_assert(sizeof(GrBlendMode) == 4);

// Raster operation codes: the toolkit's blit functions 0..15 plus one. Only
// kRasterCopy writes the source; every other code inverts the destination.
constexpr int32_t kRasterCopy = 4;
constexpr int32_t kRasterInvert = 7;

class GrContext {
public:
    virtual ~GrContext() = default;

    // Clip, in context coordinates; the clip never leaves the visible region.
    virtual void setClipRegion(const GrRegion& r) = 0;
    virtual void getClipRegion(GrRegion& out) = 0;
    virtual void excludeClipRectangle(const GrRect& r) = 0;
    virtual void excludeClipRegion(const GrRegion& r) = 0;
    virtual void resetClip() = 0;
    virtual void getClipBox(GrRect& out) = 0;
    // origin := device offset + (x, y); the clip stays where it is.
    virtual void setOrigin(int32_t x, int32_t y) = 0;
    virtual void getOrigin(int32_t& x, int32_t& y) = 0;
    virtual void setBackground(GrColor c) = 0;
    virtual void setForeground(GrColor c) = 0;
    // Pattern row 0, bit 0 falls on the device pixels x = ox, y = oy modulo 8.
    virtual void setStipple(const uint8_t pattern[8], int32_t ox, int32_t oy, bool transparent) = 0;
    virtual void setRasterOp(int32_t op) = 0;
    virtual int32_t getRasterOp() = 0;

    // 0 outside the clip.
    virtual GrColor readPixel(int32_t x, int32_t y) = 0;
    virtual void drawPoint(int32_t x, int32_t y) = 0;
    virtual void fillRegion(const GrRegion& r) = 0;
    // Blends the foreground at constant alpha over the whole bounding box of r.
    virtual void blendRegion(const GrRegion& r, uint8_t alpha) = 0;
    // Both end points included.
    virtual void drawLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
    // Outline of the ellipse in the (w + 1) x (h + 1) box at (x, y); angles in
    // 1/64 degree, 0 at three o'clock, counter-clockwise positive.
    virtual void drawArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t angle1,
                         int32_t extent) = 0;
    // Filled pie strictly inside the outline drawArc draws for the same box.
    virtual void fillArc(int32_t x, int32_t y, int32_t w, int32_t h, int32_t angle1,
                         int32_t extent) = 0;
    // Convex polygon; right and bottom edges excluded; < 3 points draw nothing.
    virtual void fillPolygon(const int16_t points[][2], uint32_t count) = 0;
    virtual void drawText(int32_t x, int32_t y, const char* text, int32_t length, GrFont* font,
                          bool transparent) = 0;
    virtual void drawText16(int32_t x, int32_t y, const uint16_t* text, int32_t length,
                            GrFont* font, bool transparent) = 0;
    // Set bits foreground, clear bits background; no stipple, no raster op.
    virtual void drawBitmap(int32_t x, int32_t y, const GrBitmap* b) = 0;
    // Set bits with the pixel rule; clear bits leave the target.
    virtual void drawMask(int32_t x, int32_t y, const GrBitmap* b) = 0;
    // Copies the pixels under set mask bits; the image must be in the
    // context's own format; a mask of another size draws nothing.
    virtual void drawImageMasked(const GrRect& dst, const GrImage* img, const GrBitmap* mask,
                                 int32_t sx, int32_t sy) = 0;
    virtual void drawImage(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy) = 0;
    // Alpha blending of a 32-bit RGB image, or of the foreground when img is
    // null; other images are ignored.
    virtual void blendImage(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy,
                            const GrBlendMode* m) = 0;
    virtual void readImage(const GrRect& src, GrImage* img, int32_t dx, int32_t dy) = 0;
    virtual void drawImageMaskedRaw(const GrRect& dst, const GrImage* img, const GrBitmap* mask,
                                    int32_t sx, int32_t sy) = 0;
    virtual void drawImageRaw(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy) = 0;
    virtual void blendImageRaw(const GrRect& dst, const GrImage* img, int32_t sx, int32_t sy,
                               const GrBlendMode* m) = 0;
    virtual void readImageRaw(const GrRect& src, GrImage* img, int32_t dx, int32_t dy) = 0;
    // Every dst pixel inside the clip := own pixel of src->readPixel(sx + i, sy + j).
    virtual void copyFromContext(const GrRect& /*dst*/, GrContext* /*src*/, int32_t /*sx*/,
                                 int32_t /*sy*/) {}
};

// The operations only off-screen image contexts offer.
class GrContextI : public GrContext {
public:
    // Fills the whole image from packed R, G, B (and, with step 4, A) bytes.
    virtual void importPixels(const uint8_t* data, int32_t step) = 0;
    // Error-diffusion import; pixels whose mask byte is not 255 are skipped.
    virtual void importPixelsDithered(const uint8_t* data, const uint8_t* mask, int32_t step) = 0;
    // Writes the whole image as packed R, G, B (A) bytes; the last pixel
    // writes exactly three bytes.
    virtual void exportPixels(uint8_t* data, int32_t step) = 0;
    virtual void setDeviceOffset(int32_t x, int32_t y) = 0;
    virtual void setVisibleRegion(const GrRegion& r) = 0;
};
