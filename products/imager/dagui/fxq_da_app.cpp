#include "products/imager/dagui/fxq_da_app.h"

#include <memory>

#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_browser.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_messenger.h"
#include "fox_supp/fxq_progress_commit.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/nls/error_format.h"
#include "products/imager/dagui/fxq_da_app_commit.h"
#include "products/imager/dagui/fxq_da_lock_dialog.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "products/imager/dagui/fxq_da_run_front.h"
#include "resizer/backup/errors_image.h"
#include "resources/analysis_strip.h"
#include "toolkit/fx_icon.h"

namespace P = DaParam;

namespace {

using A = FXQDaApp;

const FXMapEntry kDaAppMap[] = {
    FXMAPFUNC(MsgCommand, FXQDaAppMsg::More, A, onCmdMore),
    FXMAPFUNC(MsgCommand, FXQDaAppMsg::ShowProgress, A, onCmdShowProgress),
    FXMAPFUNC(MsgCommand, FXQDaAppMsg::HideProgress, A, onCmdHideProgress),
    FXMAPFUNC(MsgChore, FXQDaAppMsg::DevicesChanged, A, onChoreDevicesChanged),
};

// The place code of the record that stands for the last error.
constexpr uint64_t kLastErrorPlace = 0xf1cd44bb7c71338eull;

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// The administration lock: made before main runs, never destroyed (a
// worker may still leave it while the process ends).
Processor::Mutex* MakeDaLock() {
    auto* m = new Processor::Mutex;
    m->Init();
    return m;
}
Processor::Mutex* const g_daLock = MakeDaLock();

// The rescan mutex, made on the first rescan.
Processor::Mutex& RescanMutex() {
    static Processor::Mutex* m = MakeDaLock();
    return *m;
}

FXString FromString(const Processor::String& s) {
    return FXString(static_cast<const icu::UnicodeString&>(s));
}

// Serves the events already queued, a bounded number of passes, so that a
// chore that re-posts itself can never keep the caller here.
void DrainEvents(FXApp* app) {
    for (int i = 0; i < 64 && app->peekEvent(); ++i) app->runOneEvent();
}

}  // namespace

// An application is never made by name.
FXIMPLEMENT_ABSTRACT(FXQDaApp, FXQorvaneApp, kDaAppMap, sizeof(kDaAppMap) / sizeof(kDaAppMap[0]))

Processor::Mutex& FXQDaApp::daLock() {
    return *g_daLock;
}

void enableRefresh() {
    da_set_param(P::kRefreshAllow, 1);
}
void disableRefresh() {
    da_set_param(P::kRefreshAllow, 0);
}

FXQDaApp::FXQDaApp(const FXString& appName, const FXString& vendorName, const FXString& appKey)
    : FXQorvaneApp(appName, vendorName), appKey_(appKey) {
    commit_ = new FXQDaAppCommit(this);
    commitRef_ =
        Processor::AutoRef<DaProcessor::Commit>(static_cast<DaProcessor::Commit*>(commit_));
}

FXQDaApp::~FXQDaApp() {
    // A commit still referenced elsewhere no longer reaches the application.
    if (commit_) commit_->unbind();
    if (daMessenger_)
        if (auto* m = dynamic_cast<FXQMessenger*>(daMessenger_.Get())) m->unbind();
    daMessenger_ = Processor::AutoRef<Processor::Messenger>();
    if (progressDialog_) {
        delete progressDialog_;
        progressDialog_ = nullptr;
    }
    watchers_.clear();
    if (analysisPicture_) {
        // The status views keep showing a picture until told another; the
        // progress window outlives this part of the application.
        if (FXQProgressBase* view = getProgressWindow().view) view->setIcon(nullptr, 0, 0);
        delete analysisPicture_;
        analysisPicture_ = nullptr;
    }
    commit_ = nullptr;
    commitRef_ = Processor::AutoRef<DaProcessor::Commit>();
}

