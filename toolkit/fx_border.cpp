#include "toolkit/fx_border.h"

#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_theme.h"

namespace FXBorder {

namespace {
struct R {
    int32_t x, y, w, h;
};
template <size_t N>
void Fill(FXPaintDevice* d, FXColor colour, const R (&rects)[N]) {
    d->setForeground(colour);
    for (const R& r : rects) d->fillRectangle(r.x, r.y, r.w, r.h);
}
}  // namespace

void line(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h) {
    d->setForeground(c.edge);
    d->drawRectangle(x, y, w - 1, h - 1);
}

void raised(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
            int32_t h) {
    Fill(d, c.dark, {R{x, y + h - 1, w, 1}, R{x + w - 1, y, 1, h}});
    Fill(d, c.light, {R{x, y, w, 1}, R{x, y, 1, h}});
}

void sunken(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
            int32_t h) {
    Fill(d, c.dark, {R{x, y, w, 1}, R{x, y, 1, h}});
    Fill(d, c.light, {R{x, y + h - 1, w, 1}, R{x + w - 1, y, 1, h}});
}

void ridge(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w, int32_t h) {
    Fill(d, c.light,
         {R{x, y, w, 1}, R{x, y, 1, h}, R{x + 1, y + h - 2, w - 2, 1},
          R{x + w - 2, y + 1, 1, h - 2}});
    Fill(d, c.dark,
         {R{x + 1, y + 1, w - 3, 1}, R{x + 1, y + 1, 1, h - 3}, R{x, y + h - 1, w, 1},
          R{x + w - 1, y, 1, h}});
}

void groove(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
            int32_t h) {
    Fill(d, c.dark,
         {R{x, y, w, 1}, R{x, y, 1, h}, R{x + 1, y + h - 2, w - 2, 1},
          R{x + w - 2, y + 1, 1, h - 2}});
    Fill(d, c.light,
         {R{x + 1, y + 1, w - 2, 1}, R{x + 1, y + 1, 1, h - 2}, R{x + 1, y + h - 1, w, 1},
          R{x + w - 1, y + 1, 1, h}});
}

void thickRaised(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                 int32_t h) {
    Fill(d, c.light, {R{x, y, w - 1, 1}, R{x, y, 1, h - 1}});
    Fill(d, c.base, {R{x + 1, y + 1, w - 2, 1}, R{x + 1, y + 1, 1, h - 2}});
    Fill(d, c.dark, {R{x + 1, y + h - 2, w - 2, 1}, R{x + w - 2, y + 1, 1, h - 1}});
    Fill(d, c.edge, {R{x, y + h - 1, w, 1}, R{x + w - 1, y, 1, h}});
}

void thickSunken(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                 int32_t h) {
    Fill(d, c.dark, {R{x, y, w - 1, 1}, R{x, y, 1, h - 1}});
    Fill(d, c.edge, {R{x + 1, y + 1, w - 3, 1}, R{x + 1, y + 1, 1, h - 3}});
    Fill(d, c.light, {R{x, y + h - 1, w, 1}, R{x + w - 1, y, 1, h}});
    Fill(d, c.base, {R{x + 1, y + h - 2, w - 2, 1}, R{x + w - 2, y + 1, 1, h - 2}});
}

void thickRaisedTwo(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                    int32_t h) {
    Fill(d, c.light,
         {R{x, y, w - 1, 1}, R{x, y, 1, h - 1}, R{x + 1, y + 1, w - 2, 1},
          R{x + 1, y + 1, 1, h - 2}});
    Fill(d, c.dark,
         {R{x + 1, y + h - 2, w - 2, 1}, R{x + w - 2, y + 1, 1, h - 1}, R{x, y + h - 1, w, 1},
          R{x + w - 1, y, 1, h}});
}

void thickSunkenTwo(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
                    int32_t h) {
    Fill(d, c.dark,
         {R{x, y, w - 1, 1}, R{x, y, 1, h - 1}, R{x + 1, y + 1, w - 3, 1},
          R{x + 1, y + 1, 1, h - 3}});
    Fill(d, c.light,
         {R{x, y + h - 1, w, 1}, R{x + w - 1, y, 1, h}, R{x + 1, y + h - 2, w - 2, 1},
          R{x + w - 2, y + 1, 1, h - 2}});
}

void cutCorner(FXPaintDevice* d, const FXBorderColours& c, int32_t x, int32_t y, int32_t w,
               int32_t h, int32_t k) {
    const int32_t r = x + w - 1, b = y + h - 1;
    d->setForeground(c.edge);
    d->drawLine(x + k, y, r - k, y);
    d->drawLine(r - k, y, r, y + k);
    d->drawLine(r, y + k, r, b - k + 1);
    d->drawLine(r, b - k, r - k, b);
    d->drawLine(x + k, b, r - k, b);
    d->drawLine(x, b - k, x + k, b);
    d->drawLine(x, y + k, x, b - k);
    d->drawLine(x, y + k, x + k, y);
}

void paint(FXPaintDevice* d, const FXBorderColours& c, uint32_t options, bool packer,
           FXTheme* theme, int32_t x, int32_t y, int32_t w, int32_t h) {
    switch (options & BORDER_MASK) {
        case BORDER_SUNKEN:
            sunken(d, c, x, y, w, h);
            break;
        case BORDER_RAISED:
            raised(d, c, x, y, w, h);
            break;
        case BORDER_LINE:
            line(d, c, x, y, w, h);
            break;
        case BORDER_GROOVE:
            if (!packer && theme && theme->paintGroove(d, x, y, w, h)) break;
            groove(d, c, x, y, w, h);
            break;
        case BORDER_THICK_SUNKEN:
            if (packer)
                thickSunkenTwo(d, c, x, y, w, h);
            else
                thickSunken(d, c, x, y, w, h);
            break;
        case BORDER_THICK_RAISED:
            if (packer)
                thickRaisedTwo(d, c, x, y, w, h);
            else
                thickRaised(d, c, x, y, w, h);
            break;
        case BORDER_RIDGE:
            ridge(d, c, x, y, w, h);
            break;
        default:
            break;
    }
}

}  // namespace FXBorder
