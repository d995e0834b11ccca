#include "processor/batch/batch_progress.h"

#include <time.h>

#include <algorithm>

#include "processor/batch/batch_text.h"

namespace Processor {

namespace {

// The progress commit of one top-level command: turns each record of the
// command into a record of the whole run. The run's total and phase are the
// batch's own (set at the start of the run): a command's own total or mode
// never reaches the run, and its done is in the batch's weight units (the
// stage's finished commands plus the running command's share, see
// CreateCommandProgress). A step count is passed only with a step total it
// fits in.
class StageProgress : public ProgressCommitImpl {
public:
    explicit StageProgress(BatchProgress* owner) : owner_(this, owner) {
        SetMessenger(owner->GetMessenger());
    }
    ~StageProgress() override { owner_.Reset(); }

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override {
        AutoRef<Interface> r = ProgressCommitImpl::QueryInterfaceExact(id, exact);
        if (r) return r;
        RefPtr<BatchProgress> owner = owner_.Get();
        return owner ? static_cast<Interface*>(owner.Get())->QueryInterfaceExact(id, exact) : r;
    }

    void OnProgress(const ProgressInfo& r) override {
        RefPtr<BatchProgress> owner = owner_.Get();
        if (!owner) ThrowNullReference();
        ProgressInfo o;
        if (r.Has(ProgressInfo::StepTotal)) {
            step_total_ = r.stepTotal;
            o.SetStepTotal(r.stepTotal);
        }
        if (r.Has(ProgressInfo::Done)) {
            last_done_ = r.done;
            o.SetDone(uint32_t(
                std::min<uint64_t>(uint64_t(last_done_) + owner->DoneWeight(), UINT32_MAX)));
        }
        if (r.Has(ProgressInfo::StepDone))
            o.SetStepDone(step_total_ ? std::min(r.stepDone, step_total_) : r.stepDone);
        if (r.Has(ProgressInfo::Title)) o.SetTitle(owner->StageTitle() + r.title);
        if (r.Has(ProgressInfo::Detail)) o.SetDetail(r.detail);
        if (r.Has(ProgressInfo::Caption)) o.SetCaption(r.caption);
        if (o.flags) owner->Report(o);
    }

private:
    MemberRef<BatchProgress> owner_;
    uint32_t last_done_ = 0;
    uint32_t step_total_ = 0;
};

// The progress commit one command of a stage reports into: the command's
// own figures become a position in the stage, base plus the command's
// weight times the part of the command done, which never goes back and
// never passes base + weight. The part comes from the command's done over
// its own total, or over its weight when it gave no total (commands that
// count in their weight, as the batch does); a step count without a step
// total of the command's own counts in its weight too. Step counts go on
// paired with their step total.
class CommandProgress : public ProgressCommitImpl {
public:
    CommandProgress(const AutoRef<ProgressCommit>& stage, uint32_t base, uint32_t weight)
        : stage_(this, stage), base_(base), weight_(weight) {
        SetMessenger(stage->GetMessenger());
    }
    ~CommandProgress() override { stage_.Reset(); }

    AutoRef<Interface> QueryInterfaceExact(uint32_t id, const MetaClass* exact) override {
        AutoRef<Interface> r = ProgressCommitImpl::QueryInterfaceExact(id, exact);
        if (r) return r;
        AutoRef<ProgressCommit> stage = stage_.Get();
        return stage ? static_cast<Interface*>(stage.Raw())->QueryInterfaceExact(id, exact) : r;
    }

    void OnProgress(const ProgressInfo& r) override {
        AutoRef<ProgressCommit> stage = stage_.Get();
        if (!stage) ThrowNullReference();
        ProgressInfo o;
        if (r.Has(ProgressInfo::Total)) own_total_ = r.total;
        if (r.Has(ProgressInfo::Done)) {
            const uint64_t of = own_total_ ? own_total_ : weight_;
            if (of) Advance(o, uint64_t(r.done), of);
        }
        if (r.Has(ProgressInfo::StepTotal)) own_step_total_ = r.stepTotal;
        if (r.Has(ProgressInfo::StepDone)) {
            if (own_step_total_) {
                o.SetStepTotal(own_step_total_).SetStepDone(std::min(r.stepDone, own_step_total_));
            } else if (weight_) {
                o.SetStepTotal(weight_).SetStepDone(std::min(r.stepDone, weight_));
                if (!r.Has(ProgressInfo::Done)) Advance(o, r.stepDone, weight_);
            }
        } else if (r.Has(ProgressInfo::StepTotal)) {
            o.SetStepTotal(r.stepTotal);
        }
        if (r.Has(ProgressInfo::Title)) o.SetTitle(r.title);
        if (r.Has(ProgressInfo::Detail)) o.SetDetail(r.detail);
        if (r.Has(ProgressInfo::Caption)) o.SetCaption(r.caption);
        if (o.flags) stage->Report(o);
    }

private:
    void Advance(ProgressInfo& o, uint64_t done, uint64_t of) {
        const uint64_t part = std::min(done, of) * weight_ / of;
        if (sent_any_ && part <= part_) return;
        sent_any_ = true;
        part_ = part;
        o.SetDone(uint32_t(std::min<uint64_t>(base_ + part, UINT32_MAX)));
    }