// --- life cycle ---

void FXQDaApp::create() {
    FXQorvaneApp::create();
    initDiskAdmin();
    attach();
}

bool FXQDaApp::shutdown() {
    detach();
    // Nothing reaches the layer while it goes: no job runs on the GUI
    // thread's behalf now.
    {
        Processor::ScopedLock hold(daLock());
        da_shutdown();
    }
    return true;
}

void FXQDaApp::attach() {
    if (commit_) commit_->Activate();
}

void FXQDaApp::detach() {
    if (commit_) commit_->Deactivate();
}

// --- jobs on workers ---

int32_t FXQDaApp::runLayerJob(Job job, void* argument) {
    if (!isGuiThread()) {
        // A worker of our own (a job's nested call): it holds the lock
        // already or may take it.
        Processor::ScopedLock hold(daLock());
        return job(argument);
    }
    if (jobDepth_ > 0) {
        // A job runs and waits for this thread inside one of its calls:
        // the layer is ours now, and the lock is the worker's.
        if (commit_ && commit_->callbackDepth() > 0) return job(argument);
        Common::Error e = Common::MakeErrorRecordText(
            COMMON_HERE, FXQDaErr::LayerBusy,
            "The disk-administration layer is busy with another operation.");
        throw e;
    }
    struct Record {
        Job job;
        void* argument;
    } record{job, argument};
    ++jobDepth_;
    int32_t result = 0;
    try {
        result = executeAsync(
            [](void* p) -> int32_t {
                auto* r = static_cast<Record*>(p);
                Processor::ScopedLock hold(daLock());
                return r->job(r->argument);
            },
            &record);
    } catch (...) {
        --jobDepth_;
        if (jobDepth_ == 0 && rescanPending_) {
            rescanPending_ = false;
            postChore(this, FXQDaAppMsg::DevicesChanged, nullptr, 0, true);
        }
        throw;
    }
    --jobDepth_;
    if (jobDepth_ == 0 && rescanPending_) {
        rescanPending_ = false;
        postChore(this, FXQDaAppMsg::DevicesChanged, nullptr, 0, true);
    }
    return result;
}

template <class R>
R FXQDaApp::runMemberOnWorker(R (FXQDaApp::*member)()) {
    struct Record {
        FXQDaApp* self;
        R (FXQDaApp::*member)();
        R result{};
    } record{this, member};
    runLayerJob(
        [](void* p) -> int32_t {
            auto* r = static_cast<Record*>(p);
            r->result = (r->self->*(r->member))();
            return 0;
        },
        &record);
    return record.result;
}

// --- initialisation and computers ---

void FXQDaApp::initDiskAdmin() {
    AppBusyGuard busy(this);
    const uint32_t options = getDaInitOptions();
    if (!(options & DaInit::kNoLocal)) {
        FXQStatus s;
        s.flags = FXQStatusFlag::Text;
        s.second = Processor::String(u"Processing, please wait...");
        setStatus(s);
    }
    struct Record {
        uint32_t options;
    } record{options};
    runLayerJob(
        [](void* p) -> int32_t {
            da_init(static_cast<Record*>(p)->options);
            return 0;
        },
        &record);
    if (!(options & DaInit::kNoLocal)) {
        if (isDisplayOpen()) endWaitCursor(0);
        DrainEvents(this);
        // The check reports through the GUI; it runs as a job of its own.
        if (commit_)
            runLayerJob(
                [](void* p) -> int32_t {
                    auto* c = static_cast<FXQDaAppCommit*>(p);
                    da_set_param(P::kComputerLocal, 0);
                    return c->CheckComputer(0, 1);
                },
                commit_);
        if (isDisplayOpen()) beginWaitCursor(1);
    }
}

