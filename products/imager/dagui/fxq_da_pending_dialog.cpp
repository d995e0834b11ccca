/*
 * Carries a confirmed Cancel along a chain of overrides: the base dialog handles it first, then
 * the disk application's current commit is told, then the imaging application. The application is
 * found by a dynamic cast of getApp(), so under another kind of application that step is skipped
 * and the base dialog's cancel still stands.
 */
#include "products/imager/dagui/fxq_da_pending_dialog.h"

#include "products/imager/dagui/fxq_backup_app.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_app_commit.h"

FXIMPLEMENT(FXQDaPendingDialog, FXQPendingDialog, nullptr, 0)
FXIMPLEMENT(FXQBackupPendingDialog, FXQDaPendingDialog, nullptr, 0)

FXQDaPendingDialog::FXQDaPendingDialog(FXWindow* owner, const FXString& title, uint32_t options,
                                       int32_t x, int32_t y, int32_t width, int32_t height,
                                       int32_t paddingLeft, int32_t paddingRight,
                                       int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
                                       int32_t spacingY)
    : FXQPendingDialog(owner, title, options, x, y, width, height, paddingLeft, paddingRight,
                       paddingTop, paddingBottom, spacingX, spacingY) {}

FXQDaPendingDialog::~FXQDaPendingDialog() = default;

void FXQDaPendingDialog::requestCancel() {
    FXQPendingDialog::requestCancel();
    auto* app = dynamic_cast<FXQDaApp*>(getApp());
    if (!app) return;
    // Only flags are set: safe while this thread holds the GUI lock and a
    // worker waits for it.
    if (auto commit = app->getCommit()) commit->Cancel();
}

FXQBackupPendingDialog::~FXQBackupPendingDialog() = default;

void FXQBackupPendingDialog::requestCancel() {
    FXQDaPendingDialog::requestCancel();
    // Reached even when no commit was there to cancel, because the inherited method returns
    // nothing about it.
    if (auto* app = dynamic_cast<FXQBackupApp*>(getApp())) app->onBackupClose();
}
