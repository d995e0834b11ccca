/*
 * Passes a disk layer's calls on to the application object, in most cases on its GUI thread. A
 * typical event loads app_, packs its arguments into a local Call, hands a lambda without captures
 * to Execute and reads the answer when that returns. beginRun comes before the operations, since
 * it clears the commit's cancel bit and has the application prepare; endRun closes the run.
 * Progress takes different routes depending on whether the application has a progress dialog. Once
 * unbind has set app_ to null, the methods fall back to a cancel answer, the base class or doing
 * nothing.
 */
#include "products/imager/dagui/fxq_da_app_commit.h"

#include <memory>

#include "fox_supp/fxq_pending_dialog.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/nls/message_format.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "toolkit/fx_button.h"

using Processor::ProgressInfo;

namespace {

FXString FromString(const Processor::String& s) {
    return FXString(static_cast<const icu::UnicodeString&>(s));
}

// The holders' identifiers travel in the pointer-sized words.
uint32_t HolderId(uintptr_t word) {
    // The narrowing keeps only the low 32 bits: a word of 0x100000005 comes out as 5. Identifiers
    // must therefore fit in 32 bits.
    return uint32_t(word);
}

}  // namespace

// The application is borrowed, not owned. A null one is accepted, because the methods test the
// loaded pointer before they use it.
FXQDaAppCommit::FXQDaAppCommit(FXQDaApp* app) : app_(app) {}

FXQDaAppCommit::~FXQDaAppCommit() = default;

// --- running on the GUI thread ---

uint32_t FXQDaAppCommit::Execute(Function fn, void* arg) {
    // Loaded once into a local, because unbind can store null from another thread between the test
    // and the call. The other methods do the same.
    FXQDaApp* app = app_.load();
    // The record can live on this stack frame, since serialize hands back the job's result and so
    // returns only after the job has run. For the same reason callers may put addresses of their
    // own locals behind arg.
    struct Call {
        FXQDaAppCommit* self;
        Function fn;
        void* arg;
    } call{this, fn, arg};
    // Having no captures, the lambda converts to a plain function pointer; all it needs must come
    // in through p.
    const FXQorvaneApp::Job job = [](void* p) -> int32_t {
        auto* c = static_cast<Call*>(p);
        // While this runs the worker waits: the layer is the GUI thread's.
        ++c->self->callbackDepth_;
        // Lowers the depth on every way out, an exception included, and only after fn has produced
        // its result. Calls may nest: an fn that enters Execute again takes the depth from 1 to 2,
        // and it is 1 again when the inner call ends.
        struct Leave {
            FXQDaAppCommit* self;
            ~Leave() { --self->callbackDepth_; }
        } leave{c->self};
        return int32_t(c->fn(c->arg));
    };
    // Without an application the job runs right here on the calling thread, still counted in
    // callbackDepth_.
    if (!app) return uint32_t(job(&call));
    return uint32_t(app->serialize(job, &call));
}

bool FXQDaAppCommit::Post(Function fn, void* arg) {
    FXQDaApp* app = app_.load();
    // False means that nothing was queued and fn will not run, so the caller must still deal with
    // whatever arg points to.
    if (!app) return false;
    struct Call {
        Function fn;
        void* arg;
    };
    // On the heap, unlike the record in Execute, because this method does not wait for the call to
    // run. Only the arg pointer is copied, so its target must stay alive until then.
    auto* call = new Call{fn, arg};
    app->postToGui(
        [](void* p) -> int32_t {
            // Taking ownership first frees the record even if fn throws. callbackDepth_ is left
            // alone, as no worker waits for a posted call.
            std::unique_ptr<Call> c(static_cast<Call*>(p));
            c->fn(c->arg);
            return 0;
        },
        call);
    return true;
}

// --- begin and end of a run ---

bool FXQDaAppCommit::beginRun(bool flag) {
    // The bit is cleared before anything else, so a Cancel that arrives while prepareCommit is
    // running is not wiped out again.
    clearCancel();
    ProgressInfo start;
    start.SetStatus(ProgressInfo::kRunning).SetRunning(true);
    // Sent before the application prepares, so an open dialog already shows its cancel button
    // during prepareCommit. Without an application the record still reaches the base class before
    // the run is refused.
    ReportProgress(start);
    FXQDaApp* app = app_.load();
    if (!app) return false;
    struct Call {
        FXQDaApp* app;
        bool flag;
    } call{app, flag};
    return Execute(
               [](void* p) -> uint32_t {
                   auto* c = static_cast<Call*>(p);
                   return c->app->prepareCommit(c->flag) ? 1u : 0u;
               },
               &call) != 0;
}

void FXQDaAppCommit::endRun() {
    FXQDaApp* app = app_.load();
    if (!app) {
        // There is no application to run finishCommit, so the run is ended directly on the calling
        // thread.
        EndCommit();
        return;
    }
    Execute(
        [](void* p) -> uint32_t {
            static_cast<FXQDaApp*>(p)->finishCommit();
            return 0;
        },
        app);
}