uintptr_t FXQDaApp::openComputer(const char16_t* name) {
    if (!da_is_initialized()) {
        FXQStatus s;
        s.flags = FXQStatusFlag::LongOperation;
        setStatus(s);
        initDiskAdmin();
    }
    // A remote computer is named by its number in the layer.
    uint32_t remote = 0;
    for (const char16_t* c = name; c && *c >= u'0' && *c <= u'9'; ++c)
        remote = remote * 10 + uint32_t(*c - u'0');
    struct Record {
        bool local;
        uint32_t remote;
        uintptr_t handle = 0;
        bool opened = false;
    } record{name == nullptr, remote};
    runLayerJob(
        [](void* p) -> int32_t {
            auto* r = static_cast<Record*>(p);
            if (r->local)
                da_set_param(P::kComputerLocal, 0);
            else
                da_set_param(P::kComputerRemote, r->remote);
            r->handle = uintptr_t(da_get_param(P::kComputer));
            return 0;
        },
        &record);
    if (record.handle) return record.handle;
    FXQStatus s;
    s.flags = FXQStatusFlag::LongOperation;
    setStatus(s);
    struct Check {
        Record* r;
        FXQDaAppCommit* commit;
    } check{&record, commit_};
    runLayerJob(
        [](void* p) -> int32_t {
            auto* c = static_cast<Check*>(p);
            if (c->r->local)
                da_set_param(P::kOpenLocal, 0);
            else
                da_set_param(P::kOpenRemote, c->r->remote);
            const bool ok = c->commit && c->commit->CheckComputer(0, 1) != 0;
            c->r->handle = ok ? uintptr_t(da_get_param(P::kComputer)) : 0;
            return 0;
        },
        &check);
    return record.handle;
}

bool FXQDaApp::closeComputer(uintptr_t handle) {
    struct Record {
        uintptr_t handle;
        bool had = false;
    } record{handle};
    runLayerJob(
        [](void* p) -> int32_t {
            auto* r = static_cast<Record*>(p);
            if (r->handle == 0)
                da_set_param(P::kComputerLocal, 0);
            else
                da_set_param(P::kComputer, da_value(r->handle));
            r->had = da_get_param(P::kComputer) != 0;
            if (r->had) da_set_param(P::kCloseComputer, 0);
            return 0;
        },
        &record);
    return record.had;
}

uintptr_t FXQDaApp::connect(const char16_t* name, uint32_t flags) {
    if (!(flags & 0x10)) return openComputer(name);
    FXQStatus s;
    s.flags = (flags & 0x4) ? FXQDaStatus::ConnectQuiet : FXQDaStatus::Connect;
    setStatus(s);
    AppBusyGuard busy(this);
    return openComputer(name);
}

// --- the commit ---

Processor::AutoRef<DaProcessor::Commit> FXQDaApp::getCommit() {
    return commitRef_;
}

bool FXQDaApp::isCancelRequested() {
    return commit_ && commit_->IsCancelled();
}

uint32_t FXQDaApp::commitStatus() {
    return commit_ ? commit_->FirstQuery() : 0;
}

uint32_t FXQDaApp::commitOutcome() {
    return commit_ ? commit_->SecondQuery() : 4;
}

bool FXQDaApp::beginCommit(bool) {
    // The layer's begin: the confirmed list described, the commit made
    // the receiver, the cancel and error state cleared.
    return commit_ && commit_->RunCommit(0) == 0;
}

void FXQDaApp::endCommit() {
    if (commit_) commit_->EndCommit();
}

bool FXQDaApp::prepareCommit(bool flag) {
    const bool ok = beginCommit(flag);
    if (!ok)
        hideProgressDialog();
    else
        lastError_.store(0);
    return ok;
}

void FXQDaApp::finishCommit() {
    if (lastError_.load() == 0) {
        const bool pressed = progressDialog_ && progressDialog_->cancelRequested();
        if (pressed || isCancelRequested()) lastError_.store(resizer::Err::Cancelled);
    }
    hideProgressDialog();
    endCommit();
}

