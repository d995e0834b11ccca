// The description under the action choice of the hidden-zone management
// wizard: while "Manage" (choice 0) is chosen and a zone exists, it shows
// the zone's free space and total size after the choice's own text; for
// every other choice, or without a zone, the chosen item's description.
#pragma once

#include "fox_supp/fxq_wizard_choice.h"

class FXQManageWizardChooseDescription : public FXQWizardDescription {
public:
    using FXQWizardDescription::FXQWizardDescription;

    void showValue() override;
    // The text shown for the zone; empty when there is no zone.
    static FXString zoneText();
};
