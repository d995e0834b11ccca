// FXQDaCallback: the callback through which a disk operation running on a
// worker talks to the GUI. Every call the layer's hooks make reaches it
// through its serializer, which runs the call while the calling thread
// holds the global GUI lock (callLocked), so the GUI objects it touches are
// never used by two threads at once. What it does not handle goes on to its
// handler; the commit operations go to the application's commit object.
// Derived callbacks override single operations to answer a question
// themselves and then call the forwarding one.
//
// Rules:
// - Constructing it registers nothing: it hears the layer only while it is
//   attached (Activate / Deactivate).
// - The GUI lock is recursive: a call under it may serialize again.
// - RunUserOperation and ReleaseUserOperation reach it on the worker
//   without the lock (the layer's dispatch calls them directly): they must
//   not touch GUI objects.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_commit_delegator.h"
#include "processor/listen_pool.h"
#include "processor/messenger.h"

class FXQDaApp;

class FXQDaCallback : public DaProcessor::CommitDelegator, public virtual Processor::Serializer {
public:
    // References to the class name it by its callback face.
    static constexpr uint32_t kInterfaceId = Processor::IID::DaCallback;
    explicit FXQDaCallback(FXQDaApp* app);
    ~FXQDaCallback() override;

    // The serializer comes first: the application's commit (the target)
    // offers one of its own, which would carry calls to the GUI thread.
    Processor::AutoRef<Processor::Interface> QueryInterfaceExact(
        uint32_t id, const Processor::MetaClass* exact) override;

    // Runs fn(arg) under the GUI lock and gives its result.
    uint32_t Execute(Function fn, void* arg) override;
    // Nothing is queued.
    bool Post(Function, void*) override { return false; }

    // Shows the record with the main window (unless the box opens over it)
    // and the progress window out of the way; the answer bit of the pressed
    // button.
    virtual uint32_t showMessage(const Processor::DaTextRecord& record);

    FXQDaApp* app() const { return app_; }

private:
    FXQDaApp* app_;
};
