/*
 * Draws and drives a two-part button: mouse handlers keep state_, and the two paint methods turn
 * that state into frames or strip rows before sharing paintContent(). A press is sorted by its x
 * position against arrowStart(): the arrow part goes to FXMenuButton, the rest is handled here and
 * reported to mainTarget_ under mainId_. The pictures for the skinned look live in one counted
 * Strips object, built by the first create() and freed when the last user leaves. counted_ records
 * whether this button holds one of those counts, so create(), destroy() and the destructor can run
 * in varied orders.
 */
#include "fox_supp/fxq_combo_button.h"

#include <memory>

#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"

namespace {

using C = FXQComboButton;

// Both the popup's closing notice and the choice of an item arrive as MsgCommand; only the id
// tells them apart, so the Unpost entry and the entry with id 0 lead to different handlers.
const FXMapEntry kComboMap[] = {
    FXMAPFUNC(MsgEnter, 0, C, onEnterLeave),
    FXMAPFUNC(MsgLeave, 0, C, onEnterLeave),
    FXMAPFUNC(MsgLeftButtonPress, 0, C, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, C, onLeftRelease),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, C, onCmdUnpost),
    FXMAPFUNC(MsgCommand, 0, C, onCmdItem),
};

constexpr uint32_t kComboOptions = 0x200000;
constexpr int32_t kStates = 6;

// The strips every created combo button shares, and how many use them.
struct Strips {
    // The images are owned here, so raw pointers from mainStrip() and arrowStrip() go stale once
    // users falls to 0.
    std::unique_ptr<FXImage> main, arrow;
    int32_t users = 0;
};
Strips& Shared() {
    static Strips strips;
    return strips;
}

// Blends each colour channel by i/n in whole numbers and forces alpha to opaque; n must not be 0.
// For a channel going from 248 to 216 at step 11 of 22, the result is 248 - 32 * 11 / 22 = 232.
FXColor Mix(FXColor a, FXColor b, int32_t i, int32_t n) {
    FXColor out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t ca = int32_t((a >> shift) & 0xFF), cb = int32_t((b >> shift) & 0xFF);
        out |= FXColor(ca + (cb - ca) * i / n) << shift;
    }
    return out;
}

// Six rows of 23 pixels: normal (clear), hot, pressed, and three spare
// rows like them. Each row is a rounded frame over a vertical gradient.
FXImage* MakeStrip(FXApp* app, int32_t width) {
    // The caller takes over the returned image. Its height is 6 * 23 = 138 pixels, and state row r
    // starts at y = r * 23.
    auto* image =
        new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP, width, kStates * C::kStripRow);
    struct Look {
        FXColor top, bottom, edge;
    };
    const Look looks[3] = {{0xFFF4F4F4u, 0xFFF4F4F4u, 0xFFF4F4F4u},
                           {0xFFFFF8F0u, 0xFFF0D8C0u, 0xFFC08040u},
                           {0xFFE0C0A0u, 0xFFF8E8D8u, 0xFF905020u}};
    for (int32_t row = 0; row < kStates; ++row) {
        // Rows 3 to 5 reuse looks 0 to 2, so row 4 looks the same as row 1.
        const Look& l = looks[row % 3];
        for (int32_t y = 0; y < C::kStripRow; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const bool edgeX = x == 0 || x == width - 1,
                           edgeY = y == 0 || y == C::kStripRow - 1;
                FXColor c = Mix(l.top, l.bottom, y, C::kStripRow - 1);
                if (edgeX || edgeY) c = l.edge;
                // The corner test must follow the edge test, as a corner is also an edge. A corner
                // gets the halfway colour, which makes the frame look rounded: a channel of 192
                // mixed with 244 gives 218.
                if (edgeX && edgeY) c = Mix(l.edge, 0xFFF4F4F4u, 1, 2);
                image->setPixel(x, row * C::kStripRow + y, c);
            }
    }
    return image;
}