void FXQDaApp::executeCommit() {
    const DaProcessor::CommitResult r = DaProcessor::da_api_boot_restore_run();
    // A failure the layer reported through the commit is recorded
    // already; one it did not report must not pass for success.
    if (!r.ok && lastError_.load() == 0)
        lastError_.store(r.cancelled ? resizer::Err::Cancelled : FXQDaErr::CommitFailed);
}

uint32_t FXQDaApp::runCommit(DaProcessor::Callback* inFront) {
    lastError_.store(0);
    if (!commit_) return FXQDaErr::CommitNotBegun;
    Processor::AutoRef<Processor::Commit> asCommit(static_cast<Processor::Commit*>(commit_));
    auto* progress = new FXQProgressCommit(this, asCommit);
    Processor::AutoRef<Processor::ProgressHandler> listener(
        static_cast<Processor::ProgressHandler*>(progress));
    commit_->AddHandler(listener);
    const bool wasActive = commit_->IsActive() != 0;
    commit_->Activate();
    // The caller's callback goes in front of the commit, or the commit
    // would answer every question and event of the run in its place; the
    // progress and errors it hears still reach the commit.
    Processor::AutoRef<DaProcessor::Callback> front;
    if (inFront)
        front = Processor::AutoRef<DaProcessor::Callback>(
            new FXQDaRunFront(Processor::AutoRef<DaProcessor::CallbackHandler>(inFront),
                              Processor::AutoRef<DaProcessor::CallbackHandler>(
                                  static_cast<DaProcessor::CallbackHandler*>(commit_))));
    if (front) front->Activate();

    // Whatever happens, the commit ends, the dialog goes and the commit,
    // its listener and the caller's callback are detached.
    struct Detach {
        FXQDaApp* app;
        Processor::AutoRef<Processor::ProgressHandler> listener;
        FXQProgressCommit* progress;
        bool wasActive;
        Processor::AutoRef<DaProcessor::Callback> front;
        ~Detach() {
            app->hideProgressDialog();
            if (front) front->Deactivate();
            if (FXQDaAppCommit* c = app->commit_) {
                if (!wasActive) c->Deactivate();
                c->RemoveHandler(listener);
            }
            progress->hide();
        }
    } detach{this, listener, progress, wasActive, front};
    commitRuns_.fetch_add(1);
    struct RunCount {
        std::atomic<int32_t>& count;
        ~RunCount() { count.fetch_sub(1); }
    } runCount{commitRuns_};
    // The run shows its progress: in the application's operation progress
    // dialog when the caller opened one (the restore program does), else in
    // the progress commit's own, which the commit's records then reach.
    if (!progressDialog_) progress->show();

    bool begun = false;
    try {
        begun = commit_->beginRun(false);
    } catch (const Common::Error& e) {
        setLastError(0, e);
        if (lastError_.load() == 0) lastError_.store(FXQDaErr::CommitNotBegun);
        endCommit();
        return lastError_.load();
    }
    if (!begun) {
        // Nothing was applied: never a success.
        if (lastError_.load() == 0) {
            const uint32_t layer = commit_->GetErrorCode();
            lastError_.store(layer ? layer : FXQDaErr::CommitNotBegun);
        }
        return lastError_.load();
    }
    try {
        runLayerJob(
            [](void* p) -> int32_t {
                static_cast<FXQDaApp*>(p)->executeCommit();
                return 0;
            },
            this);
    } catch (const Common::Error& e) {
        // The failure is the result; the commit still ends below.
        setLastError(0, e);
        if (lastError_.load() == 0) lastError_.store(FXQDaErr::CommitFailed);
    }
    commit_->endRun();
    return lastError_.load();
}

// --- errors ---

void FXQDaApp::setLastError(uint32_t, const Common::Error& error) {
    lastError_.store(error.Code());
    lastErrorText_ = FromString(Processor::ErrorFormatText(error));
}

