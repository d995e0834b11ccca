#include "fox_supp/fxq_progress_commit.h"

#include "fox_supp/fxq_app.h"
#include "graphics/event_queue.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"

namespace {

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

FXWindow* OwnerFor(FXQorvaneApp* app) {
    FXWindow* owner = app->getActiveWindow(true);
    return owner ? owner : app->getRootWindow();
}

}  // namespace

FXQProgressCommitDialog::FXQProgressCommitDialog(
    FXQorvaneApp* app, const Processor::AutoRef<Processor::Commit>& commit)
    : FXQPendingDialog(OwnerFor(app), Text(3871, u"Operation Progress"),
                       OwnerFor(app) == app->getRootWindow() ? 0xb60000 : 0x320000, 0, 0, 0, 0, 10,
                       10, 10, 10, 4, 4),
      commit_(commit) {
    setBannerColor(app->getBannerColor());
}

FXQProgressCommitDialog::~FXQProgressCommitDialog() {
    commit_ = Processor::AutoRef<Processor::Commit>();
}

void FXQProgressCommitDialog::requestCancel() {
    if (commit_) commit_->RequestCancel();
}

FXQProgressCommit::FXQProgressCommit(FXQorvaneApp* app,
                                     const Processor::AutoRef<Processor::Commit>& commit)
    : app_(app), commit_(commit) {}

FXQProgressCommit::~FXQProgressCommit() {
    if (dialog_) hide();
    commit_ = Processor::AutoRef<Processor::Commit>();
}

void FXQProgressCommit::OnProgress(const Processor::ProgressInfo& info) {
    using F = Processor::ProgressInfo;
    GrEventQueue::lockGui();
    try {
        if (FXQPendingDialog* d = dialog_) {
            if (info.Has(F::Total)) d->setTotal(info.total);
            if (info.Has(F::Done)) d->setProgress(info.done);
            if (info.Has(F::StepTotal)) d->setStepTotal(info.stepTotal);
            if (info.Has(F::StepDone)) d->setStepProgress(info.stepDone);
            if (info.Has(F::StepBytes)) d->setStepBytes(info.stepBytes.done, info.stepBytes.total);
            // The layer's description of a command is its own mark-up,
            // whose names read from the disks it protected already.
            if (info.Has(F::Title))
                d->setMessage(FXString(static_cast<const icu::UnicodeString&>(info.title)));
            if (info.Has(F::Caption))
                d->setStepText(FXString(static_cast<const icu::UnicodeString&>(info.caption)));
            if (info.Has(F::Running)) d->enableCancel(info.running);
            if (info.Has(F::Mode)) state_ = info.mode;
            if (info.Has(F::Elapsed)) d->setElapsed(int64_t(info.elapsed));
        }
    } catch (...) {
        GrEventQueue::unlockGuiAndWake(true);
        throw;
    }
    GrEventQueue::unlockGuiAndWake(true);
}

void FXQProgressCommit::show() {
    FXQCall(app_, &FXQorvaneApp::callLocked, this, &FXQProgressCommit::doShow);
}

void FXQProgressCommit::hide() {
    FXQCall(app_, &FXQorvaneApp::callLocked, this, &FXQProgressCommit::doHide);
}

void FXQProgressCommit::doShow() {
    if (!dialog_) {
        dialog_ = new FXQProgressCommitDialog(app_, commit_);
        modal_ = false;
    }
    dialog_->create();
    dialog_->show(PLACEMENT_OWNER);
    if (!modal_) {
        app_->beginModal(dialog_);
        modal_ = true;
    }
}

void FXQProgressCommit::doHide() {
    if (!dialog_) return;
    if (modal_) app_->endModalLoop(dialog_, true, false);
    modal_ = false;
    dialog_->destroy();
    delete dialog_;
    dialog_ = nullptr;
}
