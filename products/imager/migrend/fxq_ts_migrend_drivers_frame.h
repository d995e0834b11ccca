// The body of the Hardshift driver page: "Do not install specified
// drivers" or "Install the following drivers:" with the forced-driver list
// below, over the wizard's MassStorageDriverSettings. The radios write the
// force flag and enable the list with it; the list edits a working
// reference that storeChoice hands to the settings. The page that hosts
// the frame calls storeChoice when the user leaves it in either direction,
// so that the edited list is there on the next visit and at the commit.
#pragma once

#include <cstdint>
#include <memory>

#include "products/imager/migrend/fxq_ts_drivers_list_packer.h"
#include "products/imager/migrend/mass_storage_driver_settings.h"
#include "toolkit/fx_packer.h"

class FXRadioButton;

class FXQTSMigrendDriversFrame : public FXVerticalFrame {
    FXDECLARE(FXQTSMigrendDriversFrame)
public:
    // The radios offer their mouse and key events to their target first:
    // ids above the frame's own (0) keep those events the radios'.
    enum : uint32_t { InstallButton = 10000, SkipButton = 10001 };

    // Without settings the radios change nothing and the list stays off.
    FXQTSMigrendDriversFrame(FXComposite* parent, MassStorageDriverSettings* settings);
    ~FXQTSMigrendDriversFrame() override;

    // The working list into the settings (both then refer to the same
    // list, or both are empty).
    void storeChoice();

    FXRadioButton* installButton() const { return install_; }
    FXRadioButton* skipButton() const { return skip_; }
    FXQTSDriversListPacker* driversList() const { return list_; }

    int32_t onCmdRadio(FXObject*, FXSelector, void*);
    int32_t onUpdRadio(FXObject*, FXSelector, void*);

protected:
    FXQTSMigrendDriversFrame() = default;

private:
    void enableList(bool on);

    MassStorageDriverSettings* settings_ = nullptr;
    FXRadioButton* install_ = nullptr;
    FXRadioButton* skip_ = nullptr;
    FXQTSDriversListPacker* list_ = nullptr;
    std::unique_ptr<FXQTSDriversListPacker::ListRef> working_;
};