// --- cancel ---

void FXQDaAppCommit::Cancel() {
    // Flags only: the layer stops at its next check. No lock is taken, so
    // this is safe from the GUI thread while a worker waits for it.
    DaProcessor::CancelFlag().store(1);
    cancelled_.store(true);
    Processor::CommitImpl::RequestCancel();
}

bool FXQDaAppCommit::IsCancelled() {
    // Either source is enough; the base class is asked only when the commit's own bit is clear.
    return cancelled_.load() || DaProcessor::CommitImpl::IsCancelled();
}

void FXQDaAppCommit::clearCancel() {
    cancelled_.store(false);
}

// --- the layer's events ---

int32_t FXQDaAppCommit::DiskIoError(uint32_t disk_number, int kind, uint64_t sector, uint32_t) {
    FXQDaApp* app = app_.load();
    // With nobody to ask, the answer is a cancel rather than a silent go-ahead. PartitionBusy and
    // DiskLocked do likewise.
    if (!app) return DaProcessor::Answer::kCancel;
    struct Call {
        FXQDaApp* app;
        uint32_t disk;
        int kind;
        uint64_t sector;
    } call{app, disk_number, kind, sector};
    // The answer crosses Execute as uint32_t and is cast back, which keeps negative values: -1
    // travels as 4294967295 and returns as -1.
    return int32_t(Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            return uint32_t(c->app->askDiskError(c->disk, c->kind, c->sector));
        },
        &call));
}

int32_t FXQDaAppCommit::PartitionBusy(uintptr_t context, uint32_t reason,
                                      const Processor::String&) {
    FXQDaApp* app = app_.load();
    if (!app) return DaProcessor::Answer::kCancel;
    struct Call {
        FXQDaApp* app;
        uint32_t partition;
        uint32_t flags;
    } call{app, HolderId(context), reason};
    return int32_t(Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            return uint32_t(c->app->askPartitionLock(c->partition, c->flags));
        },
        &call));
}

void FXQDaAppCommit::LockProgress(uintptr_t context, uint32_t current, uint32_t total,
                                  uint32_t starting) {
    FXQDaApp* app = app_.load();
    // Without a progress dialog the application's own handler gets the counts, but not the
    // starting value. With a dialog, or with no application, the base class gets all four values.
    if (app && !app->progressDialog()) {
        struct Call {
            FXQDaApp* app;
            uint32_t partition, current, total;
        } call{app, HolderId(context), current, total};
        Execute(
            [](void* p) -> uint32_t {
                auto* c = static_cast<Call*>(p);
                c->app->onLockProgress(c->partition, c->current, c->total);
                return 0;
            },
            &call);
        return;
    }
    DaProcessor::CommitImpl::LockProgress(context, current, total, starting);
}

void FXQDaAppCommit::AnalyzeProgress(void* holder, uint8_t active, uint32_t current,
                                     uint32_t total) {
    FXQDaApp* app = app_.load();
    if (app && !app->progressDialog()) {
        struct Call {
            FXQDaApp* app;
            // The holder pointer carries an identifier and is never dereferenced here, hence the
            // cast through uintptr_t.
            uint32_t partition, active, current, total;
        } call{app, HolderId(uintptr_t(holder)), active, current, total};
        Execute(
            [](void* p) -> uint32_t {
                auto* c = static_cast<Call*>(p);
                c->app->onAnalyzeProgress(c->partition, c->active, c->current, c->total);
                return 0;
            },
            &call);
        return;
    }
    DaProcessor::CommitImpl::AnalyzeProgress(holder, active, current, total);
}

void FXQDaAppCommit::DisksChanged() {
    FXQDaApp* app = app_.load();
    if (!app) return;
    // Queued duplicates go first; the rescan waits for the running job.
    app->postChore(app, FXQDaAppMsg::DevicesChanged, nullptr, 0, true);
}

int32_t FXQDaAppCommit::DiskLocked(uint32_t disk_number, const Processor::String& owner) {
    FXQDaApp* app = app_.load();
    if (!app) return DaProcessor::Answer::kCancel;
    struct Call {
        FXQDaApp* app;
        uint32_t disk;
        FXString owner;
    } call{app, disk_number, FromString(owner)};
    return int32_t(Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            return uint32_t(c->app->askDiskInUse(c->disk, c->owner));
        },
        &call));
}

Processor::String FXQDaAppCommit::LockOwnerName() {
    FXQDaApp* app = app_.load();
    if (!app) return Processor::String();
    struct Call {
        FXQDaApp* app;
        FXString name;
    } call{app, FXString()};
    // The name comes back through the record, not through the return value. It can be read without
    // a lock below, because the GUI thread has finished writing by the time Execute returns.
    Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            c->name = c->app->getProgramName();
            return 0;
        },
        &call);
    return Processor::String(call.name.str());
}

