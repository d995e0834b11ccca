// FXQImagerRestore and FXQImagerCheckArchive: the restore and check
// operations the restore and check wizards fill and run. Their questions go
// to the application's messenger; the GUI-side restore answers a failed
// archive read itself with the error unchanged, so the restore's question
// for the last volume is never put from the GUI.
#pragma once

#include "processor/backup/check_operation.h"
#include "processor/backup/restore_operation.h"

class FXQorvaneApp;
class FXQSubwizardDialog;

class FXQImagerRestore : public Tessarin::Restore {
public:
    FXQImagerRestore(FXQorvaneApp* app, FXQSubwizardDialog* wizard);
    ~FXQImagerRestore() override;

    // The error unchanged (runs on the worker, touches no GUI object).
    Common::Error OnRestoreError(Common::Error reason) override { return reason; }

    FXQSubwizardDialog* wizard() const { return wizard_; }

private:
    FXQSubwizardDialog* wizard_;
};

class FXQImagerCheckArchive : public Tessarin::CheckArchive {
public:
    FXQImagerCheckArchive(FXQorvaneApp* app, FXQSubwizardDialog* wizard);
    ~FXQImagerCheckArchive() override;

    FXQSubwizardDialog* wizard() const { return wizard_; }

private:
    FXQSubwizardDialog* wizard_;
};
