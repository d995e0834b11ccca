/*
 * Draws and manages a border and title bar around a top window's content, as a child of the root.
 * Callers speak in content coordinates; the frame adds its insets, moves itself, then lays the
 * content window out inside. Two bits in options_ hold the minimized and maximized states, while a
 * separate normal geometry remembers where the content returns on restore. State changes are
 * passed on to the top window's owned shells and to the target. Frame and top window point at each
 * other, so whichever goes first must make the other let go.
 */
#include "toolkit/fx_plain_frame.h"

#include <algorithm>

#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_border.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"

namespace {

const FXMapEntry kPlainFrameMap[] = {
    FXMAPFUNC(MsgCommand, FXTopFrame::Maximize, FXPlainFrame, onCmdMaximize),
    FXMAPFUNC(MsgCommand, FXTopFrame::Minimize, FXPlainFrame, onCmdMinimize),
    FXMAPFUNC(MsgCommand, FXTopFrame::Restore, FXPlainFrame, onCmdRestore),
    FXMAPFUNC(MsgFocusIn, 0, FXPlainFrame, onTopFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, FXPlainFrame, onTopFocusOut),
    FXMAPFUNC(MsgDelete, 0, FXPlainFrame, onDelete),
};

constexpr uint32_t kStateBits = FXTopFrame::MinimizedBit | FXTopFrame::MaximizedBit;

}  // namespace

FXIMPLEMENT(FXPlainFrame, FXComposite, kPlainFrameMap,
            sizeof(kPlainFrameMap) / sizeof(kPlainFrameMap[0]))

FXPlainFrame::FXPlainFrame(FXWindow* root, FXTopWindow* top)
    : FXComposite(root, 0, 0, 0, 0, 0), top_(top) {
    content_ = new FXDummyContentWindow(this, top);
    if (FXApp* app = getApp()) setBackColor(app->getColor(0));
    if (top) {
        title_ = top->getTitle();
        icon_ = top->getMiniIcon();
        decorations_ = top->getDecorations();
        normalX_ = top->getX();
        normalY_ = top->getY();
        normalW_ = std::max(top->getWidth(), 1);
        normalH_ = std::max(top->getHeight(), 1);
    }
    // The frame starts out marked as not shown. Its position below is the content rectangle grown
    // by the insets, so the content lands where the top window asked to be.
    flags_ &= ~WINFLAG_SHOWN;
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    FXWindow::position(normalX_ - l, normalY_ - t, normalW_ + l + r, normalH_ + t + b);
}

FXPlainFrame::~FXPlainFrame() {
    // Deleted before its top window (with the root's children): the top
    // window lets go of its record while the frame's record still holds it.
    if (top_) {
        FXTopWindow* top = top_;
        // Cleared before the call, so anything that comes back into the frame from frameGone finds
        // no top window.
        top_ = nullptr;
        top->frameGone();
    }
}

FXTopFrame* FXPlainFrame::make(FXTopWindow* top) {
    return new FXPlainFrame(top->getParent(), top);
}

// The height of the title font plus 4 pixels, or 0 without a title. If no font is available 12
// stands in for its height, giving 16.
int32_t FXPlainFrame::titleHeight() const {
    if (!(decorations_ & DECOR_TITLE)) return 0;
    FXApp* app = getApp();
    FXFont* font = app ? app->getFont(1) : nullptr;
    return (font ? font->getFontHeight() : 12) + 4;
}

// Only the top inset includes the title bar; the other three sides are the border alone or 0.
void FXPlainFrame::frameInsets(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
    const int32_t border = (decorations_ & DECOR_BORDER) ? kBorder : 0;
    left = right = bottom = border;
    top = border + titleHeight();
}

void FXPlainFrame::layout() {
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    // A frame smaller than its insets still gives the content at least 1 x 1.
    if (content_)
        content_->position(l, t, std::max(getWidth() - l - r, 1), std::max(getHeight() - t - b, 1));
    flags_ &= ~WINFLAG_DIRTY;
}

// Takes the content rectangle in root coordinates and checks no state bits; callers do that. With
// a 16 pixel title and no border, content of 200 x 150 at (100, 100) puts the frame at (100, 84)
// with size 200 x 166.
void FXPlainFrame::placeContent(int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    FXWindow::position(x - l, y - t, width + l + r, height + t + b);
    // Always: the frame's move carried the shared record along with it.
    layout();
    update();
}