    MemberRef<ProgressCommit> stage_;
    const uint64_t base_;
    const uint32_t weight_;
    uint32_t own_total_ = 0;
    uint32_t own_step_total_ = 0;
    uint64_t part_ = 0;
    bool sent_any_ = false;
};

}  // namespace

BatchProgress::BatchProgress(const AutoRef<Batch>& batch, const AutoRef<ProgressHandler>& outer,
                             const AutoRef<Interface>& context)
    : batch_(this, batch), outer_(this, outer), context_(this, context) {
    AutoRef<Commit> commit = context.Query<Commit>();
    if (commit) {
        commit->AddHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(this)));
        registered_ = commit;
    }
}

BatchProgress::~BatchProgress() = default;

void BatchProgress::Unregister() {
    AutoRef<Commit> commit = registered_.Get();
    registered_.Reset();
    // Without this the commit would keep every old run alive, and a later
    // cancel would reach batches that have long finished.
    if (commit)
        commit->RemoveHandler(AutoRef<ProgressHandler>(static_cast<ProgressHandler*>(this)));
}

AutoRef<Interface> BatchProgress::QueryInterfaceExact(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = detail::QueryChain<RebootHandler>(this, id, exact);
    if (!r) r = detail::QueryList<BatchProgress, ProgressCommit>(this, id, exact);
    if (r) return r;
    AutoRef<Interface> context = context_.Get();
    if (context) return context->QueryInterfaceExact(id, exact);
    return EmptyRef();
}

MetaClass* BatchProgress::GetMetaClass() {
    return InterfaceMetaClass<ProgressCommit>::Instance();
}

void BatchProgress::Report(const ProgressInfo& info) {
    // The run's done is never above its total and never goes back, whatever
    // a command below reported.
    if (info.Has(ProgressInfo::Done) && started_) {
        ProgressInfo held(info);
        held.done = std::max(reported_done_, std::min(info.done, total_));
        reported_done_ = held.done;
        outer_->OnProgress(held);
        return;
    }
    outer_->OnProgress(info);
}

AutoRef<Messenger> BatchProgress::GetMessenger() {
    AutoRef<Batch> batch = batch_.Get();
    return batch ? batch->GetMessenger() : AutoRef<Messenger>();
}

uint32_t BatchProgress::Message(const DaTextRecord& message) {
    AutoRef<Messenger> m = GetMessenger();
    return m ? m->Show(message) : 0;
}

void BatchProgress::Cancel(bool) {
    if (cancel_requested_.exchange(true)) return;
    AutoRef<Batch> batch = batch_.Get();
    if (batch) batch->Cancel();
    AutoRef<ProgressHandler> outer = outer_.Get();
    if (outer) outer->Cancel(false);
}

void BatchProgress::RequestReboot() {
    reboot_requested_ = true;
    AutoRef<RebootHandler> handler = context_.Get().Query<RebootHandler>();
    if (handler) handler->RequestReboot();
}

void BatchProgress::Start() {
    AutoRef<Batch> batch = batch_.Get();
    stage_count_ = batch->GetStageCount();
    stage_index_ = 0;
    done_ = 0;
    total_ = batch->GetWeight();
    reported_done_ = 0;
    started_ = true;
    // The run's phase: the run's bar and the step's, the same all through.
    ProgressInfo info;
    info.SetTotal(total_).SetDone(0).SetStepDone(0).SetMode(2).SetRunning(true).SetStatus(
        ProgressInfo::kRunning);
    info.SetProcessId(GetProcessGuid()).SetPriority(batch->GetPriority());
    info.SetStartTime(int64_t(::time(nullptr)));
    info.flags |= ProgressInfo::AllFields;
    Report(info);
}

void BatchProgress::BeginStage(const AutoRef<BatchStage>& stage) {
    ++stage_index_;
    stage_weight_ = stage->GetWeight();
    stage_title_ = StageTitleText(stage_index_, stage_count_, stage->GetName());
    ProgressInfo info;
    info.SetTitle(stage_title_).SetStepDone(0).SetDone(done_);
    Report(info);
}

void BatchProgress::EndStage(const AutoRef<BatchStage>&) {
    EndCommand(stage_weight_);
}

void BatchProgress::EndCommand(uint32_t weight) {
    done_ = uint32_t(std::min<uint64_t>(uint64_t(done_) + weight, UINT32_MAX));
    ProgressInfo info;
    info.SetDone(done_);
    info.flags |= ProgressInfo::AllFields;
    Report(info);
}

void BatchProgress::Finish(uint32_t result) {
    AutoRef<Batch> batch = batch_.Get();
    ProgressInfo info;
    info.flags |= ProgressInfo::AllFields;
    info.SetRunning(false);
    if (result == BatchResult::Success) {
        info.SetStatus(ProgressInfo::kSucceeded);
        info.SetDone(total_);
    } else if (batch && batch->IsCancelled()) {
        info.SetStatus(ProgressInfo::kCancelled);
    } else if (result == BatchResult::AfterReboot) {
        // The work goes on after the reboot. A failure stays a failure even
        // when a reboot was asked for: "running" would hide it.
        info.SetStatus(ProgressInfo::kRunning);
    } else {
        info.SetStatus(ProgressInfo::kFailed);
    }
    Report(info);
}

AutoRef<ProgressCommit> BatchProgress::CreateStageProgress() {
    return AutoRef<ProgressCommit>(static_cast<ProgressCommit*>(new StageProgress(this)));
}

AutoRef<ProgressCommit> CreateCommandProgress(const AutoRef<ProgressCommit>& stage, uint32_t base,
                                              uint32_t weight) {
    return AutoRef<ProgressCommit>(
        static_cast<ProgressCommit*>(new CommandProgress(stage, base, weight)));
}

}  // namespace Processor
