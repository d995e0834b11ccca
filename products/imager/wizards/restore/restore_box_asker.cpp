/*
 * Shows the restore's errors and questions as modal-style boxes over the stored owner window,
 * passing an empty string where a title could go.
 */
#include "products/imager/wizards/restore/restore_box_asker.h"

#include "fox_supp/fxq_message_box.h"

void RestoreBoxAsker::error(const FXString& text) {
    ShowMessageBox(owner_, FXQBoxStyle::Error, FXString(), text, FXQBoxButton::Ok);
}

bool RestoreBoxAsker::confirm(const FXString& text) {
    // Yes and No, the second of them (No) the default.
    const uint32_t buttons =
        FXQBoxButton::Yes | FXQBoxButton::No | (1u << FXQBoxButton::DefaultShift);
    // Only an exact Yes result counts as consent; whatever else the box returns reads as a
    // refusal.
    return ShowMessageBox(owner_, FXQBoxStyle::Confirmation, FXString(), text, buttons) ==
           int32_t(FXQBoxButton::Yes);
}
