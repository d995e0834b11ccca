// FXQBackupApp: the disk-administration application of the imaging
// program. A backup's commit begins in the layer's backup operation mode,
// and the operation progress dialog is the backup variant, which shows an
// operation being cancelled.
#pragma once

#include "products/imager/dagui/fxq_da_app.h"

class FXQBackupApp : public FXQDaApp {
    FXDECLARE(FXQBackupApp)
public:
    FXQBackupApp(const FXString& appName, const FXString& vendorName,
                 const FXString& appKey = FXString());
    ~FXQBackupApp() override;

    FXQDaPendingDialog* createProgressDialog() override;
    // With the flag set the layer prepares the run in backup operation mode
    // and the begin succeeds without the commit's own check.
    bool beginCommit(bool flag) override;
    // The Cancel of the dialog was pressed: the dialog says that the
    // operation is being cancelled (once the layer took the request) and
    // loses its Cancel button; the bars stay.
    virtual void onBackupClose();
};
