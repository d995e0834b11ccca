// The progress of one batch run: counts the run in weight units, announces
// stages and the start and end of the run to the outer handler, passes
// cancel requests down to the batch and reboot requests up to its context.
// Used by the batch's Run only.
#pragma once

#include "processor/batch/batch.h"
#include "processor/gc/member_ref.h"
#include "processor/progress.h"

namespace Processor {

class BatchProgress : public virtual ProgressCommit, public virtual RebootHandler {
public:
    // Registers with the context's Commit, when it offers one, so that the
    // commit's cancel reaches the batch; Finish and the destructor undo it.
    BatchProgress(const AutoRef<Batch>& batch, const AutoRef<ProgressHandler>& outer,
                  const AutoRef<Interface>& context);
    ~BatchProgress() override;

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override;
    MetaClass* GetMetaClass() override;

    void OnProgress(const ProgressInfo&) override {}
    void Cancel(bool flag) override;
    bool GetChanges(ProgressInfo&) override { return false; }
    void Report(const ProgressInfo& info) override;
    uint32_t GetVersion() override { return 0; }
    AutoRef<Messenger> GetMessenger() override;
    void SetMessenger(const AutoRef<Messenger>&) override {}
    uint32_t Message(const DaTextRecord& message) override;
    void RequestReboot() override;

    void Start();
    void Finish(uint32_t result);
    void BeginStage(const AutoRef<BatchStage>& stage);
    void EndStage(const AutoRef<BatchStage>& stage);
    // A command of the batch's own list that is not a stage has ended: its
    // weight moves into the run's done.
    void EndCommand(uint32_t weight);
    // Ends the registration with the context's commit (also after a run
    // that ended by exception).
    void Unregister();

    // The progress commit one top-level command reports into.
    AutoRef<ProgressCommit> CreateStageProgress();

    uint32_t DoneWeight() const { return done_; }
    const String& StageTitle() const { return stage_title_; }

private:
    MemberRef<Batch> batch_{this};
    MemberRef<ProgressHandler> outer_{this};
    MemberRef<Interface> context_{this};
    MemberRef<Commit> registered_{this};
    uint32_t stage_count_ = 0;
    uint32_t stage_index_ = 0;
    uint32_t stage_weight_ = 0;
    uint32_t done_ = 0;
    uint32_t total_ = 0;
    String stage_title_;
    std::atomic<bool> cancel_requested_{false};
    bool reboot_requested_ = false;
    // The last done sent on, and whether Start has set the total.
    uint32_t reported_done_ = 0;
    bool started_ = false;
};

// The progress commit one command reports into, inside a stage whose
// commit is stage: the command's own done (over its own total, or in its
// weight) becomes the stage's base + that part of weight, never going back
// and never past base + weight; the command's total and mode stay its own.
AutoRef<ProgressCommit> CreateCommandProgress(const AutoRef<ProgressCommit>& stage, uint32_t base,
                                              uint32_t weight);

}  // namespace Processor
