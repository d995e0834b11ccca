#include "fox_supp/fxq_wizard_button.h"

FXIMPLEMENT(FXQWizardButton, FXButton, nullptr, 0)

FXQWizardButton::FXQWizardButton(FXWindow* parent, const FXString& text, FXImage* icon,
                                 FXObject* target, uint32_t id, uint32_t options,
                                 int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                                 int32_t paddingBottom)
    : FXButton(parent, text, icon, target, id, options, 0, 0, 0, 0, paddingLeft, paddingRight,
               paddingTop, paddingBottom) {}

void FXQWizardButton::enable() {
    lockState_ |= WantEnabled;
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
    lockState_ &= ~uint32_t(Locked);
    if (lockState_ & WantEnabled) FXButton::enable();
}
