#include "processor/backup/backup_progress.h"

#include <algorithm>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/progress.h"

namespace Tessarin {

namespace P = DaParam;

namespace {

// The hooks are plain functions: the run being watched, and the hooks it
// found. Those stay known after the run: a callback layer that saved our
// hook while the run was watched puts it back later, and every report must
// still reach the hooks behind it.
BackupRunProgress* g_watched = nullptr;
DaHooks::ProgressHook g_progress_behind = nullptr;
DaHooks::EventHook g_event_behind = nullptr;

}  // namespace

BackupRunProgress::BackupRunProgress(const Processor::AutoRef<DaProcessor::Commit>& commit,
                                     uint32_t steps)
    : BackupRunProgress(commit, std::vector<uint64_t>(std::max<uint32_t>(steps, 1), 1)) {}

BackupRunProgress::BackupRunProgress(const Processor::AutoRef<DaProcessor::Commit>& commit,
                                     const std::vector<uint64_t>& weights)
    : commit_(commit),
      progress_hook_(DaHooks::GetProgress()),
      event_hook_(DaHooks::GetEvent()),
      total_(
          uint32_t(std::max<size_t>(std::min<size_t>(weights.size(), UINT32_MAX / kStepShare), 1)) *
          kStepShare) {
    const size_t steps = total_ / kStepShare;
    long double sum = 0;
    for (size_t i = 0; i < steps; ++i)
        sum += i < weights.size() ? std::max<uint64_t>(weights[i], 1) : 1;
    long double before = 0;
    for (size_t i = 0; i < steps; ++i) {
        starts_.push_back(uint32_t(before / sum * total_));
        before += i < weights.size() ? std::max<uint64_t>(weights[i], 1) : 1;
    }
    starts_.push_back(total_);
    g_watched = this;
    if (progress_hook_ != &BackupRunProgress::OnProgress) g_progress_behind = progress_hook_;
    if (event_hook_ != &BackupRunProgress::OnEvent) g_event_behind = event_hook_;
    DaHooks::SetProgress(&BackupRunProgress::OnProgress);
    DaHooks::SetEvent(&BackupRunProgress::OnEvent);
    Send(0);
}

BackupRunProgress::~BackupRunProgress() {
    // Only our own hooks are given back: one installed over them since
    // stays.
    if (DaHooks::GetProgress() == &BackupRunProgress::OnProgress)
        DaHooks::SetProgress(progress_hook_);
    if (DaHooks::GetEvent() == &BackupRunProgress::OnEvent) DaHooks::SetEvent(event_hook_);
    g_watched = nullptr;
}

void BackupRunProgress::Finished() {
    Send(total_);
}

std::vector<uint64_t> BackupRunProgress::ListedWeights() {
    da_set_param(P::kBackupOpMode, 1);
    da_set_param(P::kOpNext, 0);
    std::vector<uint64_t> weights;
    const da_value length = da_get_param(P::kOpLen);
    for (da_value i = 0; i < length && da_get_param(P::kOpNext) != 0; ++i) {
        const da_value code = da_get_param(P::kOpCode);
        if (code == P::kBackupDisk || code == P::kBackupPart) {
            // A disk's entry carries the sectors of its own areas; a
            // partition's carries its size only for some marks, else the
            // partition as listed gives it.
            uint64_t sectors = uint64_t(da_get_param(P::kParameter));
            if (code == P::kBackupPart && sectors == 0) {
                da_set_param(P::kOpPart, 0);
                sectors = uint64_t(da_get_param(P::kSize));
            }
            da_get_param(P::kError);
            weights.push_back(sectors);
        }
        da_set_param(P::kOpNext, 1);
    }
    da_set_param(P::kBackupOpMode, 0);
    return weights;
}

uint32_t BackupRunProgress::ListedSteps() {
    // The layer's listing of the registered backup: one entry per disk's
    // own areas and per partition (and one for closing, which writes
    // nothing of its own).
    da_set_param(P::kBackupOpMode, 1);
    da_set_param(P::kOpNext, 0);
    uint32_t steps = 0;
    const da_value length = da_get_param(P::kOpLen);
    for (da_value i = 0; i < length && da_get_param(P::kOpNext) != 0; ++i) {
        const da_value code = da_get_param(P::kOpCode);
        if (code == P::kBackupDisk || code == P::kBackupPart) ++steps;
        da_set_param(P::kOpNext, 1);
    }
    da_set_param(P::kBackupOpMode, 0);
    return steps;
}

void BackupRunProgress::OnProgress(void* object, uint8_t flag, uint32_t current, uint32_t total) {
    if (g_progress_behind) g_progress_behind(object, flag, current, total);
    if (BackupRunProgress* w = g_watched) w->Step(current, total);
}

uint64_t BackupRunProgress::OnEvent(uint32_t event) {
    const uint64_t answer = g_event_behind ? g_event_behind(event) : 0;
    BackupRunProgress* w = g_watched;
    if (!w) return answer;
    if (event == P::kBackupDisk || event == P::kBackupPart) {
        // The step before is over, whatever it reported last.
        if (w->step_ > 0) w->Send(w->StepStart(w->step_));
        ++w->step_;
    }
    return answer;
}

void BackupRunProgress::Step(uint32_t current, uint32_t total) {
    if (step_ == 0 || total == 0) return;
    const uint32_t from = StepStart(step_ - 1), to = StepStart(step_);
    const uint64_t part = uint64_t(std::min(current, total)) * (to - from) / total;
    const uint64_t position = uint64_t(from) + part;
    // The last share is reached by Finished only: the archive is not
    // written before the run has closed it.
    Send(uint32_t(std::min<uint64_t>(position, total_ - 1)));
}

uint32_t BackupRunProgress::StepStart(uint32_t step) const {
    // Steps past those listed begin at the total.
    return starts_[std::min<size_t>(step, starts_.size() - 1)];
}

void BackupRunProgress::Send(uint32_t position) {
    if (any_sent_ && position <= sent_) return;
    any_sent_ = true;
    sent_ = position;
    if (!commit_) return;
    Processor::ProgressInfo info;
    info.SetTotal(total_).SetDone(position).SetMode(2);
    commit_->Report(info);
}

}  // namespace Tessarin
