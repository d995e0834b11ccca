#include "toolkit/fx_menu_cascade.h"

#include <algorithm>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"

namespace {

const FXMapEntry kMenuCascadeMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXMenuCascade, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXMenuCascade, onLeave),
    FXMAPFUNC(MsgActivate, 0, FXMenuCascade, onActivate),
    FXMAPFUNC(MsgDeactivate, 0, FXMenuCascade, onDeactivate),
    FXMAPFUNC(MsgTimeout, FXMenuCascade::OpenTimer, FXMenuCascade, onTimeout),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXMenuCascade, onButtonPress),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXMenuCascade, onButtonPress),
    FXMAPFUNC(MsgRightButtonPress, 0, FXMenuCascade, onButtonPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXMenuCascade, onButtonRelease),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXMenuCascade, onButtonRelease),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXMenuCascade, onButtonRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXMenuCascade, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXMenuCascade, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXMenuCascade, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXMenuCascade, onHotKeyRelease),
    FXMAPFUNC(MsgCommand, FXPopup::Post, FXMenuCascade, onCmdPost),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, FXMenuCascade, onCmdUnpost),
};

// The shared arrow: three 16 x 16 states (normal, active, disabled).
FXImage* gArrow = nullptr;
int32_t gArrowUsers = 0;

void* Word(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

bool IsLeft(int32_t code) {
    return code == FXKeys::Left || code == FXKeys::KpLeft;
}
bool IsRight(int32_t code) {
    return code == FXKeys::Right || code == FXKeys::KpRight;
}
bool IsReturn(int32_t code) {
    return code == FXKeys::Return || code == FXKeys::KpEnter;
}

FXWindow* ActiveEntry(FXWindow* pane) {
    if (!pane) return nullptr;
    for (FXWindow* c = pane->getFirst(); c; c = c->getNext())
        if (c->getFlags() & WINFLAG_ACTIVE) return c;
    return nullptr;
}

}  // namespace

FXIMPLEMENT(FXMenuCascade, FXMenuCaption, kMenuCascadeMap,
            sizeof(kMenuCascadeMap) / sizeof(kMenuCascadeMap[0]))

FXMenuCascade::FXMenuCascade() {
    flags_ |= WINFLAG_ENABLED;
}

FXMenuCascade::FXMenuCascade(FXWindow* parent, const FXString& text, FXImage* icon, FXPopup* popup,
                             uint32_t options)
    : FXMenuCaption(parent, text, icon, options | 0x128000), popup_(popup) {
    flags_ |= WINFLAG_ENABLED;
    paddingRight_ = 16;
}

FXMenuCascade::~FXMenuCascade() {
    cancelTimer();
    // A cascade drawn inside its pane has no record of its own, so the
    // window part never destroys it: its share of the arrow goes here.
    releaseArrow();
    flags_ &= ~WINFLAG_CREATED;
    if (FXMenuTitle::popupLives(this, popup_) && popup_->shown()) popup_->popdown();
    if (options_ & MENU_OWNS_POPUP) delete popup_;
    popup_ = nullptr;
}

FXImage* FXMenuCascade::arrowImage() {
    return gArrow;
}

void FXMenuCascade::create() {
    if (!(flags_ & WINFLAG_CREATED)) {
        gArrowUsers += 1;
        if (gArrowUsers == 1 && !gArrow && getApp())
            if (const FXSkinPictureData* p = FXThemeXP::builtInPicture("menu_cascade_arrow")) {
                gArrow = new FXPNGImage(getApp(), p->data, p->size, 0x18 | IMAGE_KEEP);
                gArrow->create();
            }
    }
    FXMenuCaption::create();
    if (popup_) popup_->create();
}

void FXMenuCascade::detach() {
    cancelTimer();
    const bool created = (flags_ & WINFLAG_CREATED) != 0;
    FXMenuCaption::detach();
    if (popup_) popup_->detach();
    // The picture stays for the other cascades.
    if (created && gArrowUsers > 0) gArrowUsers -= 1;
}

void FXMenuCascade::destroy() {
    cancelTimer();
    if ((options_ & MENU_OWNS_POPUP) && popup_) popup_->destroy();
    releaseArrow();
    FXMenuCaption::destroy();
}

void FXMenuCascade::releaseArrow() {
    if (!(flags_ & WINFLAG_CREATED) || gArrowUsers <= 0) return;
    gArrowUsers -= 1;
    if (gArrowUsers == 0 && gArrow) {
        if (FXApp* app = getApp())
            app->releaseResource(gArrow);
        else
            delete gArrow;
        gArrow = nullptr;
    }
}

void FXMenuCascade::layout() {
    FXMenuCaption::layout();
    if (!gArrow) return;
    arrowW_ = int16_t(gArrow->getWidth());
    arrowH_ = int16_t(gArrow->getHeight() / 3);
    arrowY_ = int16_t(paddingTop_ >= getHeight() ? paddingTop_ : (getHeight() - arrowH_) / 2);
    arrowX_ = int16_t(getWidth() - 16);
}

