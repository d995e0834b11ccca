/*
 * Lays out a strip of tabs and keeps the index of the current one among all children, hidden ones
 * included. Presses, focus moves, value messages and tab ids change it through setCurrent, which
 * stores it, tells the target if asked and requests a layout. Layout then moves the index to a
 * shown tab if needed, places the tabs with small overlaps and raises the current one last. Sizes
 * and layout skip hidden tabs.
 */
#include "toolkit/fx_tab_bar.h"

#include <algorithm>
#include <vector>

#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"

namespace {

// Right and down share one handler, as do left and up; the handler checks the message type against
// the direction of the strip.
const FXMapEntry kTabBarMap[] = {
    FXMAPFUNC(MsgFocusNext, 0, FXTabBar, onFocusNext),
    FXMAPFUNC(MsgFocusPrev, 0, FXTabBar, onFocusPrev),
    FXMAPFUNC(MsgFocusRight, 0, FXTabBar, onFocusForward),
    FXMAPFUNC(MsgFocusDown, 0, FXTabBar, onFocusForward),
    FXMAPFUNC(MsgFocusLeft, 0, FXTabBar, onFocusBackward),
    FXMAPFUNC(MsgFocusUp, 0, FXTabBar, onFocusBackward),
    FXMAPFUNC(MsgCommand, FXTabBar::PressTab, FXTabBar, onCmdPressTab),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXTabBar, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXTabBar, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXTabBar, onCmdGetIntValue),
    FXMAPFUNCS(MsgUpdate, FXTabBar::OpenFirst, FXTabBar::OpenLast, FXTabBar, onUpdOpen),
    FXMAPFUNCS(MsgCommand, FXTabBar::OpenFirst, FXTabBar::OpenLast, FXTabBar, onCmdOpen),
};

}  // namespace

FXIMPLEMENT(FXTabBar, FXPacker, kTabBarMap, sizeof(kTabBarMap) / sizeof(kTabBarMap[0]))

FXTabBar::FXTabBar(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                   int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                   int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, 0, 0) {
    flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
}

// Storing comes before notifying, so the target already reads the new index and setting it again
// from the handler does nothing. The negative check also absorbs the -1 that onCmdPressTab passes
// when the sender is not a window.
void FXTabBar::setCurrent(int32_t index, bool notify) {
    if (index < 0 || index == current_) return;
    current_ = index;
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(index)));
    recalc();
}

void FXTabBar::setTabStyle(uint32_t style) {
    // Only the two style bits are taken from the argument, and the other packer options stay as
    // they were. The comparison therefore detects a style change alone.
    const uint32_t opts = (options_ & ~TABBOOK_STYLE_MASK) | (style & TABBOOK_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

int32_t FXTabBar::tabWidth(FXWindow* child) {
    return (child->getLayoutHints() & HINT_FIXED_WIDTH) ? child->getWidth()
                                                        : child->getDefaultWidth();
}

int32_t FXTabBar::tabHeight(FXWindow* child, int32_t width) {
    return (child->getLayoutHints() & HINT_FIXED_HEIGHT) ? child->getHeight()
                                                         : child->getDefaultHeight(width);
}

// With shown flags 1, 0, 0, 1 a current index of 2 falls back to 0, and an index of 9 is first cut
// to 3, which is shown. With 0, 0, 1 and index 1 nothing is found going back, so the second loop
// gives 2. An empty list gives -1.
int32_t FXTabBar::fitCurrent(const std::vector<char>& shown) const {
    const int32_t count = int32_t(shown.size());
    for (int32_t i = std::min(current_, count - 1); i >= 0; --i)
        if (shown[size_t(i)]) return i;
    for (int32_t i = 0; i < count; ++i)
        if (shown[size_t(i)]) return i;
    return -1;
}

int32_t FXTabBar::getDefaultWidth() {
    int32_t widest = 0, sum = 0, count = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const int32_t w = tabWidth(c);
        widest = std::max(widest, w);
        sum += w;
        count += 1;
    }
    // Tabs 40, 50 and 60 wide in a row need 150 + 5 = 155, or 3 * 60 + 5 = 185 with
    // PACKER_SAME_WIDTH. The extra 5 leaves room for the offsets in layout, where the last tab
    // ends 2 or 3 pixels past the sum.
    int32_t w = 0;
    if (isVertical())
        w = widest;
    else
        w = ((options_ & PACKER_SAME_WIDTH) ? count * widest : sum) + 5;
    return w + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXTabBar::getDefaultHeight(int32_t) {
    int32_t tallest = 0, sum = 0, count = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const int32_t h = tabHeight(c, 0);
        tallest = std::max(tallest, h);
        sum += h;
        count += 1;
    }
    int32_t h = 0;
    if (isVertical())
        h = ((options_ & PACKER_SAME_HEIGHT) ? count * tallest : sum) + 5;
    else
        h = tallest;
    return h + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

// The index may change here without the target being told, for instance after the current tab was
// hidden. With no shown tab it becomes -1, and a later setCurrent(0) then counts as a change.
void FXTabBar::layout() {
    const int32_t b = borderWidth_;
    std::vector<FXWindow*> kids;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) kids.push_back(c);
    const int32_t n = int32_t(kids.size());
    std::vector<char> shownFlags(size_t(n), 0);
    int32_t W = 0, H = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!kids[size_t(i)]->shown()) continue;
        shownFlags[size_t(i)] = 1;
        W = std::max(W, tabWidth(kids[size_t(i)]));
        H = std::max(H, tabHeight(kids[size_t(i)], 0));
    }
    // The current index follows the shown tabs.
    current_ = fitCurrent(shownFlags);
    FXWindow* raised = nullptr;
    if (isVertical()) {
        int32_t y = b + paddingTop_;
        // On the far side the strip is measured back from the right edge, so its place depends on
        // the widest shown tab, W.
        const int32_t x = isFar() ? getWidth() - paddingRight_ - b - W : b + paddingLeft_;
        for (int32_t i = 0; i < n; ++i) {
            FXWindow* c = kids[size_t(i)];
            if (!c->shown()) continue;
            int32_t h = (c->getLayoutHints() & HINT_FIXED_HEIGHT) ? c->getHeight()
                        : (options_ & PACKER_SAME_HEIGHT)         ? H
                                                                  : c->getDefaultHeight(0);
            // With x at 2 and W at 60 on the near side, the current tab covers 2 to 64 and the
            // others 4 to 64, so their inner edges line up and the current one stands out on the
            // outer side. On the far side the same picture is mirrored.
            if (i == current_) {
                c->position(isFar() ? x - 2 : x, y, W + 2, h + 3);
                raised = c;
            } else {
                c->position(isFar() ? x - 2 : x + 2, y + 2, W, h);
            }
            c->update();
            y += h;
        }
    } else {
        int32_t x = b + paddingLeft_;
        const int32_t y = isFar() ? getHeight() - paddingBottom_ - b - H : b + paddingTop_;
        for (int32_t i = 0; i < n; ++i) {
            FXWindow* c = kids[size_t(i)];
            if (!c->shown()) continue;
            int32_t w = (c->getLayoutHints() & HINT_FIXED_WIDTH) ? c->getWidth()
                        : (options_ & PACKER_SAME_WIDTH)         ? W
                                                                 : c->getDefaultWidth();
            // The position advances by w, not by the drawn width, which makes the tabs overlap.
            // For three tabs of 50 starting at 2 with the middle one current, they cover 4 to 54,
            // 52 to 105 and 104 to 154.
            if (i == current_) {
                c->position(x, isFar() ? y - 2 : y, w + 3, H + 2);
                raised = c;
            } else {
                c->position(x + 2, isFar() ? y - 2 : y + 2, w, H);
            }
            c->update();
            x += w;
        }
    }
    // Raised after all tabs are placed, so that the current tab covers both neighbours where they
    // overlap.
    if (raised) raised->raise();
    flags_ &= ~WINFLAG_DIRTY;
}

