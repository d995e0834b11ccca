/*
 * Paints buttons, bars, titles and child frames by cutting frames out of a table of built-in
 * pictures and copying or stretching them pixel by pixel. The pictures are decoded once, when the
 * first theme object is built, and live in globals that all theme objects share through a use
 * count. A painter typically fetches its pictures, turns the window's state into a frame number,
 * takes that frame as a source rectangle and hands it to drawSkinRect or Piece. Drawing works
 * through the device's foreground and background, so the background must be set before a stretched
 * picture with alpha is drawn. A painter or size query that answers false for lack of a picture
 * does so before it has drawn or set anything.
 */
#include "toolkit/fx_skin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_slider.h"

#include "toolkit/fx_skin_pictures.inc"

namespace {

// The table of the look: picture number, its built-in file and options.
struct SkinEntry {
    // The slot in gPictures. Each number must occur once and lie below kPictureCount, because the
    // slots are not zeroed before they are filled from here.
    int32_t number;
    // Null marks the logo entry, whose bytes come from setLogoData or else from the built-in logo.
    const char* file;
    // IMAGE_KEEP is added on loading. Entry 26 is the exception: its options are written out in
    // loadImages and the value here is not read.
    uint32_t options;
};

// Frames lie one below the other at equal height, so a painter divides the picture's height by the
// frame count: picture 3 is 168 high with 8 frames, 21 rows each. The divisors are written into
// the painters, so a picture with another number of frames needs its painter changed too.
const SkinEntry kSkinTable[FXThemeXP::kPictureCount] = {
    {0, "skin00", 0x18},   // 11 x 62, 2 frames: MDI side borders, active and inactive
    {1, "skin01", 0x18},   // 66 x 58, 2: title bar, active and inactive
    {2, "skin02", 0x18},   // 66 x 58, 2: title bar of a maximised or minimised child
    {3, "skin03", 0x10},   // 21 x 168, 8: close button, 0-3 by state, 4-7 inactive owner
    {4, "skin04", 0x10},   // maximise button, as 3
    {5, "skin05", 0x10},   // minimise button, as 3
    {6, "skin06", 0x10},   // restore button, as 3
    {7, "skin07", 0x18},   // 16 x 128, 8: radio, unchecked 0-3, checked 4-7
    {8, "skin08", 0x18},   // 16 x 192, 12: check box, unchecked, checked, third state
    {9, "skin09", 8},      // 10 x 160, 16: small arrows up, down, left, right
    {10, "skin10", 0x18},  // 17 x 272, 16: scroll-bar arrow buttons
    {11, "skin11", 0x18},  // 17 x 68, 4: vertical trough
    {12, "skin12", 0x18},  // 17 x 68, 4: horizontal trough
    {13, "skin13", 0x18},  // 15 x 88, 4: vertical thumb
    {14, "skin14", 0x18},  // 22 x 60, 4: horizontal thumb
    {15, "skin15", 8},     // 8 x 32, 4: grip of the vertical thumb
    {16, "skin16", 8},     // 8 x 32, 4: grip of the horizontal thumb
    {17, nullptr, 0x18},   // the logo of the root MDI client
    {18, "skin18", 0x18},  // 10 x 12: progress-bar chunk
    {19, "skin19", 0x18},  // 12 x 18: progress-bar frame
    {20, "skin20", 0},     // 18 x 90, 5: header item, 0 normal, 2 pressed, 4 disabled
    {21, "skin21", 0},     // 4 x 17: header filler
    {22, "skin22", 0x10},  // 66 x 38, 2: small title bar
    {23, "skin23", 0x18},  // 13 x 104, 8: small close button
    {24, "skin24", 0x10},  // small minimise button
    {25, "skin25", 0x10},  // small maximise button
    {26, "skin26", 8},     // 32 x 17, 2 side by side (an icon): drag-corner dots
    {27, "skin27", 0x18},  // 15 x 64, 4: menu-button face
    {28, "skin28", 8},     // 22 x 20: loaded, drawn by no operation
    {29, "skin29", 0x18},  // 7 x 7: slider trough
    {30, "skin30", 0x18},  // 21 x 55, 5: slider thumbs left, right, up, down
    {31, "skin31", 0x18}, {32, "skin32", 0x18}, {33, "skin33", 0x18},
};

// Shared by all theme objects. Null until the first loadImages and again after the last
// releaseImages.
FXImage** gPictures = nullptr;
// Number of loadImages calls not yet matched by releaseImages; the pictures exist while it is
// above zero.
int32_t gUseCount = 0;
// Borrowed bytes, not a copy: their owner must keep them readable at least until the pictures have
// been loaded.
const uint8_t* gLogo = nullptr;
size_t gLogoSize = 0;

// The colours getColor gives out for indexes 0, 1 and 2.
const FXColor kBase = 0xFFE6F6F8, kBorder = 0xFF743C00, kHilite = 0xFFFFFFFF;
// Index 8 of getColor, and also the outline of the field painters.
const FXColor kFrameEdge = 0xFFB99D7F;

// src over base with the source's own alpha.
FXColor Blend(FXColor src, FXColor base) {
    // Weighs each channel by the source's alpha, rounding down: alpha 128, source 200 over base
    // 100 gives (200 * 128 + 100 * 127) / 255 = 150. Alpha 255 and 0 return early with the one
    // colour unchanged, and both force the result opaque.
    const uint32_t a = FXALPHAVAL(src);
    if (a == 255) return src | 0xFF000000u;
    if (a == 0) return base | 0xFF000000u;
    const auto mix = [a](uint32_t s, uint32_t b) { return (s * a + b * (255 - a)) / 255; };
    return FXRGB(mix(FXREDVAL(src), FXREDVAL(base)), mix(FXGREENVAL(src), FXGREENVAL(base)),
                 mix(FXBLUEVAL(src), FXBLUEVAL(base)));
}

FXColor Average(FXColor a, FXColor b) {
    // Channels are averaged one by one, so a carry cannot spill from one into the next; halves
    // round down.
    return FXRGB((FXREDVAL(a) + FXREDVAL(b)) / 2, (FXGREENVAL(a) + FXGREENVAL(b)) / 2,
                 (FXBLUEVAL(a) + FXBLUEVAL(b)) / 2);
}

// How the source's pixels meet the target: laid over one colour, blended
// onto what the target shows, or copied.
struct Source {
    // Borrowed; the Source is a short-lived helper inside one paint call.
    const FXImage* picture;
    // False means that the pixels' alpha is ignored and they are drawn opaque.
    bool alpha;
    // True blends with what the device already shows, which costs a readPixel for each point that
    // is not fully transparent.
    bool onto;
    // Used only when alpha is set and onto is not.
    FXColor base;

