#include "fox_supp/fxq_explorer.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_theme.h"

namespace {

constexpr uint32_t kFillX = 0x400;
constexpr uint32_t kSameRow = HINT_SIDE_HORIZONTAL;

using B = FXQExplorerBar;
using P = FXQExplorerPacker;

const FXMapEntry kBarMap[] = {
    FXMAPFUNC(MsgCollapsed, 0, B, onAnimationBegins),
    FXMAPFUNC(MsgExpanded, 0, B, onAnimationEnds),
    FXMAPFUNC(MsgCommand, B::QueryFrozen, B, onQueryFrozen),
};

const FXMapEntry kPackerMap[] = {
    FXMAPFUNC(MsgCommand, P::MarkRows, P, onMarkRows),
    FXMAPFUNC(MsgDisplayChanged, 0, P, onDisplayChanged),
    FXMAPFUNC(MsgScreenEvents, 0, P, onScreenEvents),
};

void UpdateTree(FXWindow* w) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        c->handleMessage(w, FXSEL(MsgUpdate, 0), nullptr);
        UpdateTree(c);
    }
}

}  // namespace

// ---- explorer bar ----------------------------------------------------------

FXIMPLEMENT(FXQExplorerBar, FXScrollArea, kBarMap, sizeof(kBarMap) / sizeof(kBarMap[0]))

FXQExplorerBar::FXQExplorerBar(FXWindow* parent, uint32_t options)
    : FXScrollArea(parent, options, 0, 0, 0, 0) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    setBackColor(FXColorRef::makeColor(0xFFDF8D6Fu));
}

bool FXQExplorerBar::isContent(FXWindow* w) const {
    return w != horizontalBar_ && w != verticalBar_ &&
           w != reinterpret_cast<const FXWindow*>(scrollCorner());
}

void FXQExplorerBar::place() {
    int32_t y = getScrollY() + padTop_;
    const int32_t x = getScrollX() + padLeft_;
    int32_t avail = getWidth() - padLeft_ - padRight_;
    if (verticalBar_ && verticalBar_->shown()) avail -= verticalBar_->getDefaultWidth();
    const int32_t own = getDefaultWidth();
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!isContent(c) || !c->shown()) continue;
        const int32_t w = (c->getLayoutHints() & kFillX) ? avail : own;
        const int32_t h = c->getHeightForWidth(w);
        c->position(x, y, w, h);
        y += h + spacing_;
    }
}

void FXQExplorerBar::layout() {
    passes_ = 0;
    for (int pass = 0; pass < 2; ++pass) {
        passes_ += 1;
        place();
        if (frozen_) break;
        const bool hShown = horizontalBar_ && horizontalBar_->shown();
        const bool vShown = verticalBar_ && verticalBar_->shown();
        FXScrollArea::layout();
        const bool changed = (horizontalBar_ && horizontalBar_->shown() != hShown) ||
                             (verticalBar_ && verticalBar_->shown() != vShown);
        if (!changed) break;
    }
    if (verticalBar_ && getApp())
        if (FXFont* f = getApp()->getFont(0)) verticalBar_->setLine(f->getFontHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQExplorerBar::getDefaultWidth() {
    int32_t w = 0;
    bool any = false;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (isContent(c) && c->shown()) {
            any = true;
            w = std::max(w, c->getDefaultWidth());
        }
    return any ? w + padLeft_ + padRight_ : 0;
}

int32_t FXQExplorerBar::getHeightForWidth(int32_t width) {
    int32_t h = 0;
    bool any = false;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (isContent(c) && c->shown()) {
            any = true;
            h += c->getHeightForWidth(width - padLeft_ - padRight_) + spacing_;
        }
    return any ? h + padTop_ + padBottom_ - spacing_ : 0;
}

int32_t FXQExplorerBar::queryExtentWidth() {
    int32_t w = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (isContent(c) && c->shown()) w = std::max(w, c->getWidth());
    return w;
}

int32_t FXQExplorerBar::queryExtentHeight() {
    int32_t h = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (isContent(c) && c->shown()) h += c->getHeight() + spacing_;
    return h + padTop_ + padBottom_ - spacing_;
}

void FXQExplorerBar::shiftContents(int32_t x, int32_t y) {
    FXScrollArea::shiftContents(x, y);
    int32_t cy = y + padTop_;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!isContent(c) || !c->shown()) continue;
        c->move(x + padLeft_, cy);
        cy += c->getHeight() + spacing_;
    }
    update();
}

int32_t FXQExplorerBar::onAnimationBegins(FXObject*, FXSelector, void*) {
    frozen_ = true;
    flags_ |= WINFLAG_MEASURE;
    return 0;
}

int32_t FXQExplorerBar::onAnimationEnds(FXObject*, FXSelector, void*) {
    frozen_ = false;
    flags_ &= ~WINFLAG_MEASURE;
    recalc();
    update();
    UpdateTree(this);
    return 0;
}

int32_t FXQExplorerBar::onQueryFrozen(FXObject*, FXSelector, void*) {
    return frozen_ ? 1 : 0;
}

// ---- explorer command ------------------------------------------------------

FXIMPLEMENT(FXQExplorerBarCommand, FXMenuCommand, nullptr, 0)

