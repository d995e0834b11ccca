#include "toolkit/fx_top_mdi_child.h"

#include <algorithm>

#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_mdi_client.h"
#include "toolkit/fx_plain_frame.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_shell.h"

namespace {

const FXMapEntry kTopMDIChildMap[] = {
    FXMAPFUNC(MsgClose, 0, FXTopMDIChild, onClose),
    FXMAPFUNC(MsgCloseQuery, 0, FXTopMDIChild, onCloseQuery),
    FXMAPFUNC(MsgRestore, 0, FXTopMDIChild, onRestore),
    FXMAPFUNC(MsgMaximize, 0, FXTopMDIChild, onMaximize),
    FXMAPFUNC(MsgMinimize, 0, FXTopMDIChild, onMinimize),
    FXMAPFUNC(MsgSelected, 0, FXTopMDIChild, onSelected),
    FXMAPFUNC(MsgDeselected, 0, FXTopMDIChild, onDeselected),
};

constexpr uint32_t kPopupFlag = 0x200000;

}  // namespace

FXIMPLEMENT(FXTopMDIChild, FXMDIChild, kTopMDIChildMap,
            sizeof(kTopMDIChildMap) / sizeof(kTopMDIChildMap[0]))

FXTopMDIChild::FXTopMDIChild(FXMDIClient* client, FXTopWindow* top, const FXString& title,
                             FXIcon* icon, FXPopup* menu, uint32_t options, int32_t x, int32_t y,
                             int32_t width, int32_t height)
    : FXMDIChild(client, title, icon, menu, (options | MDI_OWN_DECORATIONS) & 0x1fe0800u, x, y,
                 width, height),
      top_(top) {
    content_ = new FXDummyContentWindow(this, top);
    flags_ &= ~WINFLAG_SHOWN;
}

FXTopMDIChild::~FXTopMDIChild() {
    // Deleted before its top window (with the root's children): the top
    // window lets go of the record it shares with the placeholder.
    if (top_) {
        FXTopWindow* top = top_;
        top_ = nullptr;
        top->frameGone();
    }
}

FXTopFrame* FXTopMDIChild::make(FXTopWindow* top) {
    FXApp* app = top->getApp();
    auto* root = app ? dynamic_cast<FXRootWindow*>(app->getRootWindow()) : nullptr;
    FXMDIClient* client = root ? root->getRootMDIClient() : nullptr;
    // A bare root has no desktop client: the plain frame carries the window.
    if (!client) return FXPlainFrame::make(top);
    auto* frame = new FXTopMDIChild(client, top, top->getTitle(), top->getMiniIcon(),
                                    root->getWindowMenu(), top->getOptions(), 0, 0, 0, 0);
    int32_t l = 0, t = 0, r = 0, b = 0;
    frame->frameInsets(l, t, r, b);
    frame->FXMDIChild::position(top->getX() - l, top->getY() - t, top->getWidth() + l + r,
                                top->getHeight() + t + b);
    return frame;
}

int32_t FXTopMDIChild::contentTop() {
    return getBorderWidth() + ((getOptions() & MDI_CAPTION) ? barPrime() : 0);
}

void FXTopMDIChild::frameInsets(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
    left = right = bottom = getBorderWidth();
    top = contentTop();
}

int32_t FXTopMDIChild::getMinimumWidth() {
    // Minimised, the frame is its title bar only.
    if (isMinimized()) return FXMDIChild::getMinimumWidth();
    return frameWidthForContent(top_ ? top_->getMinimumWidth() : 50);
}

int32_t FXTopMDIChild::minimumHeight() {
    if (isMinimized()) return FXMDIChild::minimumHeight();
    return frameHeightForContent(top_ ? top_->getMinimumHeight() : 20);
}

void FXTopMDIChild::create() {
    FXMDIChild::create();
    if (GrWindow* r = record()) r->setShadow(true);
    FXApp* app = getApp();
    if (app && app->core() && !getIcon())
        if (auto* icon = dynamic_cast<FXIcon*>(app->core()->defaultIcon)) setIcon(icon);
}

void FXTopMDIChild::layout() {
    FXMDIChild::layout();
    followContent();
}

void FXTopMDIChild::followContent() {
    // A minimised frame hides the content: the top window keeps its size.
    if (!top_ || !content_ || !top_->record() || isMinimized()) return;
    const int32_t x = getX() + content_->getX(), y = getY() + content_->getY();
    const int32_t w = std::max(content_->getWidth(), 1), h = std::max(content_->getHeight(), 1);
    if (x != top_->getX() || y != top_->getY()) top_->FXWindow::move(x, y);
    if (w != top_->getWidth() || h != top_->getHeight()) top_->FXWindow::resize(w, h);
}