    // Gives an opaque colour in two of the three cases. With alpha and onto both set the pixel
    // keeps its own alpha, since only Point knows the target pixel to blend with.
    FXColor at(int32_t x, int32_t y) const {
        const FXColor c = picture->getPixel(x, y);
        return alpha && !onto ? Blend(c, base) : c | (alpha ? 0 : 0xFF000000u);
    }
};

// Leaves the device's foreground changed; a caller that needs the old one must save it round the
// whole loop.
void Point(FXPaintDevice* d, const Source& s, int32_t x, int32_t y, FXColor c) {
    if (s.onto && s.alpha) {
        // A fully transparent pixel is skipped before the target is read back.
        if (FXALPHAVAL(c) == 0) return;
        c = Blend(c, d->readPixel(x, y));
    }
    d->setForeground(c | 0xFF000000u);
    d->drawPoint(x, y);
}

// A w x h piece of the source at (sx, sy) drawn with its top-left at (x, y).
void Piece(FXPaintDevice* d, const Source& s, int32_t x, int32_t y, int32_t sx, int32_t sy,
           int32_t w, int32_t h) {
    // The source position is not checked here, so the caller must keep sx + w and sy + h inside
    // the picture.
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) Point(d, s, x + i, y + j, s.at(sx + i, sy + j));
}

}  // namespace

// The app is kept for colours too, but the shared pictures are made with the app of whichever
// theme object loaded them first.
FXThemeXP::FXThemeXP(FXApp* app) : app_(app) {
    loadImages();
}

// Gives back the one use taken in the constructor.
FXThemeXP::~FXThemeXP() {
    releaseImages();
}

// Has to run before the first theme object is built. While pictures are loaded the new bytes are
// only noted, and they show after the last use is released and a new load runs.
void FXThemeXP::setLogoData(const uint8_t* data, size_t size) {
    gLogo = data;
    gLogoSize = size;
}

// A linear search for the exact name. The result points into the static table, so the caller must
// not free it; null means there is no such name.
const FXSkinPictureData* FXThemeXP::builtInPicture(const char* name) {
    for (const FXSkinPictureData& p : kSkinPictureData)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

void FXThemeXP::loadImages() {
    // Only the first use decodes; later ones just raise the count.
    if (gUseCount == 0) {
        gPictures = new FXImage*[kPictureCount];
        for (const SkinEntry& e : kSkinTable) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            // A name that is not found leaves data null and size 0, yet an image object is still
            // built for the slot. That is why painters test hasPixels as well as the pointer.
            if (e.file) {
                if (const FXSkinPictureData* p = builtInPicture(e.file)) {
                    data = p->data;
                    size = p->size;
                }
            } else if (gLogo) {
                data = gLogo;
                size = gLogoSize;
            } else if (const FXSkinPictureData* p = builtInPicture("qorvane_logo")) {
                data = p->data;
                size = p->size;
            }
            // The buffer stays: the skins are read pixel by pixel.
            const uint32_t options = e.options | IMAGE_KEEP;
            // paintDragCorner draws this one with drawIcon and casts it to FXIcon, so it must be
            // an icon and not a plain image.
            if (e.number == 26)
                gPictures[e.number] = new FXPNGIcon(app_, data, size, 0xFF000000u, 8 | IMAGE_KEEP);
            else
                gPictures[e.number] = new FXPNGImage(app_, data, size, options);
        }
    }
    // Counted on every call, so each call needs its own releaseImages.
    ++gUseCount;
}

void FXThemeXP::releaseImages() {
    // A release too many is ignored, which keeps the count from going negative and the pictures
    // from being deleted twice.
    if (gUseCount <= 0) return;
    // With two theme objects the first release takes the count from 2 to 1 and the pictures stay;
    // the second reaches 0 and deletes them.
    if (--gUseCount > 0) return;
    for (int32_t i = 0; i < kPictureCount; ++i) delete gPictures[i];
    delete[] gPictures;
    // Makes picture() answer null from here on instead of reading the deleted array.
    gPictures = nullptr;
}

FXImage* FXThemeXP::picture(int32_t n) {
    // Null therefore means either a number out of range or nothing loaded; callers treat both
    // alike.
    if (!gPictures || n < 0 || n >= kPictureCount) return nullptr;
    return gPictures[n];
}

int32_t FXThemeXP::useCount() {
    return gUseCount;
}

void FXThemeXP::create() {
    // Pictures without pixels are passed over, so an entry that failed to load does not stop the
    // rest.
    for (int32_t i = 0; i < kPictureCount; ++i)
        if (gPictures && gPictures[i] && gPictures[i]->hasPixels()) gPictures[i]->create();
}

void FXThemeXP::destroy() {
    // Acts on the shared pictures, so it reaches those of every living theme object. The image
    // objects themselves stay until releaseImages.
    for (int32_t i = 0; i < kPictureCount; ++i)
        if (gPictures && gPictures[i]) gPictures[i]->destroy();
}

bool FXThemeXP::getColor(FXColor& out, uint32_t index) {
    switch (index) {
        case 0:
            out = kBase;
            return true;
        case 1:
            out = kBorder;
            return true;
        case 2:
            out = kHilite;
            return true;
        case 8:
            out = kFrameEdge;
            return true;
        default:
            // The output is left as it was, so the caller's own colour can stand.
            return false;
    }
}

int32_t FXThemeXP::partStatePressedFirst(FXWindow* window, bool pressed) {
    // The order is the rule here: a pressed part looks pressed even when its window is disabled,
    // and the disabled look wins over hot. The result is used directly as a frame offset within a
    // group of four.
    if (pressed) return StatePressed;
    if (!window->isEnabled()) return StateDisabled;
    if (window->underCursor()) return StateHot;
    return StateNormal;
}

int32_t FXThemeXP::partStateDisabledFirst(FXWindow* window, bool pressed) {
    // Disabled beats pressed here, the reverse of partStatePressedFirst, but only for a shown
    // window; a hidden one falls through to the tests below.
    if (!window->isEnabled() && window->shown()) return StateDisabled;
    if (pressed) return StatePressed;
    const FXWindow* parent = window->getParent();
    // An active parent gives the hot look even when the cursor is elsewhere.
    if (window->underCursor() || (parent && (parent->getFlags() & WINFLAG_ACTIVE))) return StateHot;
    return StateNormal;
}