FXQExplorerBarCommand::FXQExplorerBarCommand(FXWindow* parent, const FXString& text, FXImage* icon,
                                             FXObject* target, uint32_t selector, uint32_t options)
    : FXMenuCommand(parent, text, icon, target, selector, options) {
    setTextColour(0xFFC65D21u);
    setSelTextColour(0xFFC65D21u);
    if (FXApp* app = getApp()) {
        if (FXId* cursor = app->getDefaultCursor(1)) setDefaultCursor(cursor);
        // A link reads as text of the bar, not as a menu entry.
        if (FXFont* normal = app->getFont(0)) setFont(normal);
    }
    // A link shows no shortcut text.
    setAccelText(FXString());
    flags_ |= WINFLAG_OWN_UPDATE;
}

int32_t FXQExplorerBarCommand::iconWidth() {
    return icon_ ? std::max(icon_->getWidth(), 2) : 2;
}

void FXQExplorerBarCommand::paint(FXPaintDevice* device, const FXRectangle& area) {
    FXMenuCommand::paint(device, area);
    if (!hasFocus()) return;
    device->setForeground(getSelTextColour());
    device->drawFocusRectangle(0, 0, getWidth(), getHeight());
}

void FXQExplorerBarCommand::refresh() {
    FXMenuCommand::refresh();
    // Out of the idle pass, the link is updated here.
    if (flags_ & WINFLAG_REFRESH_HELD) return;
    if (FXObject* t = getTarget()) t->handleMessage(this, FXSEL(MsgUpdate, getSelector()), nullptr);
}

// ---- explorer packer -------------------------------------------------------

FXIMPLEMENT(FXQExplorerPacker, FXPacker, kPackerMap, sizeof(kPackerMap) / sizeof(kPackerMap[0]))

FXQExplorerPacker::FXQExplorerPacker(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t paddingLeft,
                                     int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY) {}

void FXQExplorerPacker::computeRows() {
    rowStarts_.clear();
    bool prevShownPlain = false;
    bool first = true;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const bool sameRow = (c->getLayoutHints() & kSameRow) != 0;
        if (!sameRow || first || prevShownPlain) rowStarts_.insert(c);
        prevShownPlain = !sameRow;
        first = false;
    }
    rowsMarked_ = false;
}

bool FXQExplorerPacker::startsRow(FXWindow* child) {
    if (rowsMarked_) computeRows();
    return rowStarts_.count(child) != 0;
}

void FXQExplorerPacker::layout() {
    computeRows();
    if (background_ &&
        (background_->getWidth() != getWidth() || background_->getHeight() != getHeight()))
        background_.reset();
    const int32_t b = borderWidth_;
    const int32_t x0 = paddingLeft_ + b;
    int32_t x = x0, y = paddingTop_ + b;
    const int32_t rowW = getWidth() - paddingLeft_ - paddingRight_ - 2 * b;
    int32_t left = rowW, lastH = 0;
    bool any = false;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        if (rowStarts_.count(c) && any) {
            y += lastH;
            x = x0;
            left = rowW;
        }
        const int32_t w = (c->getLayoutHints() & kFillX) ? left : c->getDefaultWidth();
        const int32_t h = c->getHeightForWidth(w);
        c->position(x, y, w, h);
        x += w;
        left -= w;
        lastH = h;
        any = true;
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQExplorerPacker::getDefaultWidth() {
    if (rowsMarked_) computeRows();
    int32_t widest = 0, row = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        if (rowStarts_.count(c)) row = 0;
        row += c->getDefaultWidth();
        widest = std::max(widest, row);
    }
    return widest + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXQExplorerPacker::getHeightForWidth(int32_t width) {
    if (rowsMarked_) computeRows();
    const int32_t inner = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    int32_t h = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown() && rowStarts_.count(c)) h += c->getHeightForWidth(inner);
    return h + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXQExplorerPacker::paint(FXPaintDevice* device, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight();
    if (!background_ && w > 0 && h > 0) {
        background_ = std::make_unique<FXImage>(getApp(), nullptr, 0, w, h);
        background_->create();
        FXPaintDevice* d = FXPaintDevice::open(background_.get());
        d->setForeground(getBackColor());
        d->fillRectangle(0, 0, w, h);
        if (const FXSkinPictureData* data = FXThemeXP::builtInPicture("explorer_band")) {
            FXPNGImage band(getApp(), data->data, data->size, 0x18 | IMAGE_KEEP);
            band.create();
            d->setBackground(getBackColor());
            // A packer narrower than the band still gets the whole band,
            // cut off at the window's edge.
            const int32_t dw = std::max(w, band.getWidth());
            FXThemeXP::drawSkinRect(
                d, FXRectangle(0, 0, int16_t(dw), int16_t(h)), &band,
                FXRectangle(0, 0, int16_t(band.getWidth()), int16_t(band.getHeight())),
                FXThemeXP::SkinAll | FXThemeXP::SkinDither);
        }
        FXPaintDevice::close(d);
    }
    if (background_)
        device->drawImage(area, background_.get(), area.x, area.y);
    else
        FXPacker::paint(device, area);
}

int32_t FXQExplorerPacker::onMarkRows(FXObject*, FXSelector, void*) {
    rowsMarked_ = true;
    return 0;
}

int32_t FXQExplorerPacker::onScreenEvents(FXObject* sender, FXSelector sel, void* data) {
    background_.reset();
    return FXWindow::onScreenEvents(sender, sel, data);
}

int32_t FXQExplorerPacker::onDisplayChanged(FXObject* sender, FXSelector sel, void* data) {
    background_.reset();
    const bool skinned = FXTheme::paintChoice() == FXPaintChoice::Skinned;
    for (FXWindow* c = getFirst(); c;) {
        FXWindow* next = c->getNext();
        if (skinned) c->refresh();
        c->handleMessage(sender, sel, data);
        c = next;
    }
    update();
    recalc();
    return 1;
}