void FXTopMDIChild::raise() {
    // An owned shell raises its owner first, which comes back here.
    if (raising_) return;
    GrWindow* r = record();
    bool inFront = r != nullptr;
    // Records in front of the frame: the frames of shells that the same
    // top window owns leave it where it is.
    for (GrWindow* p = r ? r->previous : nullptr; p && inFront; p = p->previous) {
        auto* w = static_cast<FXWindow*>(p->owner);
        auto* f = dynamic_cast<FXTopMDIChild*>(w);
        FXWindow* ownerOf = f && f->top_ ? f->top_->getOwner() : w ? w->getOwner() : nullptr;
        if (!top_ || !ownerOf || ownerOf->findShell() != top_) inFront = false;
    }
    if (inFront && r) return;
    raising_ = true;
    FXMDIChild::raise();
    groupCommand(FXShell::GroupRaise);
    raising_ = false;
}

void FXTopMDIChild::setFocus() {
    if (top_)
        top_->setFocus();
    else
        FXMDIChild::setFocus();
}

void FXTopMDIChild::killFocus() {
    if (top_)
        top_->killFocus();
    else
        FXMDIChild::killFocus();
}

void FXTopMDIChild::setFrameDecorations(uint32_t decorations) {
    if ((decorations & MDI_DECORATIONS) == (getOptions() & MDI_DECORATIONS)) return;
    setDecorations(decorations);
    // The content area keeps its place and size: the top window's.
    if (top_) positionContent(top_->getX(), top_->getY(), top_->getWidth(), top_->getHeight());
}

void FXTopMDIChild::getNormalGeometry(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    int32_t fx = 0, fy = 0, fw = 0, fh = 0;
    FXMDIChild::getNormalGeometry(fx, fy, fw, fh);
    x = fx + l;
    y = fy + t;
    width = std::max(fw - l - r, 1);
    height = std::max(fh - t - b, 1);
}

void FXTopMDIChild::setNormalGeometry(int32_t x, int32_t y, int32_t width, int32_t height) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    frameInsets(l, t, r, b);
    // While normal the frame goes there, so a maximise that follows keeps it.
    if (!(getOptions() & MDI_STATE_BITS))
        FXMDIChild::position(x - l, y - t, width + l + r, height + t + b);
    setNormalFrame(x - l, y - t, width + l + r, height + t + b);
}

void FXTopMDIChild::minimize(bool notify) {
    const uint32_t had = options_ & MDI_MINIMIZABLE;
    options_ |= MDI_MINIMIZABLE;
    FXMDIChild::minimize(notify);
    options_ = (options_ & ~MDI_MINIMIZABLE) | had;
}

void FXTopMDIChild::restore(bool notify) {
    const uint32_t had = options_ & MDI_MAXIMIZABLE;
    options_ |= MDI_MAXIMIZABLE;
    FXMDIChild::restore(notify);
    options_ = (options_ & ~MDI_MAXIMIZABLE) | had;
}

void FXTopMDIChild::forgetTopWindow() {
    top_ = nullptr;
    if (content_) static_cast<FXDummyContentWindow*>(content_)->forgetTopWindow();
}

void FXTopMDIChild::groupCommand(uintptr_t what) {
    if (top_)
        top_->handleMessage(this, FXSEL(MsgCommand, FXShell::GroupCommand),
                            reinterpret_cast<void*>(what));
}

int32_t FXTopMDIChild::onClose(FXObject*, FXSelector, void*) {
    if (top_) top_->handleMessage(top_, FXSEL(MsgClose, 0), nullptr);
    return 0;
}

int32_t FXTopMDIChild::onCloseQuery(FXObject*, FXSelector, void*) {
    // The desktop's close commands never close a frame.
    return 0;
}

int32_t FXTopMDIChild::onRestore(FXObject*, FXSelector, void*) {
    groupCommand(FXShell::GroupShow);
    return 0;
}

int32_t FXTopMDIChild::onMaximize(FXObject* sender, FXSelector sel, void* data) {
    return FXMDIChild::onStateMessage(sender, sel, data);
}

int32_t FXTopMDIChild::onMinimize(FXObject*, FXSelector, void*) {
    groupCommand(FXShell::GroupHide);
    return 0;
}

int32_t FXTopMDIChild::onSelected(FXObject* sender, FXSelector sel, void* data) {
    if (top_ && (top_->getFlags() & WINFLAG_POPUP_OPEN))
        top_->handleMessage(this, FXSEL(MsgCommand, FXShell::GroupCommand),
                            reinterpret_cast<void*>(FXShell::GroupSelect));
    return FXMDIChild::onSelected(sender, sel, data);
}

int32_t FXTopMDIChild::onDeselected(FXObject* sender, FXSelector sel, void* data) {
    if (top_ && (top_->getFlags() & WINFLAG_POPUP_OPEN)) {
        auto* next = static_cast<FXWindow*>(data);
        if (next && (next->getFlags() & kPopupFlag)) {
            // A popup of this window takes the activation: the frame stays
            // selected.
            FXWindow* o = next->getOwner();
            if (o && o->findShell() == top_) return 0;
        }
        top_->handleMessage(this, FXSEL(MsgCommand, FXShell::GroupCommand),
                            reinterpret_cast<void*>(FXShell::GroupDeselect));
    }
    return FXMDIChild::onDeselected(sender, sel, data);
}