// A strip row stretched over a rectangle: the first and last two columns
// as they are, the middle column repeated between them.
void DrawStretched(FXPaintDevice* d, const FXImage* strip, int32_t row, int32_t x, int32_t y,
                   int32_t w, int32_t h) {
    // The strip is null until some combo button has been created, and then nothing is drawn.
    if (!strip || w <= 0 || h <= 0) return;
    const int32_t sw = strip->getWidth(), sy = row * C::kStripRow;
    const int32_t rows = h < C::kStripRow ? h : C::kStripRow;
    auto column = [&](int32_t dx, int32_t sx) {
        // Rows beyond the strip's height repeat its middle row.
        for (int32_t yy = 0; yy < h; ++yy) {
            const int32_t src =
                yy < rows - 2 ? yy : (h - yy <= 2 ? C::kStripRow - (h - yy) : rows / 2);
            d->drawImage(FXRectangle(int16_t(x + dx), int16_t(y + yy), 1, 1), strip, sx, sy + src);
        }
    };
    for (int32_t dx = 0; dx < w; ++dx) {
        // For the 24 pixel strip drawn 100 wide, columns 0 and 1 come from 0 and 1, columns 98 and
        // 99 from 22 and 23, and those between from column 12.
        const int32_t sx = dx < 2 ? dx : (w - dx <= 2 ? sw - (w - dx) : sw / 2);
        column(dx, sx);
    }
}

}  // namespace

FXIMPLEMENT(FXQComboButton, FXMenuButton, kComboMap, sizeof(kComboMap) / sizeof(kComboMap[0]))

FXQComboButton::FXQComboButton(FXWindow* parent, const FXString& text, FXImage* icon,
                               FXPopup* popup, FXObject* target, uint32_t id)
    : FXMenuButton(parent, text, icon, popup, kComboOptions, 0, 0, 0, 0, 2, 2, 2, 2),
      mainTarget_(target),
      mainId_(id) {
    // Replaces the plain paddings given to the base class with ones that make room for the arrow;
    // arrowStart() depends on this.
    setPaddings(2, 2, 2, 2);
    flags_ |= WINFLAG_BUFFERED;
}

FXQComboButton::~FXQComboButton() {
    // Gives back the strips for a button deleted without destroy(). After a destroy() counted_ is
    // false, so the count isn't lowered twice.
    if (counted_) {
        Strips& s = Shared();
        if (--s.users == 0) {
            s.main.reset();
            s.arrow.reset();
        }
        counted_ = false;
    }
}

// Paddings of 2 on each side are stored as 3 left, 17 right, 3 top and 3 bottom. paddingRight_
// also sets the border between the two parts, so changing it moves the area that takes arrow
// presses.
void FXQComboButton::setPaddings(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    paddingLeft_ = left + 1;
    paddingRight_ = right + kArrowWidth;
    paddingTop_ = top + 1;
    paddingBottom_ = bottom + 1;
    recalc();
    update();
}

FXImage* FXQComboButton::mainStrip() {
    return Shared().main.get();
}

FXImage* FXQComboButton::arrowStrip() {
    return Shared().arrow.get();
}

void FXQComboButton::create() {
    FXMenuButton::create();
    // A repeated create() must not count this button again, or the strips would outlive their last
    // user.
    if (counted_) return;
    Strips& s = Shared();
    // The count is raised by each newly created button, but only the one that finds it at 0 builds
    // the pictures.
    if (s.users++ == 0) {
        s.main.reset(MakeStrip(getApp(), 24));
        s.arrow.reset(MakeStrip(getApp(), 11));
        s.main->create();
        s.arrow->create();
    }
    counted_ = true;
}

void FXQComboButton::destroy() {
    FXLabel::destroy();
    if (counted_) {
        Strips& s = Shared();
        if (--s.users == 0) {
            s.main.reset();
            s.arrow.reset();
        }
        counted_ = false;
    }
}

bool FXQComboButton::hot() const {
    const FXApp* app = getApp();
    return app && app->getCursorWindow() == this;
}