void FXThemeXP::drawSkinRect(FXPaintDevice* device, const FXRectangle& d, const FXImage* picture,
                             const FXRectangle& s, uint32_t flags) {
    if (!device || !picture || !picture->hasPixels() || !(flags & SkinAll)) return;
    // Corners take at most half of the source rectangle, the picture and the target, so opposite
    // corners never overlap. A 15 x 22 frame on a 17 x 100 target gives cw = min(7, 7, 8) = 7 and
    // ch = 11, while a target 12 high brings ch down to 6.
    const int32_t cw = std::min({s.w / 2, picture->getWidth() / 2, d.w / 2});
    const int32_t ch = std::min({s.h / 2, picture->getHeight() / 2, d.h / 2});
    // A target or source less than two pixels wide or high draws nothing at all.
    if (cw < 1 || ch < 1) return;
    const FXColor saved = device->getForeground();
    // The base colour is the device's background at this moment, so callers set the background
    // before calling when the picture has alpha.
    const Source src{picture, (picture->getOptions() & IMAGE_ALPHA) != 0, (flags & SkinBlend) != 0,
                     device->getBackground()};
    // R and B are one past the last column and row.
    const int32_t L = d.x, T = d.y, R = d.x + d.w, B = d.y + d.h;
    // Where the source's right and bottom corners begin. With an odd width of 15 and cw = 7 that
    // is column 8, leaving column 7 as the middle that gets stretched.
    const int32_t sr = s.x + s.w - cw, sb = s.y + s.h - ch;
    // A corner needs the flags of both its sides, so leaving out one side also leaves out its two
    // corners.
    if (flags & SkinTop) {
        if (flags & SkinLeft) Piece(device, src, L, T, s.x, s.y, cw, ch);
        if (flags & SkinRight) Piece(device, src, R - cw, T, sr, s.y, cw, ch);
    }
    if (flags & SkinBottom) {
        if (flags & SkinLeft) Piece(device, src, L, B - ch, s.x, sb, cw, ch);
        if (flags & SkinRight) Piece(device, src, R - cw, B - ch, sr, sb, cw, ch);
    }
    // Edges: the source's middle row or column stretched.
    const auto column = [&](int32_t x0, int32_t sx0) {
        // The corners already meet, so there is no edge left between them.
        if (T + ch >= B - ch) return;
        for (int32_t x = x0; x < x0 + cw; ++x) {
            const int32_t sx = sx0 + x - x0;
            if (src.onto) {
                // When blending onto the target the edge goes point by point, since each target
                // pixel may differ; one source row is repeated.
                for (int32_t y = T + ch; y < B - ch; ++y)
                    Point(device, src, x, y, src.at(sx, s.y + ch));
            } else {
                // One colour serves the whole line: the average of two neighbouring source rows,
                // 11 and 12 for a frame 22 high.
                device->setForeground(Average(src.at(sx, s.y + ch), src.at(sx, s.y + ch + 1)));
                // drawLine includes its end point, hence the -1.
                device->drawLine(x, T + ch, x, B - ch - 1);
            }
        }
    };
    const auto row = [&](int32_t y0, int32_t sy0) {
        // The same rule as in column, turned by a quarter: the line runs between the left and
        // right corners.
        if (L + cw >= R - cw) return;
        for (int32_t y = y0; y < y0 + ch; ++y) {
            const int32_t sy = sy0 + y - y0;
            if (src.onto) {
                for (int32_t x = L + cw; x < R - cw; ++x)
                    Point(device, src, x, y, src.at(s.x + cw, sy));
            } else {
                device->setForeground(Average(src.at(s.x + cw, sy), src.at(s.x + cw + 1, sy)));
                device->drawLine(L + cw, y, R - cw - 1, y);
            }
        }
    };
    if (flags & SkinLeft) column(L, s.x);
    if (flags & SkinRight) column(R - cw, sr);
    if (flags & SkinTop) row(T, s.y);
    if (flags & SkinBottom) row(B - ch, sb);
    // The centre is flat: one source pixel colours all of it. It is skipped when the corners leave
    // no room.
    if ((flags & SkinCentre) && L + cw < R - cw && T + ch < B - ch) {
        const FXColor c = src.at(s.x + cw, s.y + ch);
        // Only a blend with varying target pixels needs the slow loop; otherwise a single fill
        // does.
        if (src.onto && src.alpha) {
            for (int32_t y = T + ch; y < B - ch; ++y)
                for (int32_t x = L + cw; x < R - cw; ++x) Point(device, src, x, y, c);
        } else {
            device->setForeground(c | 0xFF000000u);
            device->fillRectangle(L + cw, T + ch, R - L - 2 * cw, B - T - 2 * ch);
        }
    }
    // The early returns above happen before the foreground is touched, so they need no restore.
    device->setForeground(saved);
}

void FXThemeXP::drawTiled(FXPaintDevice* device, const FXRectangle& area, const FXImage* picture,
                          const FXRectangle& s) {
    if (!device || !picture || !picture->hasPixels() || area.w <= 0 || area.h <= 0) return;
    const int32_t ph = picture->getHeight();
    if (ph <= 0 || s.h <= 0) return;
    const FXColor saved = device->getForeground();
    // Never blended onto the target: alpha is laid over the device's background, so the result is
    // opaque.
    const Source src{picture, (picture->getOptions() & IMAGE_ALPHA) != 0, false,
                     device->getBackground()};
    const int32_t right = area.x + area.w, bottom = area.y + area.h;
    for (int32_t y = area.y; y < bottom; y += ph) {
        if (s.w >= 2) {
            for (int32_t x = area.x; x < right; x += s.w) {
                // The last tile is cut at the area's edge: an area 40 wide with 17-wide tiles gets
                // widths 17, 17 and 6.
                const int32_t w = std::min<int32_t>(s.w, right - x);
                const int32_t h = std::min<int32_t>(s.h, bottom - y);
                Piece(device, src, x, y, s.x, s.y, w, h);
            }
        } else {
            // One column: lines from the row's bottom upwards.
            for (int32_t d = s.y + s.h - 1, row = y + s.h - 1; d >= s.y; --d, --row) {
                // Skips rather than stops: the rows run upwards, so the first ones may lie below
                // the area while later ones fall inside it.
                if (row >= bottom) continue;
                device->setForeground(src.at(s.x, d));
                device->drawLine(area.x, row, right - 1, row);
            }
        }
    }
    device->setForeground(saved);
}

bool FXThemeXP::drawIndicator(FXPaintDevice* device, FXWindow* button, int32_t x, int32_t y,
                              bool isCheck, int32_t checkState, bool pressed) {
    const FXImage* pic = picture(isCheck ? CheckPicture : RadioPicture);
    if (!device || !button || !pic || !pic->hasPixels()) return false;
    // The checked frames start four after the unchecked ones, so state s of a checked button is
    // frame 4 + s.
    const int32_t frame = partStatePressedFirst(button, pressed) + (checkState != 0 ? 4 : 0);
    // Both pictures give square frames: 192 / 12 = 16 for the check box and 128 / 8 = 16 for the
    // radio button.
    const int32_t fh = pic->getHeight() / (isCheck ? 12 : 8);
    // Per-pixel alpha: the transparent corners show what is behind.
    const Source src{pic, true, button->isWindowless(), button->getBackColor()};
    const FXColor saved = device->getForeground();
    Piece(device, src, x, y, 0, frame * fh, pic->getWidth(), fh);
    device->setForeground(saved);
    return true;
}