void FXTabBar::paint(FXPaintDevice* device, const FXRectangle& area) {
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
    paintBorder(device, 0, 0, getWidth(), getHeight());
}

void FXTabBar::save(FXStream& stream) const {
    FXPacker::save(stream);
    stream.saveInt32(current_);
}

void FXTabBar::load(FXStream& stream) {
    FXPacker::load(stream);
    // The stored index is not compared with the children here; the next layout brings it to a
    // shown tab through fitCurrent.
    int32_t current = 0;
    stream.loadInt32(current);
    current_ = stream.status() == FXStreamOK ? current : 0;
}

// Starts after the focused child, or at the first child when none has focus, and skips hidden
// tabs. The end of the row returns 0 and does not wrap round, which leaves the message unhandled
// here.
int32_t FXTabBar::onFocusNext(FXObject*, FXSelector, void* data) {
    FXWindow* focus = getFocus();
    for (FXWindow* c = focus ? focus->getNext() : getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        setCurrent(indexOfChild(c), true);
        c->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return 1;
    }
    return 0;
}

int32_t FXTabBar::onFocusPrev(FXObject*, FXSelector, void* data) {
    FXWindow* focus = getFocus();
    for (FXWindow* c = focus ? focus->getPrev() : getLast(); c; c = c->getPrev()) {
        if (!c->shown()) continue;
        setCurrent(indexOfChild(c), true);
        c->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
        return 1;
    }
    return 0;
}

// Only the arrow along the strip counts: down for a vertical bar, right for a horizontal one.
// Sending MsgFocusNext through handleMessage, not calling onFocusNext directly, lets a derived
// class's map supply its own handler.
int32_t FXTabBar::onFocusForward(FXObject* sender, FXSelector sel, void* data) {
    const bool matches = FXSELTYPE(sel) == (isVertical() ? MsgFocusDown : MsgFocusRight);
    return matches ? handleMessage(sender, FXSEL(MsgFocusNext, 0), data) : 0;
}

int32_t FXTabBar::onFocusBackward(FXObject* sender, FXSelector sel, void* data) {
    const bool matches = FXSELTYPE(sel) == (isVertical() ? MsgFocusUp : MsgFocusLeft);
    return matches ? handleMessage(sender, FXSEL(MsgFocusPrev, 0), data) : 0;
}

int32_t FXTabBar::onCmdPressTab(FXObject* sender, FXSelector, void*) {
    auto* w = dynamic_cast<FXWindow*>(sender);
    setCurrent(w ? indexOfChild(w) : -1, true);
    return 1;
}

int32_t FXTabBar::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setCurrent(int32_t(reinterpret_cast<intptr_t>(data)), false);
    return 1;
}

int32_t FXTabBar::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setCurrent(*static_cast<const int32_t*>(data), false);
    return 1;
}

int32_t FXTabBar::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = current_;
    return 1;
}

int32_t FXTabBar::onUpdOpen(FXObject* sender, FXSelector sel, void* data) {
    // Id 66 gives 66 - 63 = tab 3; PressTab takes 62, so the tab ids start one later.
    const bool on = int32_t(FXSELID(sel) - OpenFirst) == current_;
    if (sender)
        sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                              data);
    return 1;
}

int32_t FXTabBar::onCmdOpen(FXObject*, FXSelector sel, void*) {
    setCurrent(int32_t(FXSELID(sel) - OpenFirst), true);
    return 1;
}
