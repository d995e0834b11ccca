// The two companions of an operation's run: the callback that is active
// while the operation reads its batch text into the journal (it answers the
// partition-busy question for the operation and leaves every other question
// to the defaults), and the relay that rescales the commit's progress to the
// operation's range for the batch that runs it.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_operation_iface.h"
#include "processor/gc/member_ref.h"
#include "processor/progress.h"

namespace DaProcessor {

class OperationCallback : public CallbackDelegator {
public:
    // The operation is held counted: it lives at least as long as this.
    explicit OperationCallback(const Processor::AutoRef<Operation>& operation);
    ~OperationCallback() override;

    // "Ignore all partitions" for an operation that ignores busy ones,
    // without asking anyone; otherwise the delegator's answer.
    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;

private:
    Processor::AutoRef<Operation> operation_;
};

class OperationProgress : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    // target may be null; positions are scaled into [0, scale].
    OperationProgress(const Processor::AutoRef<Processor::ProgressHandler>& target, uint32_t scale);
    ~OperationProgress() override;

    void OnProgress(const Processor::ProgressInfo& info) override;

private:
    Processor::MemberRef<Processor::ProgressHandler> target_{this};
    uint32_t seen_step_total_ = 0;
    uint32_t scale_;
    uint32_t total_ = 0;
    uint32_t position_ = 0;
};

}  // namespace DaProcessor