void FXPlainFrame::moveContent(int32_t x, int32_t y) {
    // A maximized frame ignores moves. A minimized one is placed, but its normal geometry stays as
    // it was, so restore returns to the earlier spot.
    if (options_ & FXTopFrame::MaximizedBit) return;
    placeContent(x, y, content_->getWidth(), content_->getHeight());
    if (!(options_ & kStateBits)) {
        normalX_ = x;
        normalY_ = y;
    }
}

void FXPlainFrame::resizeContent(int32_t width, int32_t height) {
    if (options_ & FXTopFrame::MaximizedBit) return;
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    // The frame's corner plus the insets is the content's present corner, so a resize keeps the
    // top left of the content still.
    placeContent(getX() + l, getY() + t, width, height);
    if (!(options_ & kStateBits)) {
        normalW_ = width;
        normalH_ = height;
    }
}

void FXPlainFrame::positionContent(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (options_ & FXTopFrame::MaximizedBit) return;
    placeContent(x, y, width, height);
    if (!(options_ & kStateBits)) setNormalGeometry(x, y, width, height);
}

void FXPlainFrame::getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    x = normalX_;
    y = normalY_;
    width = normalW_;
    height = normalH_;
}

// Only records the geometry, with sizes of at least 1; nothing moves until a later restore.
void FXPlainFrame::setNormalGeometry(int32_t x, int32_t y, int32_t width, int32_t height) {
    normalX_ = x;
    normalY_ = y;
    normalW_ = std::max(width, 1);
    normalH_ = std::max(height, 1);
}

void FXPlainFrame::tell(uint32_t type) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(type, getSelector()), nullptr);
}

void FXPlainFrame::maximize(bool notify) {
    if (options_ & FXTopFrame::MaximizedBit) return;
    FXWindow* root = getParent();
    // Maximizing from the minimized state drops that bit first, so the two bits are not set
    // together here.
    if (options_ & FXTopFrame::MinimizedBit) {
        options_ &= ~FXTopFrame::MinimizedBit;
        if (top_ && top_->shown()) show();
    }
    options_ |= FXTopFrame::MaximizedBit;
    // The normal geometry is left untouched, which is what lets restore find the old place.
    FXWindow::position(0, 0, root->getWidth(), root->getHeight());
    layout();
    update();
    // The top window follows its content area.
    if (top_) {
        // The content's position is relative to the frame, so the frame's own is added to get root
        // coordinates. The qualified calls run FXWindow's own move and resize, not an override.
        top_->FXWindow::move(getX() + content_->getX(), getY() + content_->getY());
        top_->FXWindow::resize(content_->getWidth(), content_->getHeight());
    }
    if (notify) tell(MsgMaximize);
}

void FXPlainFrame::minimize(bool notify) {
    if (options_ & FXTopFrame::MinimizedBit) return;
    // Leaves the maximized state silently first, so the target hears only of the minimize, and a
    // later restore goes to the normal size rather than back to maximized.
    if (options_ & FXTopFrame::MaximizedBit) restore(false);
    options_ |= FXTopFrame::MinimizedBit;
    // No icon place on the bare root: the frame stays out of sight, and so
    // do the shells its top window owns.
    if (GrWindow* r = record()) r->hide();
    groupCommand(FXShell::GroupHide);
    if (notify) tell(MsgMinimize);
}

void FXPlainFrame::restore(bool notify) {
    if (!(options_ & kStateBits)) return;
    // Read before the bits are cleared, since the record and the owned shells need showing only
    // after a minimize.
    const bool wasMinimized = (options_ & FXTopFrame::MinimizedBit) != 0;
    options_ &= ~kStateBits;
    placeContent(normalX_, normalY_, normalW_, normalH_);
    if (top_) {
        top_->FXWindow::move(normalX_, normalY_);
        top_->FXWindow::resize(normalW_, normalH_);
    }
    if (wasMinimized && shown())
        if (GrWindow* r = record()) r->show();
    if (wasMinimized) groupCommand(FXShell::GroupShow);
    if (notify) tell(MsgRestore);
}

