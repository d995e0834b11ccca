// The base of every disk-administration operation. The plan is kept as
// native batch text and as a readable description; running the operation
// replays the text into the journal (Prepare), commits the journal through
// a commit object with progress scaled to the operation's range (Perform),
// and detaches the commit again (Complete).
//
// A failed step never reports success: a commit that stopped on an error
// makes Perform answer 1, a cancellation 2, and a Prepare that fails leaves
// nothing active behind (the runner does not call Complete after it).
#pragma once

#include <atomic>
#include <cstdint>

#include "processor/diskadm/da_commit.h"
#include "processor/diskadm/da_native_batch.h"
#include "processor/diskadm/da_operation_iface.h"
#include "processor/gc/member_ref.h"

namespace DaProcessor {

class OperationImpl : public DaNativeBatchImpl,
                      public virtual Operation,
                      public virtual Processor::BatchDummyInterface {
    PROCESSOR_IMPLEMENTS(Operation, DaNativeBatch, Processor::BatchDummyInterface)
public:
    OperationImpl();
    ~OperationImpl() override;

    // Processor::Operation.
    bool Prepare(const Processor::AutoRef<Processor::Progress>& progress) override;
    uint32_t Perform(const Processor::AutoRef<Processor::Progress>& progress) override;
    void Complete() override;
    void Cancel() override;
    bool IsCancelled() override;
    int32_t Describe(Processor::String& text) override;

    // DaProcessor::Operation.
    bool Initialize() override;
    uint32_t InitFlags() override;
    bool Record() override;
    bool Replay() override;
    bool AfterCommit(const Processor::AutoRef<Commit>& commit) override;
    void RaiseCancelFlag() override;

    // Reads the held text with an operation callback active.
    bool RunBatch(const Processor::AutoRef<Commit>& commit) override;

    virtual bool HasDescription() { return !description_.isEmpty(); }
    // The commit's own run (0 done, 2 failed).
    virtual uint32_t CommitVia(const Processor::AutoRef<Commit>& commit);
    virtual bool DetailedDescription() { return false; }
    // Undoes the newest operation opened with the label and every one after
    // it (label: an operation mark's value).
    virtual void RollbackTo(uint32_t label);

    // The commit of the current run (null before Prepare).
    Processor::AutoRef<Commit> CurrentCommit() { return commit_.Get(); }

protected:
    Processor::String description_;

private:
    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> watch_cancel_{false};
    Processor::MemberRef<Commit> commit_{this};
    Processor::MemberRef<Processor::ProgressHandler> progress_{this};
};

}  // namespace DaProcessor
