// The dialog the shell opens for "activate_F11": the hidden-zone subwizard
// in activation mode with a welcome page of its own. With a Lockzone it
// activates the boot-time recovery in it (after the zone's password when it
// has one); without one it plans the zone's creation first (disk,
// partitions, size, protection) and activates the recovery in the new zone.
//
// Its own options decide only its welcome page (left out with 0x20) and its
// summary page (left out with 0x100); the subwizard runs without its own
// summary.
#pragma once

#include <cstdint>

#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_wizard.h"

class FXQActivateF11Wizard : public FXQManageHiddenWizard {
    FXDECLARE(FXQActivateF11Wizard)
public:
    FXQActivateF11Wizard(FXWindow* owner, void* parent, uintptr_t unused, uint32_t options);
    ~FXQActivateF11Wizard() override;

protected:
    FXQActivateF11Wizard() = default;
};
