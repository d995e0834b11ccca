/*
 * Paints the pie in layers: the free-coloured disc, the slices with their front walls, then a
 * half-transparent picture with gloss, rim and shadow. That picture is computed once, in the
 * constructor, and its size is also the chart's default size. Slices sit in a map ordered by key,
 * and painting adds up their extents as it goes, so where a slice starts depends on those before
 * it. The drawing calls count angles anticlockwise, so the clockwise slices are passed as negative
 * numbers.
 */
#include "fox_supp/fxq_pie_chart.h"

#include <algorithm>

#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"

namespace {

constexpr int32_t kOverlayWidth = 141, kOverlayHeight = 78;
constexpr int32_t kBoxX = 10, kBoxY = 0, kBoxWidth = 121, kBoxHeight = 53;
constexpr int32_t kWallFirst = -1, kWallLast = 9;

// The shading: a gloss in the upper left of the disc, a darker rim along
// its lower edge and a soft shadow under the wall; clear elsewhere.
FXImage* MakeOverlay(FXApp* app) {
    auto* image = new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP | IMAGE_ALPHA, kOverlayWidth,
                              kOverlayHeight);
    // The box gives a centre of (70.5, 26.5) and radii of 60.5 and 26.5; dividing by the radii
    // below turns the ellipse into a unit circle, so d <= 1 means inside the disc.
    const double cx = kBoxX + kBoxWidth / 2.0, cy = kBoxY + kBoxHeight / 2.0;
    const double rx = kBoxWidth / 2.0, ry = kBoxHeight / 2.0;
    for (int32_t y = 0; y < kOverlayHeight; ++y)
        for (int32_t x = 0; x < kOverlayWidth; ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            const double d = dx * dx + dy * dy;
            uint32_t colour = 0;  // clear
            if (d <= 1.0) {
                // Gloss: strongest around (-0.35, -0.45), fading outwards.
                const double gx = dx + 0.35, gy = dy + 0.45;
                const double g = 1.0 - (gx * gx + gy * gy) / 0.45;
                // The top byte is alpha: white at up to 110 of 255. The rim below replaces the
                // gloss, it is not mixed with it.
                if (g > 0) colour = (uint32_t(g * 110) << 24) | 0xFFFFFF;
                // Rim: the outer tenth darkened.
                if (d > 0.82) colour = (uint32_t((d - 0.82) / 0.18 * 70) << 24);
            } else {
                // Shadow under the side wall.
                const double sy = (y + 0.5 - (cy + 12)) / (ry + 2), sx = (x + 0.5 - cx) / (rx + 3);
                const double s = sx * sx + sy * sy;
                if (s <= 1.0 && y > cy + kWallLast) colour = uint32_t((1.0 - s) * 60) << 24;
            }
            image->setPixel(x, y, colour);
        }
    return image;
}

}  // namespace

FXIMPLEMENT(FXQPieChart, FXWindow, nullptr, 0)

FXQPieChart::FXQPieChart(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                         int32_t height)
    : FXWindow(parent, options, x, y, width, height) {
    flags_ |= WINFLAG_SHOWN;
    overlay_.reset(MakeOverlay(getApp()));
}

FXQPieChart::~FXQPieChart() = default;

void FXQPieChart::create() {
    FXWindow::create();
    overlay_->create();
}

int32_t FXQPieChart::getDefaultWidth() {
    return overlay_->getWidth();
}
int32_t FXQPieChart::getDefaultHeight(int32_t) {
    return overlay_->getHeight();
}

FXColor FXQPieChart::darker(FXColor c) {
    // Red is the lowest byte. The division rounds down, so 255 becomes 229.
    const uint32_t r = (c & 0xFF) * 9 / 10, g = ((c >> 8) & 0xFF) * 9 / 10,
                   b = ((c >> 16) & 0xFF) * 9 / 10;
    return 0xFF000000u | (b << 16) | (g << 8) | r;
}

void FXQPieChart::setSlice(uint32_t key, uint32_t extent, FXColor colour) {
    // A slice already stored under the key keeps its old extent.
    if (extent == 0) return;
    slices_[key] = Slice{extent, colour};
    update();
}

void FXQPieChart::paint(FXPaintDevice* device, const FXRectangle&) {
    if (!(flags_ & WINFLAG_WINDOWLESS)) {
        device->setForeground(background_);
        device->fillRectangle(0, 0, getWidth(), getHeight());
    }
    device->setForeground(free_);
    device->fillArc(kBoxX, kBoxY, kBoxWidth, kBoxHeight, 0, kFullCircle);
    auto wall = [&](int32_t start, int32_t extent) {
        for (int32_t dy = kWallFirst; dy <= kWallLast; ++dy)
            device->drawArc(kBoxX, kBoxY + dy, kBoxWidth, kBoxHeight, start, extent);
    };
    // 64 bits: extents are the program's and may add up past 32 bits.
    int64_t s = 0;
    FXColor c = 0xFF000000u;
    for (const auto& [key, slice] : slices_) {
        // Compares with the shade last drawn, so three red slices come out red, darker red, red.
        c = (c != 0 && c == slice.colour) ? darker(c) : slice.colour;
        const int64_t extent = slice.extent;
        device->setForeground(c);
        if (s < kFullCircle)
            device->fillArc(kBoxX, kBoxY, kBoxWidth, kBoxHeight, int32_t(-s),
                            int32_t(-std::min<int64_t>(extent, kFullCircle)));
        // Only the front half, 0 to 11520, has a visible wall. A slice of 11520 starting at 5760
        // gets wall from 5760 to 11520 and none for the rest.
        const int64_t a0 = std::max<int64_t>(s, 0), a1 = std::min<int64_t>(s + extent, kFrontHalf);
        if (a0 < a1) wall(int32_t(-a0), int32_t(a0 - a1));
        s += extent;
    }
    // The slices end before the front half does, so the free colour takes the remaining wall; with
    // no slices that is all of it.
    if (s < kFrontHalf) {
        device->setForeground(free_);
        wall(int32_t(-s), int32_t(s - kFrontHalf));
    }
    device->setForeground(background_);
    device->drawImage(overlay_.get(), 0, 0);
}
