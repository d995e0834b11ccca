/*
 * Holds one panel index and turns it into visibility. Changing the index stores the number and
 * asks for a new layout; layout then shows the child at that index and hides the rest. The
 * commands that change the panel go through setCurrent, while load writes the index directly. The
 * update walk, the update replies and the stream read that same index.
 */
#include "toolkit/fx_switcher.h"

#include <algorithm>

#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"

namespace {

const FXMapEntry kSwitcherMap[] = {
    FXMAPFUNCS(MsgUpdate, FXSwitcher::FirstPanel, FXSwitcher::LastPanel, FXSwitcher, onUpdOpen),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXSwitcher, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXSwitcher, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXSwitcher, onCmdGetIntValue),
    FXMAPFUNCS(MsgCommand, FXSwitcher::FirstPanel, FXSwitcher::LastPanel, FXSwitcher, onCmdOpen),
};

}  // namespace

FXIMPLEMENT(FXSwitcher, FXPacker, kSwitcherMap, sizeof(kSwitcherMap) / sizeof(kSwitcherMap[0]))

FXSwitcher::FXSwitcher(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t paddingLeft, int32_t paddingRight,
                       int32_t paddingTop, int32_t paddingBottom)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, 0, 0) {}

// The index is stored before the target is told, so a handler that calls getCurrent sees the new
// panel, and one that sets the same panel again stops at the first check. Showing and hiding is
// left to layout.
void FXSwitcher::setCurrent(int32_t panel, bool notify) {
    if (panel < 0 || panel == current_) return;
    current_ = panel;
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgCommand, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(panel)));
    recalc();
}

void FXSwitcher::layout() {
    const int32_t b = borderWidth_;
    const int32_t w = getWidth() - paddingLeft_ - paddingRight_ - 2 * b;
    const int32_t h = getHeight() - paddingTop_ - paddingBottom_ - 2 * b;
    int32_t i = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++i) {
        // Hidden panels are sized as well. At 200 wide, with side paddings of 4 and a border of 1,
        // x is 5 and w is 200 - 8 - 2 = 190.
        c->position(b + paddingLeft_, b + paddingTop_, w, h);
        if (i == current_)
            c->show();
        else
            c->hide();
    }
    flags_ &= ~WINFLAG_DIRTY;
}

// Hidden panels are measured too, so switching panels does not by itself change the wanted size.
int32_t FXSwitcher::getDefaultWidth() {
    int32_t widest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        widest = std::max(widest, c->getDefaultWidth());
    return widest + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXSwitcher::getDefaultHeight(int32_t width) {
    const int32_t inner = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    int32_t tallest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        tallest = std::max(tallest, c->getDefaultHeight(inner));
    return tallest + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXSwitcher::paint(FXPaintDevice* device, const FXRectangle& area) {
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
    paintBorder(device, 0, 0, getWidth(), getHeight());
}

FXWindow* FXSwitcher::updateFirst() const {
    return childAtIndex(current_);
}

// Null ends the walk after the one child from updateFirst.
FXWindow* FXSwitcher::updateNext(const FXWindow*) const {
    return nullptr;
}

void FXSwitcher::save(FXStream& stream) const {
    FXPacker::save(stream);
    stream.saveInt32(current_);
}

void FXSwitcher::load(FXStream& stream) {
    FXPacker::load(stream);
    // Read after the packer's part, matching save. A failed read falls back to panel 0.
    int32_t current = 0;
    stream.loadInt32(current);
    current_ = stream.status() == FXStreamOK ? current : 0;
}

int32_t FXSwitcher::onUpdOpen(FXObject* sender, FXSelector sel, void* data) {
    // Id 65 gives 65 - 62 = panel 3.
    const bool on = int32_t(FXSELID(sel) - FirstPanel) == current_;
    if (sender)
        sender->handleMessage(this, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                              data);
    return 1;
}

int32_t FXSwitcher::onCmdOpen(FXObject*, FXSelector sel, void*) {
    const int32_t panel = int32_t(FXSELID(sel) - FirstPanel);
    // The current panel's own command moves on to the following panel.
    if (panel != current_)
        setCurrent(panel, true);
    else
        setCurrent(panel + 1, false);
    return 1;
}

int32_t FXSwitcher::onCmdSetValue(FXObject*, FXSelector, void* data) {
    // The number travels in the pointer itself, while onCmdSetIntValue gets an address. Neither
    // notifies, so a target that sends a value is not commanded in return.
    setCurrent(int32_t(reinterpret_cast<intptr_t>(data)), false);
    return 1;
}

int32_t FXSwitcher::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setCurrent(*static_cast<const int32_t*>(data), false);
    return 1;
}

int32_t FXSwitcher::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = current_;
    return 1;
}
