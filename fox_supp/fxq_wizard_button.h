// The push button of a wizard's button row. The dialog locks its buttons
// while it moves between pages: a locked button stays disabled, and what the
// page asked for meanwhile (enable or disable) is remembered and applied
// when the lock goes. Its icon may come in three pictures (normal, under the
// pointer or pressed, disabled), each shown while the button is in that state.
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
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    // Pictures of the icon for the normal button, the button under the
    // pointer or pressed, and the disabled button (one size, owned by the
    // caller); the button shows the one of its state.
    void setStateIcons(FXImage* normal, FXImage* hot, FXImage* disabled);
    void lock();
    void unlock();
    uint32_t lockState() const { return lockState_; }

    int32_t onEnterLeave(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQWizardButton() = default;

private:
    void pickStateIcon();

    uint32_t lockState_ = WantEnabled;
    FXImage* stateIcons_[3] = {};
};
