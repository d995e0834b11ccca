#include "products/tessar/fxq_delete_hidden_subwizard.h"

#include "products/imager/wizards/hidden_zone/manage_flow.h"

namespace {

// The action page's choice "Remove Qorvane Lockzone".
constexpr int32_t kRemoveLockzone = 1;

}  // namespace

FXQDeleteHiddenSubwizard::FXQDeleteHiddenSubwizard(FXWindow* owner)
    : FXQManageHiddenSubwizard(owner, nullptr, ManageOption::kNoActions, 0) {
    state_.action = kRemoveLockzone;
}

int32_t FXQDeleteHiddenSubwizard::nextPageId(int32_t id) {
    const int32_t next = FXQManageHiddenSubwizard::nextPageId(id);
    // The resize page is reached only as the first page of an unprotected
    // zone: a removal goes to the redistribution page instead.
    return next == ManagePage::kResize ? ManagePage::kRedistribute : next;
}