int32_t FXQComboButton::onEnterLeave(FXObject* sender, FXSelector sel, void* data) {
    // The arrow's pressed look doesn't depend on the cursor, so no repaint is needed while it
    // lasts.
    if (state_ != ArrowPressed) update();
    return FXSELTYPE(sel) == MsgEnter ? FXMenuButton::onEnter(sender, sel, data)
                                      : FXMenuButton::onLeave(sender, sel, data);
}

int32_t FXQComboButton::onLeftPress(FXObject* sender, FXSelector sel, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    // While the arrow is down, a press on either part goes to the menu button. A press without
    // event data counts as one on the main part, unless the arrow is already down.
    if (state_ == ArrowPressed || (e && e->winX >= arrowStart())) {
        const int32_t r = FXMenuButton::onButtonPress(sender, sel, data);
        // Whether the popup is up is known only after the base class has handled the press, so the
        // state is taken from isPosted() afterwards.
        if (isPosted()) state_ = ArrowPressed;
        update();
        return r;
    }
    if (!isEnabled() || (flags_ & WINFLAG_PRESSED)) return 1;
    // The grab brings the release here even when the pointer has left the button by then, which
    // onLeftRelease() needs to end the press.
    grab();
    if (mainTarget_ && mainTarget_->handleMessage(this, FXSEL(MsgLeftButtonPress, mainId_), data)) {
        // The target took the press: no release of ours will come to let
        // the grab go.
        ungrab();
        return 1;
    }
    if (state_ != PopupShown) state_ = MainPressed;
    flags_ |= WINFLAG_PRESSED;
    update();
    return 1;
}

int32_t FXQComboButton::onLeftRelease(FXObject* sender, FXSelector sel, void* data) {
    // Only a press begun on the main part is finished here; other releases fall through to the
    // menu button, which handled the arrow press.
    if (isEnabled() && state_ == MainPressed && (flags_ & WINFLAG_PRESSED)) {
        ungrab();
        // The grab and the flag are cleared before the target is called, so its handler already
        // finds the button released.
        flags_ &= ~WINFLAG_PRESSED;
        if (mainTarget_ &&
            mainTarget_->handleMessage(this, FXSEL(MsgLeftButtonRelease, mainId_), data))
            return 1;
        if (state_ != PopupShown) state_ = Normal;
        update();
        // The command goes only when the release is on the main part.
        const auto* e = static_cast<const FXEventRecord*>(data);
        // With a width of 100 and a right padding of 17, a release at x = 82 sends the command and
        // one at x = 83 does not. A missing event record counts as a release on the main part.
        const bool onMain =
            !e || (e->winX >= 0 && e->winX < arrowStart() && e->winY >= 0 && e->winY < getHeight());
        if (onMain && mainTarget_)
            mainTarget_->handleMessage(this, FXSEL(MsgCommand, mainId_),
                                       reinterpret_cast<void*>(intptr_t(1)));
        return 1;
    }
    return FXMenuButton::onButtonRelease(sender, sel, data);
}

// Ends the ArrowPressed state set in onLeftPress(). Without the reset the arrow would stay drawn
// as pressed, and later presses on the main part would still go to the menu button.
int32_t FXQComboButton::onCmdUnpost(FXObject* sender, FXSelector sel, void* data) {
    FXMenuButton::onCmdUnpost(sender, sel, data);
    state_ = Normal;
    flags_ &= ~WINFLAG_PRESSED;
    update();
    return 1;
}

// Passes an item's choice on under the main part's id with this button as sender, so the target
// can tell it from a main command only by the data; the main command carries 1.
int32_t FXQComboButton::onCmdItem(FXObject*, FXSelector, void* data) {
    if (mainTarget_) mainTarget_->handleMessage(this, FXSEL(MsgCommand, mainId_), data);
    return 0;
}

