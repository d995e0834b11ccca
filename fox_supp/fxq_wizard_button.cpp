/*
 * Keeps two separate facts about the button, whether the page wants it enabled and whether the
 * dialog has locked it, and enables it only when it is wanted and not locked. Both paint methods
 * pick the picture for the current state before the base class draws, so changes of state need not
 * swap icons themselves.
 */
#include "fox_supp/fxq_wizard_button.h"

#include "toolkit/fx_image.h"

namespace {

const FXMapEntry kWizardButtonMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXQWizardButton, onEnterLeave),
    FXMAPFUNC(MsgLeave, 0, FXQWizardButton, onEnterLeave),
};

}  // namespace

FXIMPLEMENT(FXQWizardButton, FXButton, kWizardButtonMap,
            sizeof(kWizardButtonMap) / sizeof(kWizardButtonMap[0]))

FXQWizardButton::FXQWizardButton(FXWindow* parent, const FXString& text, FXImage* icon,
                                 FXObject* target, uint32_t id, uint32_t options,
                                 int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                                 int32_t paddingBottom)
    : FXButton(parent, text, icon, target, id, options, 0, 0, 0, 0, paddingLeft, paddingRight,
               paddingTop, paddingBottom) {}

void FXQWizardButton::enable() {
    lockState_ |= WantEnabled;
    // Under a lock only the wish is recorded: lock, enable, unlock ends enabled, while lock,
    // disable, unlock ends disabled.
    if (!(lockState_ & Locked)) FXButton::enable();
}

void FXQWizardButton::disable() {
    lockState_ &= ~uint32_t(WantEnabled);
    FXButton::disable();
}

void FXQWizardButton::lock() {
    lockState_ |= Locked;
    FXButton::disable();
}

void FXQWizardButton::unlock() {
    // Locks do not nest: the flag is one bit, so a single unlock undoes several calls of lock.
    lockState_ &= ~uint32_t(Locked);
    if (lockState_ & WantEnabled) FXButton::enable();
}

void FXQWizardButton::setStateIcons(FXImage* normal, FXImage* hot, FXImage* disabled) {
    stateIcons_[0] = normal;
    stateIcons_[1] = hot;
    stateIcons_[2] = disabled;
    setIcon(normal);
}

// The pictures are of one size, so the icon changes without a new layout.
void FXQWizardButton::pickStateIcon() {
    // Without a normal picture, or with the icon taken away, the button keeps whatever icon it
    // has.
    if (!stateIcons_[0] || !icon_) return;
    FXImage* want = stateIcons_[0];
    // Disabled wins over the pointer, and a state without a picture of its own shows the normal
    // one.
    if (!isEnabled())
        want = stateIcons_[2] ? stateIcons_[2] : want;
    else if ((underCursor() || state_ == StateDown || state_ == StateEngaged) && stateIcons_[1])
        want = stateIcons_[1];
    if (want == icon_) return;
    icon_ = want;
    // A picture chosen for the first time may not be created yet, and the base class draws it
    // right after this.
    if (isCreated()) icon_->create();
}

void FXQWizardButton::paint(FXPaintDevice* device, const FXRectangle& area) {
    pickStateIcon();
    FXButton::paint(device, area);
}

void FXQWizardButton::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    pickStateIcon();
    FXButton::paintSkinned(device, area);
}

int32_t FXQWizardButton::onEnterLeave(FXObject* sender, FXSelector sel, void* data) {
    const int32_t r = FXSELTYPE(sel) == MsgEnter ? FXButton::onEnter(sender, sel, data)
                                                 : FXButton::onLeave(sender, sel, data);
    // The picture under the pointer differs from the normal one.
    if (stateIcons_[0]) update();
    return r;
}
