#include "processor/batch/batch_progress.h"

#include <time.h>

#include "processor/batch/batch_text.h"

namespace Processor {

namespace {

// The progress commit of one top-level command: turns each record of the
// command into a record of the whole run.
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
        if (r.Has(ProgressInfo::Mode)) {
            o.SetMode(r.mode);
            mode_ = r.mode;
        }
        if (r.Has(ProgressInfo::StepTotal) && o.mode != 1) o.SetStepTotal(r.stepTotal);
        if (r.Has(ProgressInfo::Done)) {
            last_done_ = r.done;
            if (mode_ == 2) o.SetDone(last_done_ + owner->DoneWeight());
        }
        if (r.Has(ProgressInfo::Total)) o.SetTotal(r.total);
        if (r.Has(ProgressInfo::StepDone)) {
            o.SetStepDone(r.stepDone);
            if (!r.Has(ProgressInfo::Done) && mode_ == 2)
                o.SetDone(last_done_ + owner->DoneWeight() + r.stepDone);
        }
        if (r.Has(ProgressInfo::Title)) o.SetTitle(owner->StageTitle() + r.title);
        if (r.Has(ProgressInfo::Detail)) o.SetDetail(r.detail);
        if (r.Has(ProgressInfo::Caption)) o.SetCaption(r.caption);
        if (o.flags) owner->Report(o);
    }

private:
    MemberRef<BatchProgress> owner_;
    uint32_t last_done_ = 0;
    int32_t mode_ = 2;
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
    ProgressInfo info;
    info.SetTotal(total_).SetDone(0).SetStepDone(0).SetRunning(true).SetStatus(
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
    done_ += stage_weight_;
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

}  // namespace Processor
