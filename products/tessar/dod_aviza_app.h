// DodAvizaApp: the application of the interactive tessar. It reads the
// program's own options, brings up the disk-administration layer and runs
// the main shell window until it is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "products/imager/dagui/fxq_backup_app.h"

class FXQManageHiddenSubwizard;
class FXQTSShellWindow;

class DodAvizaApp : public FXQBackupApp {
    FXDECLARE(DodAvizaApp)
public:
    enum StartMode : int32_t { kNoStart = 0, kMount = 1, kRestore = 2 };
    static constexpr uint32_t kDeleteHidden = 0x2;

    DodAvizaApp();
    ~DodAvizaApp() override;

    // The program's options first ("/mount:", "/restore:", "/delete_hidden",
    // or with '-'; the first one seen counts), then the toolkit's.
    void init(int& argc, char** argv) override;
    void create() override;
    // The window's loop; 0 when the window was closed, 1 (with a message on
    // standard error) when there is no screen or the asked mode is missing.
    // With "/delete_hidden" the machine is searched for a hidden zone: with
    // none the program ends with 0 and no window; with one the window is
    // the hidden-zone subwizard without its action pages instead of the
    // shell, and a protected zone asks for its password first.
    int32_t run() override;
    bool shutdown() override;
    uint32_t getDaInitOptions() override { return 0x200; }
    // True for the rest of the run once a volume question was answered
    // with Cancel (and while the running commit is being cancelled).
    bool isCancelRequested() override;
    void setVolumeRequestCancelled() { volumeRequestCancelled_ = true; }
    // Over disk images (the stand-in) the layer's emulated computer is the
    // computer the wizards work on: the local one is never opened, so the
    // machine's own disks stay out of reach.
    void useEmulatedComputer(uintptr_t handle) { emulated_ = handle; }
    uintptr_t openComputer(const char16_t* name) override;

    int32_t startMode() const { return startMode_; }
    const FXString& archivePath() const { return archivePath_; }
    uint32_t options() const { return options_; }
    FXQTSShellWindow* shellWindow() const { return shell_.get(); }
    // The subwizard of "/delete_hidden" while it runs; none otherwise.
    FXQManageHiddenSubwizard* hiddenZoneWizard() const { return hiddenZone_.get(); }

private:
    int32_t runHiddenZoneWizard();

    int32_t startMode_ = kNoStart;
    FXString archivePath_;
    uint32_t options_ = 0;
    uintptr_t emulated_ = 0;
    std::atomic<bool> volumeRequestCancelled_{false};
    std::unique_ptr<FXQTSShellWindow> shell_;
    std::unique_ptr<FXQManageHiddenSubwizard> hiddenZone_;
};