// The command value itself travels in the data pointer; it is not an address to read from.
void FXPlainFrame::groupCommand(uintptr_t what) {
    if (top_)
        top_->handleMessage(this, FXSEL(MsgCommand, FXShell::GroupCommand),
                            reinterpret_cast<void*>(what));
}

void FXPlainFrame::raise() {
    // An owned shell raises its owner first, which comes back here.
    if (raising_) return;
    raising_ = true;
    FXComposite::raise();
    // The shells the top window owns stay above it.
    groupCommand(FXShell::GroupRaise);
    raising_ = false;
}

// Called when the top window goes first. The destructor then skips frameGone, and the content
// window drops its own pointer too.
void FXPlainFrame::forgetTopWindow() {
    top_ = nullptr;
    if (content_) static_cast<FXDummyContentWindow*>(content_)->forgetTopWindow();
}

void FXPlainFrame::setFrameTitle(const FXString& title) {
    title_ = title;
    update();
}

void FXPlainFrame::setFrameIcon(FXIcon* icon) {
    icon_ = icon;
    update();
}

void FXPlainFrame::setFrameDecorations(uint32_t decorations) {
    // Bits outside DECOR_ALL are ignored, so a change in them alone does nothing.
    if (decorations_ == (decorations & DECOR_ALL)) return;
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    // The content's corner is taken with the old insets, before decorations_ changes. The frame
    // then grows or shrinks around a content that stays put: adding a 16 pixel title moves the
    // frame's top from 100 to 84. When maximized, the frame keeps its size and the content is laid
    // out again instead.
    const int32_t x = getX() + l, y = getY() + t;
    decorations_ = decorations & DECOR_ALL;
    if (!(options_ & FXTopFrame::MaximizedBit))
        placeContent(x, y, content_->getWidth(), content_->getHeight());
    else
        layout();
}

void FXPlainFrame::paint(FXPaintDevice* d, const FXRectangle& area) {
    FXApp* app = getApp();
    if (!app) return;
    d->setForeground(getBackColor());
    // Only the exposed area is cleared, but the border and title bar are drawn whole on top of it.
    d->fillRectangle(area.x, area.y, area.w, area.h);
    if (decorations_ & DECOR_BORDER) {
        const FXBorderColours c{app->getColor(0).color(), app->getColor(2).color(),
                                app->getColor(3).color(), app->getColor(1).color()};
        FXBorder::thickRaised(d, c, 0, 0, getWidth(), getHeight());
    }
    const int32_t th = titleHeight();
    if (!th) return;
    const int32_t border = (decorations_ & DECOR_BORDER) ? kBorder : 0;
    // The active frame's title bar in the selection colours.
    d->setForeground(active_ ? app->getColor(7).color() : app->getColor(3).color());
    d->fillRectangle(border, border, getWidth() - 2 * border, th);
    FXFont* font = app->getFont(1);
    if (!font || title_.empty()) return;
    d->setTextFont(font);
    d->setForeground(app->getColor(8).color());
    // The y is the baseline, so the ascent is added. The 2 pixels above it are half of the 4 that
    // titleHeight adds to the font height.
    d->drawText(border + 4, border + 2 + font->getFontAscent(), title_.text(),
                uint32_t(title_.length()));
}

int32_t FXPlainFrame::onCmdMaximize(FXObject*, FXSelector, void*) {
    maximize(true);
    return 1;
}

int32_t FXPlainFrame::onCmdMinimize(FXObject*, FXSelector, void*) {
    minimize(true);
    return 1;
}

int32_t FXPlainFrame::onCmdRestore(FXObject*, FXSelector, void*) {
    restore(true);
    return 1;
}

int32_t FXPlainFrame::onTopFocusIn(FXObject*, FXSelector, void*) {
    // The flag only picks the title bar colour, so a repaint is all that is needed.
    active_ = true;
    update();
    return 1;
}

int32_t FXPlainFrame::onTopFocusOut(FXObject*, FXSelector, void*) {
    active_ = false;
    update();
    return 1;
}

int32_t FXPlainFrame::onDelete(FXObject*, FXSelector, void*) {
    // The destructor detaches the top window. No member may be touched after this, and the sender
    // must not use the frame again.
    delete this;
    return 1;
}
