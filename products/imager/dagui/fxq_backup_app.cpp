/*
 * Adapts the general disk-administration application to backups by overriding how a commit begins
 * and which progress dialog is made, and by changing that dialog once a cancel is pressed.
 */
#include "products/imager/dagui/fxq_backup_app.h"

#include "fox_supp/fxq_pending_dialog.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "toolkit/fx_button.h"

FXIMPLEMENT_ABSTRACT(FXQBackupApp, FXQDaApp, nullptr, 0)

FXQBackupApp::FXQBackupApp(const FXString& appName, const FXString& vendorName,
                           const FXString& appKey)
    : FXQDaApp(appName, vendorName, appKey) {}

FXQBackupApp::~FXQBackupApp() = default;

// The base class shows the returned dialog and deletes it when progress is hidden.
FXQDaPendingDialog* FXQBackupApp::createProgressDialog() {
    FXWindow* owner = getActiveWindow(true);
    if (!owner) owner = getRootWindow();
    auto* d = new FXQBackupPendingDialog(owner, FXString(u"Operation Progress"), 0x320000, 0, 0, 0,
                                         0, 10, 10, 10, 10, 4, 4);
    d->setBannerColor(getBannerColor());
    return d;
}

bool FXQBackupApp::beginCommit(bool flag) {
    if (!flag) return FXQDaApp::beginCommit(flag);
    // The base begin, which runs the commit's own start, is skipped on this path.
    da_set_param(DaParam::kBackupOpMode, 1);
    return true;
}

void FXQBackupApp::onBackupClose() {
    FXQDaPendingDialog* d = progressDialog();
    if (!d || !d->shown()) return;
    d->update();
    // While the flag is still 0 the title stays as it was.
    if (DaProcessor::CancelFlag().load() != 0)
        d->setTitle(FXString(u"Trying to cancel the current operation..."));
    // Hidden before the parent's recalc, so the new layout leaves the button out.
    if (FXButton* cancel = d->cancelButton()) cancel->hide();
    if (FXWindow* parent = d->cancelButton() ? d->cancelButton()->getParent() : nullptr)
        parent->recalc();
    refresh();
}