FXString FXQDaApp::getErrorText(const Common::Error& error) {
    Common::Error e = error;
    if (!e.Failed()) e = Common::MakeErrorRecord(kLastErrorPlace, lastError_.load());
    FXString text = FromString(Processor::ErrorFormatText(e));
    if (!error.Failed() || lastErrorText_.empty()) return text;
    if (error.Code() != lastError_.load()) return lastErrorText_;
    return text;
}

// --- progress and status ---

bool FXQDaApp::applyStatus(const FXQStatus& status) {
    FXQDaPendingDialog* d = progressDialog_;
    if (!d || !d->shown()) return FXQorvaneApp::applyStatus(status);
    if (status.flags & FXQStatusFlag::Text) {
        d->setStepText(FromString(status.second));
        if (isGuiThread()) DrainEvents(this);
    }
    if (status.flags & FXQStatusFlag::Value) {
        d->setStepTotal(100);
        d->setStepProgress(status.percentage > 100 ? 100 : status.percentage);
        if (isGuiThread()) DrainEvents(this);
    }
    return true;
}

FXQDaPendingDialog* FXQDaApp::createProgressDialog() {
    FXWindow* owner = getActiveWindow(true);
    if (!owner) owner = getRootWindow();
    auto* d = new FXQDaPendingDialog(owner, Text(3871, u"Operation Progress"), 0x320000, 0, 0, 0, 0,
                                     10, 10, 10, 10, 4, 4);
    d->setBannerColor(getBannerColor());
    return d;
}

bool FXQDaApp::showProgressDialog() {
    if (!progressDialog_) {
        FXQDaPendingDialog* d = createProgressDialog();
        if (!d) return false;
        progressDialog_ = d;
        d->create();
        d->setStepText(FXString(u"Preparing..."));
        d->show(PLACEMENT_OWNER);
        // Modal without a loop of its own: the caller's loop serves it.
        beginModal(d);
        progressModal_ = true;
        d->startTiming();
    }
    return progressDialog_ != nullptr;
}

void FXQDaApp::hideProgressDialog() {
    FXQDaPendingDialog* d = progressDialog_;
    if (!d) return;
    progressDialog_ = nullptr;
    d->closeQuestion();
    d->pauseTiming();
    if (progressModal_) endModalLoop(d, true, false);
    progressModal_ = false;
    d->destroy();
    delete d;
}

int32_t FXQDaApp::onCmdShowProgress(FXObject*, FXSelector, void*) {
    return showProgressDialog() ? 1 : 0;
}

int32_t FXQDaApp::onCmdHideProgress(FXObject*, FXSelector, void*) {
    hideProgressDialog();
    return 1;
}

namespace {

FXString HolderText(uint32_t partition) {
    Processor::String name;
    if (partition && DaProcessor::Initialized()) DaProcessor::HolderDisplayName(name, partition);
    return FromString(name);
}

// The percent of current in total without overflow: 64-bit, and no
// division by a total of 0.
uint32_t Percent(uint64_t current, uint64_t total) {
    if (total == 0) return 0;
    const uint64_t p = current >= total ? 100 : current * 100 / total;
    return uint32_t(p);
}

}  // namespace

FXIcon* FXQDaApp::analysisPicture() {
    if (!analysisPicture_) {
        // Fourteen frames of 32 x 32 side by side, stepped by the status
        // view's animation.
        analysisPicture_ =
            new FXPNGIcon(this, AnalysisStrip::kPng, sizeof AnalysisStrip::kPng, 0xFF000000u, 528);
        if (isDisplayOpen()) analysisPicture_->create();
    }
    return analysisPicture_;
}

