// The wizard of "/delete_hidden": the hidden-zone subwizard without its
// action pages, set on removing the Lockzone. Without the action page the
// subwizard would start on its resize page, which offers growing,
// shrinking and a new password but no removal; here the page after the
// zone's password (or the first page of an unprotected zone) is the
// redistribution page of the removal, then the summary, and only
// proceeding from the summary removes the zone.
#pragma once

#include <cstdint>

#include "products/imager/wizards/hidden_zone/fxq_manage_hidden_subwizard.h"

class FXQDeleteHiddenSubwizard : public FXQManageHiddenSubwizard {
public:
    explicit FXQDeleteHiddenSubwizard(FXWindow* owner);

    int32_t nextPageId(int32_t id) override;
};