bool FXThemeXP::getIndicatorSize(int32_t& out, int32_t isCheck) {
    const FXImage* pic = picture(isCheck ? CheckPicture : RadioPicture);
    // Falls back to kIndicatorSize when the picture has no pixels, so the caller gets a usable
    // size in either case.
    out = pic && pic->hasPixels() ? pic->getWidth() : kIndicatorSize;
    return true;
}

bool FXThemeXP::getScrollbarSize(int32_t&) {
    // The caller's 15 stands.
    return true;
}

namespace {

// Small title bar or toolbar-style button: the small set.
bool SmallButton(FXWindow* button) {
    // This option bit alone selects the small set. Otherwise it takes a parent that is an MDI
    // child and has the normal font; the option is not enough on another class of parent.
    if (button->getOptions() & 0x2000000) return true;
    const FXWindow* owner = button->getParent();
    return owner && (owner->getOptions() & MDI_NORMAL_FONT) &&
           owner->getMetaClass()->isDerivedFrom(FXMDIChild::metaClassCell);
}

}  // namespace

bool FXThemeXP::getMDIButtonWidth(FXWindow* button, int32_t& out) {
    // All buttons of a set are measured by its close button: 13 wide for the small set and 21 for
    // the large one.
    const FXImage* pic = picture(SmallButton(button) ? 23 : 3);
    if (!pic || !pic->hasPixels()) return false;
    out = pic->getWidth();
    return true;
}

bool FXThemeXP::getMDIButtonHeight(FXWindow* button, int32_t& out) {
    // The frames are square.
    return getMDIButtonWidth(button, out);
}

bool FXThemeXP::paintMDIButton(FXPaintDevice* device, FXWindow* button, int32_t kind) {
    // Checked before kind indexes kSmall or is added to a picture number.
    if (kind < 0 || kind > 3) return false;
    const bool small = SmallButton(button);
    // The small set has no restore picture: restore shows the maximise box.
    static const int32_t kSmall[4] = {23, 25, 24, 25};
    // The large pictures lie in kind order from 3: close, maximise, minimise, restore.
    const FXImage* pic = picture(small ? kSmall[kind] : 3 + kind);
    if (!pic || !pic->hasPixels()) return false;
    const auto* b = dynamic_cast<FXButton*>(button);
    // A window that is not an FXButton counts as not pressed.
    int32_t frame = partStatePressedFirst(button, b && b->getState() != FXButton::StateUp);
    const FXWindow* owner = button->getParent();
    const bool ownerActive = owner && (owner->getFlags() & WINFLAG_ACTIVE);
    // Frames 4 to 7 are for an inactive owner, and a button without a parent counts as such.
    // Buttons with this option bit never use them. Frame 5 of the 21-high close button starts at
    // row 105.
    if (!(button->getOptions() & 0x2000000) && !ownerActive) frame += 4;
    const int32_t fh = pic->getHeight() / 8;
    const Source src{pic, (pic->getOptions() & IMAGE_ALPHA) != 0, button->isWindowless(),
                     button->getBackColor()};
    const FXColor saved = device->getForeground();
    Piece(device, src, 0, 0, 0, frame * fh, pic->getWidth(), fh);
    device->setForeground(saved);
    return true;
}

bool FXThemeXP::paintRootMDIClient(FXPaintDevice* device, FXWindow* client) {
    FXRectangle clip;
    device->getClipRectangle(clip);
    // The background goes first because the logo is then blended with what the device shows.
    // Without a logo the filled background is the whole picture, and the answer is still true.
    device->setForeground(client->getBackColor());
    device->fillRectangle(0, 0, client->getWidth(), client->getHeight());
    const FXImage* logo = picture(LogoPicture);
    if (logo && logo->hasPixels()) {
        const Source src{logo, (logo->getOptions() & IMAGE_ALPHA) != 0, true, 0};
        // Ten pixels from the right and bottom edges: a 200 x 50 logo in an 800 x 600 client lands
        // at (590, 540).
        Piece(device, src, client->getWidth() - logo->getWidth() - 10,
              client->getHeight() - logo->getHeight() - 10, 0, 0, logo->getWidth(),
              logo->getHeight());
    }
    return true;
}

bool FXThemeXP::paintFieldBorder(FXPaintDevice* device, int16_t x, int16_t y, int16_t w,
                                 int16_t h) {
    device->setForeground(kFrameEdge);
    // drawRectangle reaches one pixel past the width and height it is given, so w - 1 and h - 1
    // put the last lines on the field's own edge.
    device->drawRectangle(x, y, w - 1, h - 1);
    return true;
}

bool FXThemeXP::paintFieldFrame(FXPaintDevice* device, FXWindow* window) {
    const bool on = window->isEnabled();
    FXApp* app = window->getApp();
    // A disabled window takes its colours from the application. With no application the enabled
    // ones are used, which avoids the null pointer.
    device->setForeground(on || !app ? kFrameEdge : app->getColor(3).color());
    device->drawRectangle(0, 0, window->getWidth() - 1, window->getHeight() - 1);
    device->setForeground(on || !app ? window->getBackColor() : app->getColor(0).color());
    device->fillRectangle(1, 1, window->getWidth() - 3, window->getHeight() - 3);
    return true;
}

bool FXThemeXP::repaintOnHover(int32_t) {
    return true;
}

// --- MDI children ---

namespace {

FXMDIChild* AsChild(FXWindow* w) {
    // The class is tested before the static_cast; null and any other class give null, which
    // callers must check.
    return w && w->getMetaClass()->isDerivedFrom(FXMDIChild::metaClassCell)
               ? static_cast<FXMDIChild*>(w)
               : nullptr;
}

// The title-bar picture of a child: small with the normal font, the
// maximised-or-minimised one in those states.
int32_t TitlePicture(const FXMDIChild* c) {
    // The normal-font option wins over the maximised and minimised states. Each picture chosen
    // here has two frames, active then inactive, which callers rely on when they divide by 2.
    if (c->getOptions() & MDI_NORMAL_FONT) return 22;
    return (c->isMaximized() || c->isMinimized()) ? 2 : 1;
}

FXRectangle Frame(const FXImage* pic, int32_t frames, int32_t n) {
    // Gives frame n as a source rectangle over the picture's whole width: n = 1 of a 66 x 58
    // picture with 2 frames is (0, 29, 66, 29).
    const int32_t fh = pic->getHeight() / frames;
    return FXRectangle(0, int16_t(n * fh), int16_t(pic->getWidth()), int16_t(fh));
}

}  // namespace

