// The "Operation Progress" dialogs of the disk-administration application:
// the widget layer's pending dialog whose confirmed Cancel also asks the
// application's commit to cancel, and the imaging program's variant, whose
// Cancel then shows that the operation is being cancelled.
#pragma once

#include "fox_supp/fxq_pending_dialog.h"

class FXQDaPendingDialog : public FXQPendingDialog {
    FXDECLARE(FXQDaPendingDialog)
public:
    FXQDaPendingDialog(FXWindow* owner, const FXString& title, uint32_t options, int32_t x = 0,
                       int32_t y = 0, int32_t width = 0, int32_t height = 0,
                       int32_t paddingLeft = 10, int32_t paddingRight = 10, int32_t paddingTop = 10,
                       int32_t paddingBottom = 10, int32_t spacingX = 4, int32_t spacingY = 4);
    ~FXQDaPendingDialog() override;

    // Marks the dialog cancelled, then asks the application's commit.
    void requestCancel() override;

protected:
    FXQDaPendingDialog() = default;
};

class FXQBackupPendingDialog : public FXQDaPendingDialog {
    FXDECLARE(FXQBackupPendingDialog)
public:
    using FXQDaPendingDialog::FXQDaPendingDialog;
    ~FXQBackupPendingDialog() override;

    // As above, then the imaging application shows the cancel in progress.
    void requestCancel() override;

protected:
    FXQBackupPendingDialog() = default;
};
