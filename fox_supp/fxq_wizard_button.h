// The push button of a wizard's button row. The dialog locks its buttons
// while it moves between pages: a locked button stays disabled, and what the
// page asked for meanwhile (enable or disable) is remembered and applied
// when the lock goes.
#pragma once

#include <cstdint>

#include "toolkit/fx_button.h"

class FXQWizardButton : public FXButton {
    FXDECLARE(FXQWizardButton)
public:
    enum : uint32_t { WantEnabled = 0x1, Locked = 0x2 };
    FXQWizardButton(FXWindow* parent, const FXString& text, FXImage* icon, FXObject* target,
                    uint32_t id, uint32_t options, int32_t paddingLeft, int32_t paddingRight,
                    int32_t paddingTop, int32_t paddingBottom);
    void enable() override;
    void disable() override;
    void lock();
    void unlock();
    uint32_t lockState() const { return lockState_; }

protected:
    FXQWizardButton() = default;

private:
    uint32_t lockState_ = WantEnabled;
};