bool FXThemeXP::getTitleHeight(FXWindow* window, int32_t& out) {
    FXMDIChild* c = AsChild(window);
    if (!c) return false;
    const uint32_t o = c->getOptions();
    // Without a caption the height is only 2 for a bordered child and 0 for a bare one, and no
    // picture is needed.
    if (!(o & MDI_CAPTION)) {
        out = (o & MDI_BORDER) ? 2 : 0;
        return true;
    }
    const FXImage* pic = picture(TitlePicture(c));
    if (!pic || !pic->hasPixels()) return false;
    // Half of the two-frame picture: 58 / 2 = 29 for the large bar, 38 / 2 = 19 for the small one.
    out = pic->getHeight() / 2;
    // Only the small bar grows with its font: a font 20 high raises it from 19 to 22.
    if ((o & MDI_NORMAL_FONT) && c->getFont())
        out = std::max(out, c->getFont()->getFontHeight() + 2);
    return true;
}

bool FXThemeXP::getBorderWidth(FXWindow* window, int32_t& out) {
    FXMDIChild* c = AsChild(window);
    if (!c) return false;
    // paintMDIChild starts the title text at offsets that fit this width, so a change here has to
    // be matched there.
    out = (c->getOptions() & MDI_BORDER) ? 5 : 0;
    return true;
}

bool FXThemeXP::getShape(FXWindow* child, FXRegion& out) {
    if (!child) return false;
    const uint32_t options = child->getOptions();
    // Answers false, leaving the region untouched, when any bit of the first mask is set or the
    // second bit is missing.
    if ((options & 0x1000700u) || !(options & 0x20000u)) return false;
    const int32_t w = child->getWidth();
    const int32_t h = child->getHeight();
    // Too small to cut: rounding would leave rows of negative width.
    if (w < 10 || h < 5) return false;
    // Rounds the two top corners row by row: the insets are 5, 3, 2, 1 and 1 on each side, and
    // from row 5 on the full width. A child 100 wide therefore covers columns 5 to 94 in row 0.
    FXRegion shape(5, 0, w - 10, 1);
    shape.unite(FXRegion(3, 1, w - 6, 1));
    shape.unite(FXRegion(2, 2, w - 4, 1));
    shape.unite(FXRegion(1, 3, w - 2, 2));
    shape.unite(FXRegion(0, 5, w, h - 5));
    out = shape;
    return true;
}

bool FXThemeXP::paintMDIChild(FXPaintDevice* device, FXWindow* window) {
    FXMDIChild* c = AsChild(window);
    if (!c) return false;
    const uint32_t o = c->getOptions();
    // There is no frame to draw in this state, but the answer is true so that the child counts as
    // painted.
    if (o & MDI_MAXIMIZED) return true;
    const int32_t w = c->getWidth(), h = c->getHeight();
    int32_t th = 0;
    getTitleHeight(c, th);
    const int32_t frame = c->isActive() ? 0 : 1;
    if (o & MDI_CAPTION) {
        const FXImage* pic = picture(TitlePicture(c));
        if (!pic || !pic->hasPixels()) return false;
        // The bar runs across the full width, and the side borders start only below it.
        drawSkinRect(device, FXRectangle(0, 0, int16_t(w), int16_t(th)), pic, Frame(pic, 2, frame),
                     SkinAll);
        FXFont* font = c->getFont();
        const FXString& title = c->getTitle();
        if (font && !title.empty()) {
            const int32_t wb = c->getWindowButton() ? c->getWindowButton()->getDefaultWidth() : 0;
            // With a border of 5 the window button starts at 10, so the text begins 5 pixels after
            // it; without a button it begins at 10.
            const int32_t x = (o & MDI_WINDOW_MENU) ? 15 + wb : 10;
            int32_t bw = 0;
            if (c->getDeleteButton()) getMDIButtonWidth(c->getDeleteButton(), bw);
            // Example: w = 300, a 16-wide window button, 21-wide title buttons and all options
            // set. Then x = 31 and room = 300 - 31 - 5 = 264, less 24 for close, less 48 for the
            // other two, which leaves 192.
            int32_t room = w - x - 5;
            if (o & MDI_CLOSABLE) room -= bw + 3;
            // Room for two buttons is taken off even when only one of the options is set.
            if (o & (MDI_MINIMIZABLE | MDI_MAXIMIZABLE)) room -= 2 * (bw + 3);
            bool cut = false;
            const FXString text = FXFont::fitText(font, title, room, true, cut);
            // Centres the font's height in the bar: height 15 and ascent 12 in a bar of 29 put the
            // baseline at 12 + 7 = 19.
            const int32_t base = font->getFontAscent() + (th - font->getFontHeight()) / 2;
            device->setTextFont(font);
            // The shadow goes first, one pixel right and down, so that the title then covers it.
            device->setForeground(0xFFB42814u);
            device->drawText(x + 1, base + 1, text.text(), uint32_t(text.length()));
            device->setForeground(c->getTitleTextColour());
            device->drawText(x, base, text.text(), uint32_t(text.length()));
        }
    }
    // The side picture covers everything below the bar, centre included, so a child no taller than
    // its bar gets none.
    if ((o & MDI_BORDER) && !(o & (MDI_MAXIMIZED | MDI_MINIMIZED)) && h > th) {
        const FXImage* side = picture(0);
        if (side && side->hasPixels())
            drawSkinRect(device, FXRectangle(0, int16_t(th), int16_t(w), int16_t(h - th)), side,
                         Frame(side, 2, frame), SkinAll);
    }
    return true;
}

bool FXThemeXP::layoutMDIChild(FXWindow* window) {
    FXMDIChild* c = AsChild(window);
    // Both buttons are used below without further tests, so a child that lacks either is left
    // alone.
    if (!c || !c->getDeleteButton() || !c->getWindowButton()) return false;
    const uint32_t o = c->getOptions();
    const int32_t w = c->getWidth(), h = c->getHeight(), b = c->getBorderWidth();
    int32_t t = 0, bw = 0, bh = 0;
    // The result is not checked: t stays 0 on failure.
    getTitleHeight(c, t);
    if (!getMDIButtonWidth(c->getDeleteButton(), bw) ||
        !getMDIButtonHeight(c->getDeleteButton(), bh))
        return false;
    const bool bare = (o & MDI_MAXIMIZED) != 0;
    FXWindow* wb = c->getWindowButton();
    if ((o & MDI_WINDOW_MENU) && !bare)
        wb->position(b + 5, (t - wb->getDefaultHeight(0)) / 2, wb->getDefaultWidth(),
                     wb->getDefaultHeight(0));
    const int32_t y = (t - bh) / 2;
    // Buttons are placed from right to left. With w = 300, b = 5 and bw = 21 they start at 274,
    // 250 and 226; a child without a border gets 2 extra pixels at the right edge.
    int32_t x = w - b - bw - (b == 0 ? 2 : 0);
    const auto place = [&](FXWindow* button) {
        button->position(x, y, bw, bh);
        x -= bw + 3;
    };
    // The order of these calls is the order on screen from the right: close, then restore or
    // maximise, then minimise. A button that is not placed keeps its old position.
    if (o & MDI_CLOSABLE) place(c->getDeleteButton());
    if (c->isMaximized() || c->isMinimized()) {
        if (o & (MDI_MINIMIZABLE | MDI_MAXIMIZABLE)) place(c->getRestoreButton());
        // Restore has taken the nearer place, so the one remaining action goes to its left:
        // maximise for a minimised child, minimise for a maximised one.
        if (c->isMinimized() && (o & MDI_MAXIMIZABLE)) place(c->getMaximizeButton());
        if (c->isMaximizedWithCaption() && (o & MDI_MINIMIZABLE)) place(c->getMinimizeButton());
    } else {
        if (o & MDI_MAXIMIZABLE) place(c->getMaximizeButton());
        if (o & MDI_MINIMIZABLE) place(c->getMinimizeButton());
    }
    if (FXWindow* content = c->contentWindow()) {
        // A bar 29 high and a border of 5 leave a 300 x 200 child the content rectangle (5, 29,
        // 290, 166). A bare child gives the content its whole area, and a minimised one hides it.
        if (c->isMinimized()) {
            content->hide();
        } else {
            if (bare)
                content->position(0, 0, w, h);
            else if (c->isMaximizedWithCaption())
                content->position(0, t, w, h - t);
            else
                content->position(b, t, w - 2 * b, h - t - b);
            // Positioned before it is shown, so hidden content does not appear at its old place
            // first.
            content->raise();
            content->show();
        }
    }
    return true;
}

