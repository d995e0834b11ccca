#include "toolkit/fx_drag_corner.h"

#include <algorithm>

#include "graphics/context.h"
#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_top_window.h"

namespace {

const FXMapEntry kDragCornerMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, 0, FXDragCorner, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXDragCorner, onLeftRelease),
    FXMAPFUNC(MsgMotion, 0, FXDragCorner, onMotion),
};

// The application's stock cursor for a lower-right corner.
constexpr uint32_t kCornerCursor = 10;

}  // namespace

FXIMPLEMENT(FXDragCorner, FXWindow, kDragCornerMap,
            sizeof(kDragCornerMap) / sizeof(kDragCornerMap[0]))

FXDragCorner::FXDragCorner(FXWindow* parent) : FXWindow(parent, 0x14, 0, 0, 0, 0) {
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    if (FXApp* app = getApp()) {
        setDefaultCursor(app->getDefaultCursor(kCornerCursor));
        setBackColor(app->getBaseColor());
        hilite_ = app->getColor(2);
        shadow_ = app->getColor(3);
    }
}

void FXDragCorner::save(FXStream& stream) const {
    FXWindow::save(stream);
    stream.saveUInt32(hilite_.color()).saveUInt32(shadow_.color());
}

void FXDragCorner::load(FXStream& stream) {
    FXWindow::load(stream);
    uint32_t hilite = 0, shadow = 0;
    stream.loadUInt32(hilite).loadUInt32(shadow);
    if (stream.status() != FXStreamOK) return;
    hilite_.setColor(hilite);
    shadow_.setColor(shadow);
}

void FXDragCorner::layout() {
    raise();
    FXWindow::layout();
}

void FXDragCorner::setHiliteColor(FXColor c) {
    hilite_.setColor(c);
    update();
}

void FXDragCorner::setShadowColor(FXColor c) {
    shadow_.setColor(c);
    update();
}

void FXDragCorner::paint(FXPaintDevice* device, const FXRectangle& area) {
    if (!device) return;
    const int32_t W = getWidth(), H = getHeight();
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
    device->setForeground(shadow_.color());
    for (int32_t d : {2, 8, 14}) device->drawLine(W - d, H - 1, W, H - 1 - d);
    device->setForeground(hilite_.color());
    for (int32_t d : {5, 11, 17}) device->drawLine(W - d, H - 1, W, H - 1 - d);
}

void FXDragCorner::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXApp* app = getApp();
    FXTheme* theme = app ? app->getTheme() : nullptr;
    if (theme && theme->paintDragCorner(device, this)) return;
    paint(device, area);
}

void FXDragCorner::drawOutline() {
    FXWindow* top = getTopAncestor();
    GrWindow* screen = top ? top->record() : nullptr;
    if (!screen || !dragged_) return;
    GrContext* c = screen->createContext();
    if (!c) return;
    int32_t x = 0, y = 0, tx = 0, ty = 0;
    dragged_->screenOrigin(x, y);
    top->screenOrigin(tx, ty);
    x -= tx;
    y -= ty;
    // Inverted dots (stipple 8) on the outline one pixel inside the size;
    // each pixel is drawn once, so a second drawing puts every pixel back.
    c->setRasterOp(7);
    c->setForeground(0xFFFFFFFFu);
    c->setStipple(FXPaintDevice::kStipples[8], 0, 0, true);
    const int32_t x2 = x + outlineW_ - 1, y2 = y + outlineH_ - 1;
    if (outlineW_ > 0 && outlineH_ > 0) {
        c->drawLine(x, y, x2, y);
        if (y2 > y) c->drawLine(x, y2, x2, y2);
        if (y2 - 1 > y) {
            c->drawLine(x, y + 1, x, y2 - 1);
            if (x2 > x) c->drawLine(x2, y + 1, x2, y2 - 1);
        }
    }
    screen->releaseContext(c);
}

void FXDragCorner::pointerInShell(const void* data, int32_t& x, int32_t& y) const {
    const auto* e = static_cast<const FXEventRecord*>(data);
    int32_t sx = 0, sy = 0;
    if (dragged_) dragged_->screenOrigin(sx, sy);
    x = std::max(e->rootX - sx, minX_);
    y = std::max(e->rootY - sy, minY_);
}

int32_t FXDragCorner::onLeftPress(FXObject*, FXSelector, void* data) {
    auto* top = dynamic_cast<FXTopWindow*>(findShell());
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!top || top->isMaximized() || !e) return 1;
    grab();
    dragged_ = top;
    outlineW_ = top->getWidth();
    outlineH_ = top->getHeight();
    int32_t sx = 0, sy = 0;
    top->screenOrigin(sx, sy);
    offsetX_ = outlineW_ - (e->rootX - sx);
    offsetY_ = outlineH_ - (e->rootY - sy);
    // Only the dotted outline: a solid one over it as well would be left
    // on the screen, since the drag erases by drawing the dotted one again.
    drawOutline();
    flags_ |= WINFLAG_PRESSED;
    minX_ = top->getMinimumWidth() - offsetX_;
    minY_ = top->getMinimumHeight() - offsetY_;
    return 1;
}

int32_t FXDragCorner::onMotion(FXObject*, FXSelector, void* data) {
    if (!(flags_ & WINFLAG_PRESSED) || !data) return 0;
    int32_t x = 0, y = 0;
    pointerInShell(data, x, y);
    drawOutline();
    outlineW_ = x + offsetX_;
    outlineH_ = y + offsetY_;
    drawOutline();
    return 1;
}

int32_t FXDragCorner::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!(flags_ & WINFLAG_PRESSED)) return 1;
    ungrab();
    drawOutline();
    flags_ &= ~WINFLAG_PRESSED;
    FXWindow* top = dragged_;
    dragged_ = nullptr;
    if (!data || !top) return 1;
    // The pointer as the shell sees it, no smaller than the minimum.
    const auto* e = static_cast<const FXEventRecord*>(data);
    int32_t sx = 0, sy = 0;
    top->screenOrigin(sx, sy);
    const int32_t x = std::max(e->rootX - sx, minX_), y = std::max(e->rootY - sy, minY_);
    top->resize(x + offsetX_, y + offsetY_);
    return 1;
}
