// FXQImagerBackup: the backup operation the create-image wizard fills and
// commits. It is a Tessarin::Backup whose questions go to the
// application's messenger; it can keep media questions from the user while
// the wizard opens an existing archive in the background, lists the
// archive devices, and lets the wizard rebuild its browsers under the GUI
// lock.
//
// Rules:
// - While suppressQuestions is set, a media event is answered with its own
//   error at once: the reader or writer fails as it would without a user.
// - suppressQuestions is written on the GUI thread only while no operation
//   of the object runs.
// - The object touches GUI objects itself only in RefreshWizard, under the
//   GUI lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processor/backup/backup_operation.h"
#include "processor/interface_ids.h"

class FXQorvaneApp;
class FXQSubwizardDialog;

class FXQImagerBackup : public Tessarin::Backup {
public:
    static constexpr uint32_t kInterfaceId = Processor::IID::FXQImagerBackup;

    // browsers: the wizard's rebuild of its browsers (1 done); none
    // answers 0.
    FXQImagerBackup(FXQorvaneApp* app, FXQSubwizardDialog* wizard,
                    std::function<int32_t()> browsers = {});
    ~FXQImagerBackup() override;

    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;

    Common::Error OnWriteError(uint32_t volume, Common::Error reason) override;
    Common::Error OnReadError(uint32_t volume, Common::Error reason) override;
    // Rebuilds the wizard's browsers under the GUI lock; true when that
    // answered 1.
    bool RefreshWizard();
    // Appends the names of the recorders, then of the tape drives; true
    // when the list is not empty afterwards.
    bool ListArchiveDevices(std::vector<Processor::String>& names);

    FXQSubwizardDialog* wizard() const { return wizard_; }
    bool suppressQuestions = false;

private:
    FXQorvaneApp* app_;
    FXQSubwizardDialog* wizard_;
    std::function<int32_t()> browsers_;
};