bool FXThemeXP::paintMDIWindowButton(FXPaintDevice* device, FXWindow* button) {
    auto* b = dynamic_cast<FXMenuButton*>(button);
    auto* icon = b ? dynamic_cast<FXIcon*>(b->getIcon()) : nullptr;
    FXMDIChild* c = AsChild(button->getParent());
    const FXImage* pic = picture(1);
    // Picture 1 is tested here, though the bar drawn below is the one TitlePicture picks for the
    // child's state.
    if (!icon || !c || !pic || !pic->hasPixels()) return false;
    // The title bar behind the button, as the child shows it there.
    int32_t th = 0;
    getTitleHeight(c, th);
    const FXImage* bar = picture(TitlePicture(c));
    // The bar is drawn in the child's coordinates, shifted back by the button's position: a button
    // at (10, 6) draws it from (-10, -6). The slice inside the button then lines up with the bar
    // around it.
    drawSkinRect(device,
                 FXRectangle(int16_t(-button->getX()), int16_t(-button->getY()),
                             int16_t(c->getWidth()), int16_t(th)),
                 bar, Frame(bar, 2, c->isActive() ? 0 : 1), SkinAll);
    device->drawIcon(icon, 0, 0);
    return true;
}

bool FXThemeXP::paintMenuButton(FXPaintDevice* device, FXWindow* button) {
    auto* b = dynamic_cast<FXMenuButton*>(button);
    const FXImage* face = picture(27);
    const FXImage* arrows = picture(9);
    if (!b || !face || !face->hasPixels() || !arrows || !arrows->hasPixels()) return false;
    // The button looks pressed for as long as its menu is posted.
    const int32_t state = partStatePressedFirst(button, b->isPosted());
    drawSkinRect(device,
                 FXRectangle(0, 0, int16_t(button->getWidth()), int16_t(button->getHeight())), face,
                 Frame(face, 4, state), SkinAll);
    // The arrow is blended with what the device shows, so the face has to be drawn first.
    const Source src{arrows, true, true, 0};
    const FXColor saved = device->getForeground();
    // The small arrows come in groups of four states, up then down, so the down arrow for state s
    // is frame 4 + s. The + 1 rounds the vertical centring: in a height of 17 the arrow starts at
    // 4, not 3.
    Piece(device, src, (button->getWidth() - 10) / 2, (button->getHeight() - 10 + 1) / 2, 0,
          (4 + state) * 10, 10, 10);
    device->setForeground(saved);
    return true;
}

bool FXThemeXP::paintScrollbar(FXPaintDevice* device, FXWindow* bar, uint32_t pressed,
                               int32_t thumbSize, int32_t thumbPos) {
    auto* b = dynamic_cast<FXScrollbar*>(bar);
    // A window of another class gives null here and is only turned away after the picture lookups,
    // so this line must allow for it.
    const bool horizontal = b && b->horizontal();
    const FXImage* arrows = picture(10);
    const FXImage* trough = picture(horizontal ? 12 : 11);
    const FXImage* thumb = picture(horizontal ? 14 : 13);
    const FXImage* grip = picture(horizontal ? 16 : 15);
    if (!b || !device) return false;
    // All four pictures are checked before anything is drawn, so a refusal never leaves a
    // half-painted bar.
    for (const FXImage* p : {arrows, trough, thumb, grip})
        if (!p || !p->hasPixels()) return false;
    // The pressed part by what the bar's mode means: the decreasing arrow
    // is the first, the increasing one the second; a page down or right
    // presses the trough after the thumb.
    const bool firstArrow = (pressed & BARMODE_DEC) != 0;
    const bool secondArrow = (pressed & BARMODE_INC) != 0;
    const bool before = (pressed & BARMODE_PAGE_DEC) != 0;
    const bool after = (pressed & BARMODE_PAGE_INC) != 0;
    const bool held = (pressed & (BARMODE_DRAG | BARMODE_FINE_DRAG)) != 0;
    const int32_t W = bar->getWidth(), H = bar->getHeight();
    const int32_t length = horizontal ? W : H, thick = horizontal ? H : W;
    // On a bar too short for two square arrow boxes they share the length: length 20 and thickness
    // 17 give two boxes of 10.
    const int32_t box = std::min(length / 2, thick);
    // A rectangle along the bar: from `along`, `size` long, across all of it.
    const auto along = [&](int32_t from, int32_t size) {
        return horizontal ? FXRectangle(int16_t(from), 0, int16_t(size), int16_t(H))
                          : FXRectangle(0, int16_t(from), int16_t(W), int16_t(size));
    };
    const auto stretch = [&](const FXRectangle& d, const FXImage* p, int32_t frames,
                             int32_t frame) {
        if (d.w > 0 && d.h > 0) drawSkinRect(device, d, p, Frame(p, frames, frame), SkinAll);
    };
    const FXColor saved = device->getBackground();
    // drawSkinRect lays alpha over the device's background, so the bar's own colour has to be in
    // place for all the parts.
    device->setBackground(bar->getBackColor());
    const int32_t inner = length - 2 * box;
    // The thumb shows only while it leaves some trough free: with length 100 and thickness 17 it
    // must be shorter than 66. Otherwise one plain trough fills the space between the arrows.
    if (thumbSize < length - 2 * thick) {
        // thumbPos counts from the start of the bar, not of the trough. With length 100, box 17,
        // thumbPos 30 and thumbSize 20 the trough covers 17 to 29 and 50 to 82, and the second
        // arrow starts at 83.
        stretch(along(box, thumbPos - box), trough, 4, partStateDisabledFirst(bar, before));
        stretch(along(thumbPos + thumbSize, length - box - thumbPos - thumbSize), trough, 4,
                partStateDisabledFirst(bar, after));
        const int32_t state = partStateDisabledFirst(bar, held);
        stretch(along(thumbPos, thumbSize), thumb, 4, state);
        // The grip, centred, when it takes at most half the thumb.
        const int32_t gs = grip->getHeight() / 4;
        const int32_t gw = grip->getWidth();
        // The grip's frame is 8 x 8, so a thumb of 20 carries it and one of 15 does not, as 15 / 2
        // = 7.
        if ((horizontal ? gw : gs) <= thumbSize / 2) {
            const int32_t gx = horizontal ? thumbPos + (thumbSize - gw) / 2 : (W - gw) / 2;
            const int32_t gy = horizontal ? (H - gs) / 2 : thumbPos + (thumbSize - gs) / 2;
            stretch(FXRectangle(int16_t(gx), int16_t(gy), int16_t(gw), int16_t(gs)), grip, 4,
                    state);
        }
    } else {
        stretch(along(box, inner), trough, 4, partStateDisabledFirst(bar, false));
    }
    // The 16 arrow frames are four groups of four states: the vertical bar uses groups 0 and 1,
    // the horizontal one groups 2 and 3.
    const int32_t first = horizontal ? 8 : 0;
    stretch(along(0, box), arrows, 16, first + partStateDisabledFirst(bar, firstArrow));
    stretch(along(length - box, box), arrows, 16,
            first + 4 + partStateDisabledFirst(bar, secondArrow));
    device->setBackground(saved);
    return true;
}

