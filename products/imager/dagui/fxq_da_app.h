// FXQDaApp: the application of every GUI program that reads or changes
// disks. It brings the disk-administration layer up and down, opens and
// closes computers, owns the commit through which the layer reports while
// the planned disk operations are applied, applies them (runCommit), asks
// the questions of a running operation and rescans the devices.
//
// Threads and the administration lock. The layer is not locked itself; the
// one process-wide administration lock serialises it. Every long job that
// touches the layer (its start, opening or closing a computer, the commit,
// a rescan) runs on a pooled worker through executeAsync and holds the lock
// for its whole length. The GUI thread never waits on that lock: while a
// job runs it reaches the layer only inside the calls the job waits on (the
// commit's questions and progress, carried to the GUI thread), and a
// devices-changed chore that arrives meanwhile is kept until the job ends.
//
// runCommit's result is the last error number: 0 success, 0x70022 the user
// cancelled, otherwise the failure's number. Every way out of it ends the
// commit it began, hides the operation progress dialog and detaches its
// progress listener; the commit stays the layer's active callback only when
// it was before the run (attach makes it so for the program's life), so
// that the next run starts clean.
//
// A caller that must hear the run itself (a wizard that counts the sector
// errors it answered, or the commands that ran) gives its callback to
// runCommit: for that run it stands in front of the commit, so that the
// questions are its own, while the commands, errors and progress it hears
// reach the commit too (FXQDaRunFront). Whether it is active otherwise is
// left as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "fox_supp/fxq_app.h"
#include "processor/diskadm/da_commit.h"
#include "processor/error.h"
#include "processor/mutex.h"
#include "products/imager/dagui/errors_dagui.h"

class FXQDaApp;
class FXQDaAppCommit;
class FXQDaPendingDialog;
class FXObject;
class FXIcon;

// The application's messages.
namespace FXQDaAppMsg {
constexpr uint32_t More = 9;             // the lock dialog's "More" link; not handled
constexpr uint32_t ShowProgress = 2;     // command: showProgressDialog
constexpr uint32_t HideProgress = 3;     // command: hideProgressDialog
constexpr uint32_t DevicesChanged = 10;  // chore: onDevicesChanged
}  // namespace FXQDaAppMsg

// The option word of the lock dialog and the modes of the commit's reboot.
namespace FXQDaLockFlags {
constexpr uint32_t Retry = 0x10000000;
constexpr uint32_t Dismount = 0x08000000;
constexpr uint32_t ChooseAnother = 0x00100000;
constexpr uint32_t DialogOptions = 0x00220000;
constexpr uint32_t RebootNow = 0x20000000;
constexpr uint32_t RebootAtBoot = 0x40000000;
constexpr uint32_t RebootBasic = 0x60000000;
constexpr uint32_t RebootRescue = 0x80000000;
constexpr uint32_t RebootMask = 0xe0000000;
}  // namespace FXQDaLockFlags

// The application status of a long start-up step.
namespace FXQDaStatus {
constexpr uint32_t Connect = 0x2c0;
constexpr uint32_t ConnectQuiet = 0x12c0;
}  // namespace FXQDaStatus

class FXQDaApp : public FXQorvaneApp {
    FXDECLARE(FXQDaApp)
public:
    FXQDaApp(const FXString& appName, const FXString& vendorName,
             const FXString& appKey = FXString());
    ~FXQDaApp() override;

    static FXQDaApp* instance() { return dynamic_cast<FXQDaApp*>(FXApp::instance()); }

    // Life cycle.
    void create() override;
    // Shuts the layer down; true.
    virtual bool shutdown();
    // The commit becomes (stops being) the layer's active callback.
    virtual void attach();
    void detach() override;
    bool applyStatus(const FXQStatus& status) override;

    // New operations, in the order later programs override them.
    virtual bool isCancelRequested();
    virtual FXString getErrorText(const Common::Error& error);
    virtual uint32_t getDaInitOptions() { return 0; }
    virtual void onLockProgress(uint32_t partition, uint32_t current, uint32_t total);
    virtual int32_t askDiskError(uint32_t disk, int32_t kind, uint64_t sector);
    virtual int32_t askPartitionLock(uint32_t partition, uint32_t flags);
    virtual void onDevicesChanged();
    virtual int32_t askDiskInUse(uint32_t disk, const FXString& program);
    virtual FXString getProgramName();
    virtual void onAnalyzeProgress(uint32_t partition, uint32_t ignored, uint32_t current,
                                   uint32_t total);
    virtual void setLastError(uint32_t kind, const Common::Error& error);
    virtual void onProgress(uint64_t position, uint64_t total);
    virtual bool checkUserOperation(uint32_t) { return false; }
    virtual void releaseUserOperation(uint32_t) {}
    virtual bool getUserOperationValue(uint32_t, uint32_t*) { return false; }
    virtual bool isFileSystemAllowed(uint32_t) { return true; }
    virtual uintptr_t openComputer(const char16_t* name);
    virtual bool closeComputer(uintptr_t handle);
    virtual FXQDaPendingDialog* createProgressDialog();
    virtual bool showProgressDialog();
    virtual void hideProgressDialog();
    virtual bool beginCommit(bool flag);
    virtual void endCommit();
    virtual void initDiskAdmin();
    virtual void executeCommit();
    virtual uint32_t rescanDevices();
    virtual uint32_t commitStatus();
    virtual uint32_t commitOutcome();
    virtual bool prepareCommit(bool flag);
    virtual void finishCommit();

