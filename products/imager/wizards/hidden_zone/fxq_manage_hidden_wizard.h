// The dialog the shell opens for "manage_hidden": the management subwizard
// with its welcome page.
#pragma once

#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"

class FXQManageHiddenWizard : public FXQManageHiddenSubwizard {
    FXDECLARE(FXQManageHiddenWizard)
public:
    FXQManageHiddenWizard(FXWindow* owner, void* parent, uintptr_t unused, uint32_t options);
    ~FXQManageHiddenWizard() override;

protected:
    FXQManageHiddenWizard() = default;
    // For a wizard that brings its own welcome page and adds the pages.
    FXQManageHiddenWizard(FXWindow* owner, void* parent, uint32_t options, PagesLater);
};