void FXQDaApp::showHolderProgress(const FXString& text, uint32_t current, uint32_t total,
                                  FXIcon* picture) {
    FXQDaPendingDialog* d = progressDialog_;
    if (d && d->shown()) {
        d->setStepText(text);
        d->setStepTotal(total);
        d->setStepProgress(current);
        DrainEvents(this);
        return;
    }
    if (current < total) {
        if (current == 0) beginProgress();
        FXQStatus s;
        s.flags = 0x4001;
        s.second = Processor::String(text.str());
        if (total > 1) {
            s.flags |= FXQStatusFlag::Value;
            s.percentage = Percent(current, total);
        }
        if (picture && current == 0) {
            s.flags |= FXQStatusFlag::Icon;
            s.icon = picture;
        }
        setStatus(s);
    } else {
        if (total > 1) {
            FXQStatus s;
            s.flags = 0x4002;
            s.percentage = 100;
            setStatus(s);
        }
        endProgress(0);
    }
}

void FXQDaApp::onLockProgress(uint32_t partition, uint32_t current, uint32_t total) {
    if (DaProcessor::CancelFlag().load() != 0) return;
    AnyValue arg(HolderText(partition));
    showHolderProgress(AnyValue::formatMessage(FXString(u"Locking partition {0}..."), &arg, 1),
                       current, total);
}

void FXQDaApp::onAnalyzeProgress(uint32_t partition, uint32_t, uint32_t current, uint32_t total) {
    if (DaProcessor::CancelFlag().load() != 0) return;
    AnyValue arg(HolderText(partition));
    // The picture only once the main loop runs: before it, the status goes
    // to the splash window, which shows no pictures of operations.
    const bool picture = current == 0 && current < total && isRunning();
    showHolderProgress(AnyValue::formatMessage(FXString(u"Analyzing partition {0}..."), &arg, 1),
                       current, total, picture ? analysisPicture() : nullptr);
}

void FXQDaApp::onProgress(uint64_t position, uint64_t total) {
    if (FXQDaPendingDialog* d = progressDialog_) {
        d->setStepTotal(total);
        d->setStepProgress(position > total ? total : position);
    }
    if (isGuiThread()) DrainEvents(this);
}

// --- questions ---

FXQDaApp::Aside FXQDaApp::stepAside() {
    Aside a;
    if (FXWindow* w = getProgressWindow().window) {
        if (w->shown()) {
            a.windowShown = true;
            w->hide();
        }
    }
    if (FXQDaPendingDialog* d = progressDialog_) {
        d->closeQuestion();
        d->pauseTiming();
    }
    return a;
}

void FXQDaApp::stepBack(const Aside& a) {
    if (FXQDaPendingDialog* d = progressDialog_) d->resumeTiming();
    if (a.windowShown) {
        if (FXWindow* w = getProgressWindow().window) w->show();
    }
    DrainEvents(this);
}

FXString FXQDaApp::getProgramName() {
    return Text(3127, u"Qorvane\u00A0Tessarin");
}

int32_t FXQDaApp::askDiskInUse(uint32_t disk, const FXString& program) {
    const Aside aside = stepAside();
    FXString text;
    if (program.empty()) {
        AnyValue args[] = {AnyValue(disk)};
        text = AnyValue::formatMarkup(
            Text(2108,
                 u"The hard disk {0} is in use by another program. Please try to close all the "
                 u"programs using this hard disk then press <bold>Retry</bold>.\nPress "
                 u"<bold>Cancel</bold> to cancel the operation with this hard disk."),
            args, 1);
    } else if (program == getProgramName()) {
        AnyValue args[] = {AnyValue(disk)};
        text = AnyValue::formatMarkup(
            Text(2107,
                 u"The hard disk {0} is in use by another instance of Qorvane\u00A0Tessarin. "
                 u"Please try to close all instances of Qorvane\u00A0Tessarin using this hard "
                 u"disk then press <bold>Retry</bold>.\nPress <bold>Cancel</bold> to cancel the "
                 u"operation with this hard disk."),
            args, 1);
    } else {
        // The program's name comes from outside: it goes in protected.
        AnyValue args[] = {AnyValue(disk), AnyValue(program)};
        text = AnyValue::formatMarkup(
            Text(2106,
                 u"The hard disk {0} is in use by {1} program. Please try to close this "
                 u"application then press <bold>Retry</bold>.\nPress <bold>Cancel</bold> to "
                 u"cancel the operation with logical disk drive."),
            args, 2);
    }
    FXQMessageBoxParams p;
    p.owner = getActiveWindow(true);
    p.style = FXQBoxStyle::Error;
    p.text = text;
    p.buttons = FXQBoxButton::Retry | FXQBoxButton::Cancel;
    const uint32_t answer = FXQMessageBox::run(p);
    stepBack(aside);
    return (answer & FXQBoxButton::Retry) ? DaProcessor::Answer::kRetry
                                          : DaProcessor::Answer::kCancel;
}