void FXMenuCascade::paint(FXPaintDevice* d, const FXRectangle& area) {
    paintItem(d, area, isActive());
    if (!gArrow || arrowW_ <= 0 || arrowH_ <= 0) return;
    d->setBackground(isActive() ? selBack_.color() : getBackColor());
    const int32_t state = !isEnabled() ? 2 : isActive() ? 1 : 0;
    d->drawImage(FXRectangle(arrowX_, arrowY_, arrowW_, arrowH_), gArrow, 0, state * arrowH_);
}

bool FXMenuCascade::contains(int32_t x, int32_t y) const {
    if (FXWindow::contains(x, y)) return true;
    if (!popup_ || !popup_->shown() || !getParent()) return false;
    int32_t px = 0, py = 0;
    getParent()->screenOrigin(px, py);
    return popup_->contains(x + px, y + py);
}

int32_t FXMenuCascade::iconWidth() {
    return icon_ ? std::max(icon_->getWidth(), 22) : 22;
}

void FXMenuCascade::save(FXStream& stream) const {
    FXMenuCaption::save(stream);
    stream.saveObject(popup_);
}

void FXMenuCascade::load(FXStream& stream) {
    FXMenuCaption::load(stream);
    FXObject* popup = nullptr;
    stream.loadObject(popup);
    popup_ = dynamic_cast<FXPopup*>(popup);
    stream.dropLoaded(popup, popup_);
}

bool FXMenuCascade::isPosted() const {
    return popup_ && popup_->shown();
}

void FXMenuCascade::cancelTimer() {
    if (timer_ && getApp()) getApp()->removeTimeout(timer_);
    timer_ = nullptr;
}

void FXMenuCascade::deactivateSubEntry() {
    if (FXWindow* entry = ActiveEntry(popup_))
        entry->handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
}

int32_t FXMenuCascade::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    if (!isEnabled()) return 1;
    if (!timer_ && getApp())
        timer_ = getApp()->addTimeout(getApp()->getMenuPause(), this, OpenTimer);
    FXWindow* pane = getParent();
    if (FXWindow* other = ActiveEntry(pane))
        if (other != this) other->handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
    handleMessage(this, FXSEL(MsgActivate, 0), Word(0));
    if (pane) pane->handleMessage(this, sel, data);
    return 1;
}

int32_t FXMenuCascade::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    cancelTimer();
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (!e || !contains(e->winX + getX(), e->winY + getY()))
        handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
    return 1;
}

int32_t FXMenuCascade::onActivate(FXObject*, FXSelector, void* data) {
    if (!data) setActive(true);
    return 1;
}

int32_t FXMenuCascade::onDeactivate(FXObject*, FXSelector, void*) {
    handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(0));
    setActive(false);
    return 1;
}

int32_t FXMenuCascade::onTimeout(FXObject*, FXSelector, void*) {
    timer_ = nullptr;
    if (isActive()) handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
    return 1;
}

int32_t FXMenuCascade::onButtonPress(FXObject*, FXSelector, void*) {
    if (!isEnabled()) return 0;
    handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
    return 1;
}

int32_t FXMenuCascade::onButtonRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (e && e->moved && getParent())
        getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), data);
    return 1;
}

int32_t FXMenuCascade::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    if (isPosted() && popup_->handleMessage(sender, sel, data)) return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    const int32_t code = e ? e->code : 0;
    if (IsLeft(code)) {
        if (!isPosted()) return 0;
        cancelTimer();
        popup_->popdown();
        return 1;
    }
    if (IsRight(code) && isPosted()) return 0;
    if (IsRight(code) || IsReturn(code)) {
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
        if (isPosted()) popup_->handleMessage(this, FXSEL(MsgFocusNext, 0), Word(0));
        return 1;
    }
    return 0;
}

int32_t FXMenuCascade::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    if (!isEnabled()) return 0;
    if (isPosted() && popup_->handleMessage(sender, sel, data)) return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    const int32_t code = e ? e->code : 0;
    return IsLeft(code) || IsRight(code) || IsReturn(code) ? 1 : 0;
}

int32_t FXMenuCascade::onHotKeyPress(FXObject*, FXSelector, void* data) {
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (isEnabled()) handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
    return 1;
}

int32_t FXMenuCascade::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXMenuCascade::onCmdPost(FXObject*, FXSelector, void* data) {
    if (data) return 1;
    cancelTimer();
    if (popup_ && !popup_->shown()) {
        int32_t x = 0, y = 0;
        screenOrigin(x, y);
        auto* pane = dynamic_cast<FXPopup*>(getParent());
        popup_->popup(pane ? pane->getGrabOwner() : nullptr, x + getWidth(), y - 1, 0, 0);
    }
    deactivateSubEntry();
    return 1;
}

int32_t FXMenuCascade::onCmdUnpost(FXObject*, FXSelector, void*) {
    cancelTimer();
    if (isPosted()) popup_->popdown();
    return 1;
}