    // Computers.
    uintptr_t connect(const char16_t* name, uint32_t flags);
    bool connectLocal(uint32_t flags) { return connect(nullptr, flags) != 0; }
    bool connectLocalQuiet(uint32_t flags) { return connect(nullptr, flags & 0x10) != 0; }

    // The commit.
    Processor::AutoRef<DaProcessor::Commit> getCommit();
    FXQDaAppCommit* commitObject() const { return commit_; }
    uint32_t runCommit(DaProcessor::Callback* inFront = nullptr);

    // The last error.
    uint32_t getLastError() const { return lastError_.load(); }
    const FXString& getLastErrorText() const { return lastErrorText_; }

    // The operation progress dialog, null when there is none.
    FXQDaPendingDialog* progressDialog() const { return progressDialog_; }

    // Watchers told after a rescan that changed the layout.
    void addWatcher(FXObject* object) { watchers_[object] = object; }
    void removeWatcher(FXObject* object) { watchers_.erase(object); }
    size_t watcherCount() const { return watchers_.size(); }

    // Shows a message of the layer: the progress window and the dialog's
    // activity step aside while the messenger asks.
    virtual uint32_t showDaMessage(const Processor::DaTextRecord& message);
    // A box of a job (a wizard's outcome): shown even where the program
    // filled no messenger slot.
    uint32_t showJobMessage(const Processor::DaTextRecord& message);

    // Runs a job on a worker under the administration lock; what it throws
    // comes back here. Nested jobs of the same thread reuse the lock.
    int32_t runLayerJob(Job job, void* argument);
    // True while a layer job runs (the GUI thread then keeps off the lock).
    bool layerJobRunning() const { return jobDepth_ > 0; }

    // The administration lock (recursive), created at program start.
    static Processor::Mutex& daLock();

    // Message handlers.
    int32_t onCmdMore(FXObject*, FXSelector, void*) { return 0; }
    int32_t onCmdShowProgress(FXObject*, FXSelector, void*);
    int32_t onCmdHideProgress(FXObject*, FXSelector, void*);
    int32_t onChoreDevicesChanged(FXObject*, FXSelector, void*);

    const FXString& getAppKey() const { return appKey_; }

protected:
    // Runs a member of the application on a worker under the lock.
    template <class R>
    R runMemberOnWorker(R (FXQDaApp::*member)());

    // The hidden progress window and stopped dialog of a question.
    struct Aside {
        bool windowShown = false;
    };
    Aside stepAside();
    void stepBack(const Aside& aside);

private:
    friend class FXQDaAppCommit;

    // A lock or analysis step of a partition: in the progress dialog when it
    // is shown, else on the status line.
    // With a picture, the status at the first step carries it.
    void showHolderProgress(const FXString& text, uint32_t current, uint32_t total,
                            FXIcon* picture = nullptr);
    // The status picture of a partition being analysed, made on first use.
    FXIcon* analysisPicture();

    FXQDaPendingDialog* progressDialog_ = nullptr;
    FXIcon* analysisPicture_ = nullptr;
    // The messenger of a job's boxes where the program filled no slot,
    // used while a commit runs or a job's box is shown.
    Processor::AutoRef<Processor::Messenger> daMessenger_;
    std::atomic<int32_t> commitRuns_{0}, jobMessages_{0};
    bool progressModal_ = false;
    std::atomic<uint32_t> lastError_{0};
    FXString lastErrorText_;
    Processor::AutoRef<DaProcessor::Commit> commitRef_;
    FXQDaAppCommit* commit_ = nullptr;
    std::map<FXObject*, FXObject*> watchers_;
    FXString appKey_;
    int32_t jobDepth_ = 0;
    bool rescanPending_ = false;
};

// Sets the layer's refresh_allow to 1 / 0.
void enableRefresh();
void disableRefresh();