int32_t FXQDaApp::askDiskError(uint32_t disk, int32_t kind, uint64_t sector) {
    const Aside aside = stepAside();
    const char16_t* pattern = nullptr;
    uint32_t number = 0;
    switch (kind) {
        case DaProcessor::IoKind::kRead:
            number = 1280;
            pattern = u"Failed to read from the sector {0} of the hard disk {1}";
            break;
        case DaProcessor::IoKind::kWrite:
            number = 1286;
            pattern = u"Failed to write to the sector {0} of the hard disk {1}";
            break;
        case DaProcessor::IoKind::kVerify:
            number = 1284;
            pattern = u"Failed to verify data on the hard disk {1} in the sector {0}";
            break;
        case DaProcessor::IoKind::kSync:
            number = 1282;
            pattern = u"Failed to synchronize the hard disk {1} with the operating system";
            break;
        default:
            break;
    }
    FXString text;
    if (pattern) {
        // The whole 64-bit sector.
        AnyValue args[] = {AnyValue(static_cast<unsigned long long>(sector)),
                           AnyValue(da_disk_number_of(disk))};
        text = AnyValue::formatMarkup(Text(number, pattern), args, 2);
    }
    FXQMessageBoxParams p;
    p.owner = getActiveWindow(true);
    p.style = FXQBoxStyle::Error;
    p.text = text;
    p.buttons =
        FXQBoxButton::Cancel | FXQBoxButton::Retry | FXQBoxButton::Ignore | FXQBoxButton::IgnoreAll;
    const uint32_t answer = FXQMessageBox::run(p);
    stepBack(aside);
    if (answer & FXQBoxButton::Ignore) return DaProcessor::Answer::kIgnore;
    if (answer & FXQBoxButton::IgnoreAll) return DaProcessor::Answer::kIgnoreAll;
    if (answer & FXQBoxButton::Retry) return DaProcessor::Answer::kRetry;
    return DaProcessor::Answer::kCancel;
}