bool FXThemeXP::paintSlider(FXPaintDevice* device, int16_t, int16_t, int16_t, int16_t,
                            FXWindow* slider) {
    // The four coordinates go unused: the slider paints itself with the trough and head chosen
    // here, and its answer is handed back.
    auto* s = dynamic_cast<FXSlider*>(slider);
    if (!s || !device) return false;
    // The head points the way the plain head does: up with the first-side
    // point, down otherwise.
    const bool up = (s->getSliderStyle() & SLIDE_POINT_FIRST) != 0;
    return s->paintWithSkins(device, picture(29), picture(up ? 32 : 33));
}

bool FXThemeXP::paintDragCorner(FXPaintDevice* device, FXWindow* corner) {
    auto* dots = dynamic_cast<FXIcon*>(picture(26));
    if (!device || !corner || !dots || !dots->backEnd()) return false;
    const int32_t W = corner->getWidth(), H = corner->getHeight();
    // A windowless corner has no background of its own, so what lies behind it is left in place.
    if (!corner->isWindowless()) {
        device->setForeground(corner->getBackColor());
        device->fillRectangle(0, 0, W, H);
    }
    // The left half of the picture, centred.
    const int32_t dw = dots->getWidth() / 2, dh = dots->getHeight();
    const FXRectangle at(int16_t((W - dw) / 2), int16_t((H - dh) / 2), int16_t(dw), int16_t(dh));
    const uint32_t options = dots->getOptions();
    const FXColor savedBack = device->getBackground();
    device->setBackground(corner->getBackColor());
    // The picture is shared, so its options are changed only for this one draw and put back right
    // after it.
    dots->setOptions(corner->isWindowless() ? options & ~0x10u : options | 0x10u);
    device->drawIcon(at, dots, 0, 0);
    dots->setOptions(options);
    device->setBackground(savedBack);
    return true;
}

int32_t FXThemeXP::chunkEdge(int32_t k, int32_t inner, int32_t n) {
    if (n <= 0) return 0;
    // Spreads the remainder over the chunks instead of leaving it at the end: inner 104 with n =
    // 10 gives the edges 0, 10, 20, 31, 41, 52 and so on up to exactly 104. The product is taken
    // in 64 bits so that it cannot overflow.
    return int32_t(int64_t(k) * inner / n);
}

int32_t FXThemeXP::filledChunks(int32_t n, uint32_t value, uint32_t total) {
    // A zero total counts as empty and avoids the division. Below the cap the count rounds down:
    // 10 chunks at 99 of 100 show 9.
    if (total == 0 || n <= 0) return 0;
    // A value past the total fills the bar, never more.
    return int32_t(std::min<uint64_t>(uint64_t(n) * value / total, uint64_t(n)));
}

bool FXThemeXP::paintProgressBar(FXPaintDevice* device, FXWindow* bar) {
    const auto* view = dynamic_cast<const FXProgressView*>(bar);
    const FXImage* chunk = picture(18);
    const FXImage* frame = picture(19);
    if (!device || !view || (bar->getOptions() & 0x8000) || !chunk || !chunk->hasPixels() ||
        !frame || !frame->hasPixels())
        return false;
    const int32_t W = bar->getWidth(), H = bar->getHeight();
    const FXColor saved = device->getBackground();
    // The base on which drawSkinRect lays the alpha of the frame and the chunks.
    if (app_) device->setBackground(app_->getBaseColor().color());
    const uint32_t flags = bar->isWindowless() ? SkinAll | SkinBlend : SkinAll;
    drawSkinRect(device, FXRectangle(0, 0, int16_t(W), int16_t(H)), frame,
                 FXRectangle(0, 0, int16_t(frame->getWidth()), int16_t(frame->getHeight())), flags);
    const int32_t cw = chunk->getWidth();
    // With the table's sizes m = min(10, 12) - 2 = 8 and v = min(12, 18) - 4 = 8, a margin of 4 on
    // every side. A bar 112 wide has inner = 104 and n = 10 chunks.
    const int32_t m = std::min(cw, frame->getWidth()) - 2;
    const int32_t v = std::min(chunk->getHeight(), frame->getHeight()) - 4;
    const int32_t inner = W - m;
    // The test on cw guards the division, and the second test makes n at least 1.
    if (cw > 0 && inner >= cw) {
        const int32_t n = inner / cw;
        const int32_t f = filledChunks(n, view->progressValue(), view->progressTotal());
        const FXRectangle src(0, 0, int16_t(cw), int16_t(chunk->getHeight()));
        for (int32_t k = 1; k <= f; ++k) {
            // Each chunk starts where the last one ended, so no gap shows even though their widths
            // differ by a pixel.
            const int32_t x0 = m / 2 + chunkEdge(k - 1, inner, n);
            const int32_t x1 = m / 2 + chunkEdge(k, inner, n);
            drawSkinRect(device,
                         FXRectangle(int16_t(x0), int16_t(v / 2), int16_t(x1 - x0),
                                     int16_t(H - 2 * (v / 2))),
                         chunk, src, SkinAll);
        }
    }
    device->setBackground(saved);
    return true;
}

