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
    : commit_(commit),
      progress_hook_(DaHooks::GetProgress()),
      event_hook_(DaHooks::GetEvent()),
      total_(std::max<uint32_t>(steps, 1) * kStepShare) {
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
        if (w->step_ > 0) w->Send(std::min(w->total_, w->step_ * kStepShare));
        ++w->step_;
    }
    return answer;
}

void BackupRunProgress::Step(uint32_t current, uint32_t total) {
    if (step_ == 0 || total == 0) return;
    const uint64_t part = uint64_t(std::min(current, total)) * kStepShare / total;
    const uint64_t position = uint64_t(step_ - 1) * kStepShare + part;
    // The last share is reached by Finished only: the archive is not
    // written before the run has closed it.
    Send(uint32_t(std::min<uint64_t>(position, total_ - 1)));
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
