// The GUI end of a running operation's progress: a progress handler that
// turns every record the operation reports, on whatever thread, into calls
// on a pending dialog titled "Operation Progress", whose Cancel (once the
// person confirms it) asks the commit object to cancel.
//
// A record is tested against the dialog and applied to it inside one hold
// of the GUI lock, so a hide on another thread can never delete the dialog
// between the test and the use. show and hide run their bodies on the
// calling thread under the GUI lock; a second show while the dialog exists
// neither makes a second dialog nor enters the modal state again.
#pragma once

#include "fox_supp/fxq_pending_dialog.h"
#include "processor/progress.h"

class FXQorvaneApp;

class FXQProgressCommitDialog : public FXQPendingDialog {
public:
    FXQProgressCommitDialog(FXQorvaneApp* app, const Processor::AutoRef<Processor::Commit>& commit);
    ~FXQProgressCommitDialog() override;
    // Asks the commit to cancel; the dialog's own mark stays clear.
    void requestCancel() override;

private:
    Processor::AutoRef<Processor::Commit> commit_;
};

class FXQProgressCommit : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    FXQProgressCommit(FXQorvaneApp* app, const Processor::AutoRef<Processor::Commit>& commit);
    ~FXQProgressCommit() override;

    void OnProgress(const Processor::ProgressInfo& info) override;
    // Any thread.
    virtual void show();
    virtual void hide();

    FXQProgressCommitDialog* dialog() const { return dialog_; }
    // The state the last record gave (1, 2 or other); nothing on screen.
    int32_t state() const { return state_; }

protected:
    virtual void doShow();
    virtual void doHide();

private:
    FXQorvaneApp* app_;
    FXQProgressCommitDialog* dialog_ = nullptr;
    Processor::AutoRef<Processor::Commit> commit_;
    bool modal_ = false;
    int32_t state_ = 0;
};