void FXQComboButton::paintContent(FXPaintDevice* d, const FXRectangle& area) {
    // Text and icon positions may be out of date after a change, so they are worked out again
    // before being used.
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    const int32_t shift = state_ == MainPressed ? 1 : 0;
    if (icon_) d->drawImage(icon_, ix_ + shift, iy_ + shift);
    if (!labelText_.empty() && font_) {
        d->setTextFont(font_);
        // drawText() takes its position from tx_ and ty_, so they are shifted for the pressed look
        // and put back at the end; otherwise the text would creep with each repaint.
        const int16_t tx = tx_, ty = ty_;
        tx_ = int16_t(tx_ + shift);
        ty_ = int16_t(ty_ + shift);
        if (isEnabled()) {
            d->setForeground(textColour_.color());
            drawText(d, area, true);
        } else {
            // Disabled text is drawn twice for an engraved look: a light copy one pixel down and
            // right, then the dark one over it.
            d->setForeground(lightColour_.color());
            tx_ = int16_t(tx_ + 1);
            ty_ = int16_t(ty_ + 1);
            drawText(d, area, true);
            tx_ = int16_t(tx_ - 1);
            ty_ = int16_t(ty_ - 1);
            d->setForeground(darkColour_.color());
            drawText(d, area, true);
        }
        tx_ = tx;
        ty_ = ty;
    }
    const int32_t main = arrowStart() + 2;
    if (hasFocus())
        d->drawFocusRectangle(borderWidth_ + 1, borderWidth_ + 1, main - 2 * borderWidth_ - 2,
                              getHeight() - 2 * borderWidth_ - 2);
    // At a width of 100 and a right padding of 17, main is 85 and a is 87, so the triangle runs
    // from x = 88 to 97 with its tip at 92, five pixels below its top side.
    const int32_t a = (paddingRight_ - 13) / 2 + main, b = (getHeight() - 5) / 2;
    d->setForeground(isEnabled() ? textColour_.color() : darkColour_.color());
    const FXPoint p[3] = {{int16_t(a + 1), int16_t(b)},
                          {int16_t(a + 10), int16_t(b)},
                          {int16_t(a + 5), int16_t(b + 5)}};
    d->fillPolygon(p, 3);
}

void FXQComboButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight(), main = arrowStart() + 2;
    d->setForeground(getBackColor());
    d->fillRectangle(0, 0, w, h);
    const bool lit = hot() && isEnabled();
    auto frame = [&](int32_t x, int32_t width, bool pressed) {
        if (pressed)
            paintSunkenBorder(d, x, 0, width, h);
        else
            paintRaisedBorder(d, x, 0, width, h);
    };
    // A press on the main part sinks both parts, while an open arrow sinks only its own and leaves
    // the main part raised. At rest there is no frame unless the cursor is on an enabled button.
    if (state_ == MainPressed) {
        frame(0, main, true);
        frame(main, w - main, true);
    } else if (state_ == ArrowPressed) {
        frame(0, main, false);
        frame(main, w - main, true);
    } else if (lit) {
        frame(0, main, false);
        frame(main, w - main, false);
    }
    paintContent(d, area);
}

void FXQComboButton::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight(), main = arrowStart() + 2;
    d->setForeground(getBackColor());
    d->fillRectangle(0, 0, w, h);
    // A row of -1 means no strip is drawn, leaving the plain background. Rows 1 and 2 are the hot
    // and pressed looks made by MakeStrip().
    int32_t mainRow = -1, arrowRow = -1;
    if (state_ == MainPressed) {
        mainRow = arrowRow = 2;
    } else if (state_ == ArrowPressed) {
        mainRow = 1;
        arrowRow = 2;
    } else if (hot() && isEnabled()) {
        mainRow = arrowRow = 1;
    }
    if (mainRow >= 0) {
        DrawStretched(d, mainStrip(), mainRow, 0, 0, main, h);
        DrawStretched(d, arrowStrip(), arrowRow, main, 0, w - main, h);
    }
    paintContent(d, area);
}
