// The frame of the imaging program's wizards that end in one archive or
// hidden-zone operation. Over the widget layer's wizard dialog it keeps one
// batch statement standing for the operation, the closing page (id 10000)
// with the summary text, and the run when the wizard finishes: the dialog
// hides, a log file of its own is opened in "Logs", the operation is
// prepared and run on a worker while the GUI keeps serving events, and a
// result text is traced and shown.
//
// Rules of the run:
// - A statement that is a batch runs with a progress commit; any other
//   statement's operation object is prepared and run with chores 2 and 3
//   (show, hide the operation progress dialog) posted to the application.
// - Once chore 2 was posted, chore 3 is posted on every way out: a
//   preparation that fails or throws, and a run that throws, never leave
//   the progress dialog on the screen.
// - The log file is closed on every way out, also when an error leaves the
//   run, so that it always ends as a well-formed log.
//
// The location tree: the drives of the mount root with "Network" grafted
// beneath its root, "NDAS Connections" beneath "Network" and the hidden
// places beneath the root (unless flag 0x1000), the latter two made when
// createBrowsers is first called.
// - A failed preparation skips the run: result 3. A run that gives 2, or a
//   commit whose cancel query answers true, ends with 2.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "processor/batch/batch.h"
#include "processor/progress.h"

class FXQorvaneApp;
class FXQWizardText;
namespace Tessarin {
class TsImageArchive;
}
class FXQBackupPlaceBrowser;
class LocationIcons;
class NDASBrowser;
class NetworkBrowser;
class NetworkFileBrowser;

// The result codes of a run.
namespace FXQSubwizardResult {
constexpr int32_t Finished = 1;
constexpr int32_t Cancelled = 2;
constexpr int32_t Failed = 3;
}  // namespace FXQSubwizardResult

// The flags word bits this frame reads.
namespace FXQSubwizardFlags {
constexpr uint32_t Embedded = 0x1;
constexpr uint32_t PlaceGraftMode3 = 0x2;
constexpr uint32_t NotStandalone = 0x20;
constexpr uint32_t OptionBit8 = 0x100;
constexpr uint32_t NoPlaces = 0x1000;
}  // namespace FXQSubwizardFlags

// The application's chores the run posts.
namespace FXQSubwizardChore {
constexpr uint32_t ShowProgress = 2;
constexpr uint32_t HideProgress = 3;
}  // namespace FXQSubwizardChore

constexpr int32_t kSummaryPageId = 10000;
// The message id the location browser sends the wizard.
constexpr uint32_t kLocationBrowserId = 20076;

class FXQSubwizardDialog : public FXQWizardDialog {
    FXDECLARE(FXQSubwizardDialog)
public:
    FXQSubwizardDialog(FXWindow* owner, void* unused, uint32_t flags,
                       const Processor::AutoRef<Processor::BatchStatement>& statement);
    ~FXQSubwizardDialog() override;

    // The statement of the operation; made from the commit on first use.
    Processor::AutoRef<Processor::BatchStatement> currentBatch();

    virtual void addSummaryPage(const FXString& intro, bool addTask);
    // Worker thread: the first phase; true to go on.
    virtual bool prepareOperation();
    // Worker thread: 0 success, 2 cancelled, another value failure.
    virtual uint32_t runOperation();
    // Fills the summary text before the closing page is entered.
    virtual bool prepareSummary() { return false; }
    // The selected item is a file item in a folder of a mounted file
    // system (kind 131) or of a drive or share of the mount manager (132).
    virtual bool isFolderLocation();
    // The current item is an item of the place browser.
    virtual bool isPlaceSelected();
    virtual bool isOtherPlaceSelected() { return false; }
    virtual bool isShareLocation();
    virtual bool isLocationHookA() { return false; }
    virtual bool isLocationHookB() { return false; }
    virtual bool isLocationHookC() { return false; }
    // True for an archive on a backup server that is neither a tape nor a
    // recorder there; false without a place.
    virtual bool canUseArchive(Tessarin::TsImageArchive* archive);
    virtual bool isNotFolderLocation() { return !isFolderLocation(); }
    virtual bool isAnyPlaceSelected() { return isPlaceSelected() || isOtherPlaceSelected(); }
    // Makes the NDAS and place browsers on first need; true.
    virtual bool createBrowsers();
    virtual void setSummaryText(const FXString& text);
    virtual bool isOptionBit8Clear() { return !(flags_ & FXQSubwizardFlags::OptionBit8); }
    virtual bool isStandalone() {
        return !isNested() && !isEmbedded() && !(flags_ & FXQSubwizardFlags::NotStandalone);
    }
    virtual bool isModeHookD() { return false; }
    // The object that performs the operation when the statement is no batch.
    virtual Processor::AutoRef<Processor::Operation> getOperation() { return {}; }
    virtual Processor::AutoRef<Processor::Commit> getCommit() { return {}; }
    virtual bool needsReboot() { return false; }
    virtual FXString resultText(int32_t /*result*/) { return FXString(); }
    // The box style of the result: a failure is an error; success and a
    // cancel the person asked for are notices (a cancel is no error).
    virtual uint32_t resultStyle(int32_t result);

    // The whole run (the frame's execute step after the last page; the
    // dialog's own execute(placement) runs it modally); its result code (1,
    // 2 or 3). Errors of the worker
    // come back here and leave it.
    virtual int32_t executeOperation();

    uint32_t flags() const { return flags_; }
    // New references to the browsers (empty until made).
    FXQBrowserRef locationBrowser() const { return location_; }
    FXQBrowserRef networkBrowser() const { return network_; }
    FXQBrowserRef ndasBrowser() const { return ndas_; }
    FXQBrowserRef placeBrowser() const { return places_; }
    const FXString& summaryText() const { return summary_; }
    // The result of the last execute (0 before one ended).
    int32_t lastResult() const { return lastResult_; }

    void onFinish() override;
    int32_t validateMove(int32_t target) override;
    void afterShowPage(int32_t id) override;

protected:
    FXQSubwizardDialog() = default;
    FXQorvaneApp* qapp();
    // A run that ended without the worker (a task stored, not run).
    void setLastResult(int32_t result) { lastResult_ = result; }

private:
    static int32_t prepareJob(void* self);
    static int32_t runJob(void* self);
    // Posts chore 3 once after chore 2.
    void hideProgressOnce();
    void makeLocationBrowser();
    // The directory type of the selected file item's folder; -1 without
    // one.
    int32_t selectedFolderKind() const;

    uint32_t flags_ = 0;
    FXString summary_;
    Processor::AutoRef<Processor::BatchStatement> statement_;
    FXQWizardText* summaryItem_ = nullptr;
    LocationIcons* archiveIcon_ = nullptr;
    FXQBrowserRef location_;
    FXQBrowserRef network_;
    FXQBrowserRef ndas_;
    FXQBrowserRef places_;
    // Set on the worker when chore 2 went out; read on the GUI thread after
    // the worker's job ended.
    bool progressPosted_ = false;
    uint32_t runAnswer_ = 0;
    int32_t lastResult_ = 0;
};
