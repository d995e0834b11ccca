/*
 * Decides busy-partition questions from the operation's own setting, and turns each progress
 * report into a second one holding only what may be passed on. Totals are remembered between
 * reports, because a total and its position need not arrive together.
 */
#include "processor/diskadm/da_operation_progress.h"

namespace DaProcessor {

using Processor::AutoRef;
using Processor::ProgressInfo;

OperationCallback::OperationCallback(const AutoRef<Operation>& operation) : operation_(operation) {}

OperationCallback::~OperationCallback() {
    operation_.Reset();
}

int32_t OperationCallback::PartitionBusy(uintptr_t context, uint32_t reason,
                                         const Processor::String& description) {
    if (operation_ && operation_->IgnoresBusyPartitions()) return Answer::kIgnoreAllPartitions;
    return CallbackDelegator::PartitionBusy(context, reason, description);
}

OperationProgress::OperationProgress(const AutoRef<Processor::ProgressHandler>& target,
                                     uint32_t scale)
    : target_(this, target), scale_(scale) {}

OperationProgress::~OperationProgress() {
    target_.Reset();
}

void OperationProgress::OnProgress(const ProgressInfo& in) {
    ProgressInfo out;
    if (in.Has(ProgressInfo::StepTotal)) {
        seen_step_total_ = in.stepTotal;
        out.SetStepTotal(in.stepTotal);
    }
    // Taken before the position, so a report carrying both is scaled by its new total. The total
    // itself is not forwarded.
    if (in.Has(ProgressInfo::Total)) total_ = in.total;
    if (in.Has(ProgressInfo::Done)) {
        position_ = in.done;
        // A position means nothing before its total is known.
        if (total_ != 0) {
            // A position past its total is held at the end of the range
            // rather than converted out of range.
            const double scaled = double(position_) * double(scale_) / double(total_);
            // With scale 30, position 50 of 200 gives 7.5 and is sent as 7.
            out.SetDone(scaled >= double(scale_) ? scale_ : uint32_t(scaled));
        }
    }
    // A zero passes even before a step total was seen; other step positions are dropped until a
    // nonzero one came.
    if (in.Has(ProgressInfo::StepDone) && (in.stepDone == 0 || seen_step_total_ != 0))
        out.SetStepDone(in.stepDone);
    if (in.Has(ProgressInfo::Title)) out.SetTitle(in.title);
    if (in.Has(ProgressInfo::Mode)) out.SetMode(in.mode);
    if (in.Has(ProgressInfo::Caption)) out.SetCaption(in.caption);
    // A report with just a total sets nothing in out and ends here.
    if (out.flags == 0) return;
    if (AutoRef<Processor::ProgressHandler> target = target_.Get()) target->OnProgress(out);
}

}  // namespace DaProcessor