bool FXThemeXP::progressChanged(FXWindow* bar, uint32_t newValue, uint32_t oldValue) {
    const auto* view = dynamic_cast<const FXProgressView*>(bar);
    const FXImage* chunk = picture(18);
    const FXImage* frame = picture(19);
    // The answer is true on every path, including those that repaint nothing.
    if (!view || !chunk || !frame) return true;
    const int32_t cw = chunk->getWidth();
    // Must agree with the margins in paintProgressBar: c = min(6, 5) = 5 gives inner = width - 8,
    // the same as there. If the two drift apart the wrong strip is repainted.
    const int32_t c = std::min(frame->getWidth() / 2, cw / 2);
    const int32_t inner = bar->getWidth() - 2 * (c - 1);
    if (cw <= 0 || inner < cw) return true;
    const int32_t n = inner / cw;
    const uint32_t total = view->progressTotal();
    const int32_t was = filledChunks(n, oldValue, total), now = filledChunks(n, newValue, total);
    // Nothing visible changes while the chunk count stays the same: with 10 chunks, 52 and 58 of
    // 100 both show 5.
    if (was == now) return true;
    if (newValue == 0) {
        bar->update();
        return true;
    }
    // min and max let the strip cover both growing and shrinking. Going from 3 to 5 chunks with
    // inner = 104 gives a = 31 and b = 52, so 21 columns from x = 35 are repainted.
    const int32_t a = chunkEdge(std::min(was, now), inner, n);
    const int32_t b = chunkEdge(std::max(was, now), inner, n);
    bar->updateRect(a + c - 1, c - 2, b - a, bar->getHeight() - 2 * (c - 2));
    return true;
}

bool FXThemeXP::paintMenuTitle(FXPaintDevice* device, FXWindow* title) {
    const auto* view = dynamic_cast<const FXMenuTitleView*>(title);
    if (!device || !view) return false;
    constexpr FXColor kHotFill = 0xFFEED2C1u, kHotOutline = 0xFFC56A31u;
    const int32_t W = title->getWidth(), H = title->getHeight();
    FXFont* font = view->titleFont();
    FXIcon* icon = view->titleIcon();
    const FXString text = view->titleText();
    const bool enabled = title->isEnabled();
    const bool active = enabled && view->titleActive();
    // Being disabled overrides active. An enabled, idle, windowless title is not filled, so that
    // what lies behind it shows through.
    if (active) {
        device->setForeground(kHotFill);
        device->fillRectangle(1, 1, W - 2, H - 2);
        device->setForeground(kHotOutline);
        device->drawRectangle(0, 0, W - 1, H - 1);
    } else if (!enabled || !title->isWindowless()) {
        device->setForeground(title->getBackColor());
        device->fillRectangle(0, 0, W, H);
    }
    int32_t x = 6;
    if (icon) {
        const int32_t iy = (H - icon->getStateHeight()) / 2;
        if (enabled)
            device->drawIcon(icon, 6, iy);
        else
            device->drawIconSunken(icon, 6, iy);
        // The icon starts at 6 and 5 pixels follow it: a 16-wide icon puts the text at 27.
        x = icon->getWidth() + 11;
    }
    // Still true, because the background and icon have been painted.
    if (!font || text.empty()) return true;
    device->setTextFont(font);
    const int32_t baseline = font->getFontAscent() + (H - font->getFontHeight()) / 2;
    const int32_t n = text.length(), hot = view->titleHotKeyOffset();
    // The text with the hot-key letter underlined, one pixel high.
    const auto drawAt = [&](int32_t tx, int32_t ty, FXColor colour) {
        device->setForeground(colour);
        device->drawText(tx, ty, text.text(), uint32_t(n));
        // An offset outside the text, such as a negative one, simply draws no underline.
        if (hot >= 0 && hot < n) {
            const int32_t before = font->getTextWidth(text.text(), hot);
            const int32_t wide = font->getTextWidth(text.text() + hot, 1);
            device->fillRectangle(tx + before, ty + 1, wide, 1);
        }
    };
    // The shadow is drawn first, one pixel right and down, so that the text lies on top of it.
    if (!enabled) {
        drawAt(x + 1, baseline + 1, view->titleShadowColour());
        drawAt(x, baseline, kHotFill);
    } else {
        drawAt(x, baseline, active ? 0xFF000000u : view->titleTextColour());
    }
    return true;
}

bool FXThemeXP::paintHeader(FXPaintDevice* device, FXWindow* header) {
    auto* view = dynamic_cast<FXHeaderView*>(header);
    const FXImage* item = picture(20);
    const FXImage* filler = picture(21);
    if (!device || !view || (header->getOptions() & 0x10000) || !item || !item->hasPixels() ||
        !filler || !filler->hasPixels())
        return false;
    const int32_t W = header->getWidth(), H = header->getHeight();
    FXRectangle clip;
    device->getClipRectangle(clip);
    // clipRight is one past the last column, which the strict comparisons below rely on.
    const int32_t clipLeft = clip.x, clipRight = clip.x + clip.w;
    const FXColor saved = device->getBackground();
    device->setBackground(header->getBackColor());
    const auto stretch = [&](int32_t x, int32_t w, const FXImage* p, int32_t frames,
                             int32_t frame) {
        if (w > 0 && H > 0)
            drawSkinRect(device, FXRectangle(int16_t(x), 0, int16_t(w), int16_t(H)), p,
                         Frame(p, frames, frame), SkinAll);
    };
    // The offset may be negative when the header is scrolled; the loop then starts left of the
    // window and no leading piece is drawn.
    int32_t x = view->headerItemOffset();
    if (x > 0 && clipLeft < x) stretch(0, x, item, 5, 0);
    const bool pressedLook = (header->getOptions() & 0x8000) != 0;
    const int32_t n = view->headerItemCount();
    for (int32_t i = 0; i < n; ++i) {
        // A hidden or empty item takes no room, so x does not move.
        if (!view->headerItemVisible(i)) continue;
        const int32_t w = view->headerItemWidth(i);
        if (w <= 0) continue;
        // Items wholly outside the clip are not drawn, but x still advances past them so that the
        // later ones stay in place.
        if (x < clipRight && x + w > clipLeft) {
            const int32_t frame =
                !header->isEnabled()                                                     ? 4
                : pressedLook && view->headerPressed() && view->headerPressedItem() == i ? 2
                                                                                         : 0;
            // The item paints inside its own span only.
            GrRegion region;
            // The old region is saved and put back for each item. Without that the clips would add
            // up, and the next item would be cut away entirely.
            device->getClipRegion(region);
            device->intersectClipRectangle(FXRectangle(int16_t(x), 0, int16_t(w), int16_t(H)));
            stretch(x, w, item, 5, frame);
            // Drawn after the face so that the item's content lies on it.
            view->headerItemDraw(i, device, x, 0, w, H);
            device->setClipRegion(region);
        }
        x += w;
    }
    // The filler covers whatever the items leave free on the right.
    if (x < W) stretch(x, W - x, filler, 1, 0);
    device->setBackground(saved);
    return true;
}