void FXQDaAppCommit::CommandError(void* context, void* holder, uint32_t param_id,
                                  Common::Error error, uint8_t detail) {
    // The layer's note that it stopped for a cancel is the user's cancel,
    // not a failure: the run's end gives it the cancel's number.
    const bool cancelNote = error.Code() == DaProcessor::Err::CommitCancelled && IsCancelled();
    // For a cancel note the pointer is forced to null, which skips setLastError and leaves an
    // earlier error in place; the base class is told in both cases. The cancel code with no cancel
    // pending counts as an ordinary error.
    if (FXQDaApp* app = cancelNote ? nullptr : app_.load()) {
        struct Call {
            FXQDaApp* app;
            const Common::Error* error;
        } call{app, &error};
        Execute(
            [](void* p) -> uint32_t {
                auto* c = static_cast<Call*>(p);
                c->app->setLastError(0, *c->error);
                return 0;
            },
            &call);
    }
    DaProcessor::CommitImpl::CommandError(context, holder, param_id, error, detail);
}

void FXQDaAppCommit::StepProgress(uint32_t done, uint32_t total) {
    // The overall position (the running operation's share, 64-bit and
    // never divided by 0) goes out as a record.
    DaProcessor::CommitImpl::StepProgress(done, total);
    FXQDaApp* app = app_.load();
    if (!app || !app->progressDialog()) return;
    struct Call {
        FXQDaApp* app;
        uint32_t done, total;
    } call{app, done, total};
    Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            c->app->onProgress(c->done, c->total);
            return 0;
        },
        &call);
}

uint8_t FXQDaAppCommit::RunUserOperation(void*, uint32_t previous, uint32_t* value) {
    FXQDaApp* app = app_.load();
    if (!app) return 0;
    // The value is fetched only after checkUserOperation has agreed; when it refuses, *value stays
    // untouched and the result is 0.
    return app->checkUserOperation(previous) && app->getUserOperationValue(previous, value) ? 1 : 0;
}

void FXQDaAppCommit::ReleaseUserOperation(uint32_t sequence) {
    if (FXQDaApp* app = app_.load()) app->releaseUserOperation(sequence);
}

// --- progress records and messages ---

void FXQDaAppCommit::ReportProgress(const ProgressInfo& info) {
    FXQDaApp* app = app_.load();
    if (!app || !app->progressDialog()) {
        DaProcessor::CommitImpl::ReportProgress(info);
        return;
    }
    struct Call {
        FXQDaApp* app;
        const ProgressInfo* info;
    } call{app, &info};
    Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            FXQDaPendingDialog* d = c->app->progressDialog();
            // Fetched and tested again on the GUI thread, because the dialog the worker saw may be
            // gone by the time this job gets its turn.
            if (!d) return 0;
            const ProgressInfo& i = *c->info;
            // Absent fields leave the dialog as it is: a record with only Done = 40 moves the
            // position and keeps total and title. Totals go in before positions, so a record with
            // both never sets a new position against the old total.
            if (i.Has(ProgressInfo::Total)) d->setTotal(i.total);
            if (i.Has(ProgressInfo::Done)) d->setProgress(i.done);
            if (i.Has(ProgressInfo::StepTotal)) d->setStepTotal(i.stepTotal);
            if (i.Has(ProgressInfo::StepDone)) d->setStepProgress(i.stepDone);
            if (i.Has(ProgressInfo::StepBytes))
                d->setStepBytes(i.stepBytes.done, i.stepBytes.total);
            // A command's description is the layer's own mark-up, whose
            // names read from the disks it protected already (protected
            // again, its tags showed as text).
            if (i.Has(ProgressInfo::Title)) d->setMessage(FromString(i.title));
            if (i.Has(ProgressInfo::Caption)) d->setStepText(FromString(i.caption));
            if (i.Has(ProgressInfo::Running)) {
                if (FXButton* b = d->cancelButton()) {
                    // show and hide are called only on a real change of state. The parent is asked
                    // for a new layout either way, since a hidden button gives up its space.
                    if (i.running && !b->shown())
                        b->show();
                    else if (!i.running && b->shown())
                        b->hide();
                    if (FXWindow* parent = b->getParent()) parent->recalc();
                }
            }
            if (i.Has(ProgressInfo::Elapsed)) d->setElapsed(int64_t(i.elapsed));
            return 0;
        },
        &call);
}

uint32_t FXQDaAppCommit::Ask(const Processor::DaTextRecord& message) {
    FXQDaApp* app = app_.load();
    // Unlike the disk questions, which fall back to a fixed cancel, this one leaves the answer to
    // the base class.
    if (!app) return DaProcessor::CommitImpl::Ask(message);
    struct Call {
        FXQDaApp* app;
        const Processor::DaTextRecord* message;
    } call{app, &message};
    return Execute(
        [](void* p) -> uint32_t {
            auto* c = static_cast<Call*>(p);
            return c->app->showDaMessage(*c->message);
        },
        &call);
}
