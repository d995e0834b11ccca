// The minimum or the maximum size of the partition opened on the size page,
// read only. Each size spinner picks the unit that suits its own value, and
// no unit word is shown beside the numbers: a minimum of a few hundred
// kilobytes read as more than a maximum of some megabytes. The limits are
// shown in the unit the partition's size field picks for its size, so the
// three numbers compare at a glance.
#pragma once

#include <cstdint>

#include "products/imager/dagui/fxq_wizard_da_items.h"

class FXQCloneSizeLimit : public FXQWizardDANumber {
public:
    // getId: the layer's minimum or maximum, in sectors.
    FXQCloneSizeLimit(uint32_t getId, const FXString& text, uint32_t options, int32_t columns)
        : FXQWizardDANumber(0, getId, text, options, columns) {}

protected:
    FXQSpinnerDA* makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) override;
};