int32_t FXQDaApp::askPartitionLock(uint32_t partition, uint32_t flags) {
    const Aside aside = stepAside();
    // Whether the partition lies on an easy-volume disk, the selection
    // kept as it was.
    da_set_param(P::kPush, P::kStackMark);
    if (da_get_param(P::kComputerArchive)) da_set_param(P::kPush, P::kArchivePitCur);
    da_set_param(P::kPush, P::kComputer);
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kPush, P::kHolder);
    da_set_param(P::kId, partition);
    const bool easy = da_get_param(P::kEasyVolDisk) != 0;
    da_set_param(P::kPop, P::kStackMark);

    const uint32_t cursor = isDisplayOpen() ? endWaitCursor(2) : 0;
    namespace F = FXQDaLockFlags;
    uint32_t options = (flags & 1) ? (F::Retry | F::Dismount | F::ChooseAnother | F::DialogOptions)
                                   : (F::Retry | F::ChooseAnother | F::DialogOptions);
    switch (commitStatus()) {
        case 1:
            options |= easy ? F::RebootBasic : F::RebootNow;
            break;
        case 2:
        case 3:
            options |= F::RebootAtBoot;
            break;
        case 4:
            options |= F::RebootRescue;
            break;
        default:
            break;
    }
    FXWindow* owner = getActiveWindow(true);
    if (!owner) owner = getRootWindow();
    int32_t result = FXQDaLockResult::ChooseAnother;
    {
        std::unique_ptr<FXQDaLockDialog> dialog(new FXQDaLockDialog(owner, options));
        dialog->setTarget(this);
        dialog->setSelector(FXQDaAppMsg::More);
        result = dialog->execute(PLACEMENT_OWNER);
    }
    if (isDisplayOpen() && cursor) beginWaitCursor(cursor);
    stepBack(aside);
    switch (result) {
        case FXQDaLockResult::Retry:
            return DaProcessor::Answer::kRetry;
        case FXQDaLockResult::Dismount:
            return DaProcessor::Answer::kForce;
        case FXQDaLockResult::Reboot:
            return int32_t(commitOutcome());
        case FXQDaLockResult::RebootAtBoot:
            return DaProcessor::Answer::kIgnoreAllPartitions;
        default:
            return DaProcessor::Answer::kCancel;
    }
}

uint32_t FXQDaApp::showJobMessage(const Processor::DaTextRecord& message) {
    jobMessages_.fetch_add(1);
    struct Back {
        std::atomic<int32_t>& count;
        ~Back() { count.fetch_sub(1); }
    } back{jobMessages_};
    return showDaMessage(message);
}

uint32_t FXQDaApp::showDaMessage(const Processor::DaTextRecord& message) {
    const Aside aside = stepAside();
    uint32_t answer = 0;
    // A job's boxes and questions (its result, a read error during a copy)
    // always reach the person: where the program filled no messenger slot
    // they went nowhere, answered by nobody. Outside a job the program's
    // own choice stands.
    Processor::AutoRef<Processor::Messenger> m = getMessenger();
    if (!m && (commitRuns_.load() > 0 || jobMessages_.load() > 0)) {
        if (!daMessenger_)
            daMessenger_ = Processor::AutoRef<Processor::Messenger>(new FXQMessenger(this));
        m = daMessenger_;
    }
    if (m) answer = m->Show(message);
    stepBack(aside);
    return answer;
}

// --- devices ---

uint32_t FXQDaApp::rescanDevices() {
    Processor::ScopedLock hold(RescanMutex());
    return da_refresh();
}

void FXQDaApp::onDevicesChanged() {
    if (jobDepth_ > 0) {
        // A job holds the layer: the rescan follows its end.
        rescanPending_ = true;
        return;
    }
    AppBusyGuard busy(this);
    const uint32_t changes = runMemberOnWorker(&FXQDaApp::rescanDevices);
    // 1: the model changed, the plan kept; 2: it was read anew and the
    // planned operations were dropped (a disk they work on went or changed).
    if (changes == 0) return;
    // A watcher may remove itself while it updates.
    std::map<FXObject*, FXObject*> snapshot = watchers_;
    for (auto& [key, object] : snapshot) {
        if (!watchers_.count(key)) continue;
        if (auto* browser = dynamic_cast<FXQBrowser*>(object)) browser->requestUpdate(uint32_t(-1));
    }
    // A plan that is gone must not look carried out by the next commit.
    if (changes == 2 && isDisplayOpen()) {
        FXWindow* owner = getActiveWindow(true);
        ShowMessageBox(owner ? owner : getRootWindow(), FXQBoxStyle::Warning, FXString(),
                       FXString(u"A disk that the planned operations work on was removed or "
                                u"changed. The planned operations were discarded."),
                       FXQBoxButton::Ok);
    }
}

int32_t FXQDaApp::onChoreDevicesChanged(FXObject*, FXSelector, void*) {
    onDevicesChanged();
    return 1;
}
