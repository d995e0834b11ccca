#include "processor/diskadm/da_boot_restore.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {
BootRestoreMaker g_maker = nullptr;
}  // namespace

BootRestoreMaker SetBootRestoreMaker(BootRestoreMaker maker) {
    BootRestoreMaker old = g_maker;
    g_maker = maker;
    return old;
}

void da_api_boot_restore_impl::BeforeCommit() {
    da_set_param(P::kPush, P::kTmp);
    da_set_param(P::kTmp, 1);
    da_set_param(P::kPush, P::kComputer);
    da_set_param(P::kPush, P::kCurDisk);
    // The holder objects are rebuilt by the undo and the redo: the holder
    // is kept as the sector it starts at.
    da_set_param(P::kPush, P::kBegin);
    da_set_param(P::kPush, P::kSortNumbers);
    da_set_param(P::kPush, P::kSortLetters);

    // A replay starts from an empty stack: what was pushed here is kept
    // aside across the undo and the redo.
    const std::vector<StackEntry> saved = State().stack;
    da_set_param(P::kDiscardRedo, 0);
    da_move_journal_cursor(false, true, 0);
    da_set_param(P::kTmp, 1);
    if (strategy_) strategy_->BeforeRestore();
    da_move_journal_cursor(true, true, 0);
    da_set_param(P::kTmp, 1);
    State().stack = saved;

    da_set_param(P::kPop, P::kSortLetters);
    da_set_param(P::kPop, P::kSortNumbers);
    da_set_param(P::kPop, P::kFindInterior);
    da_set_param(P::kPop, P::kCurDisk);
    da_set_param(P::kPop, P::kComputer);
    da_set_param(P::kPop, P::kTmp);
}

void da_api_boot_restore_impl::AfterCommit() {
    if (strategy_) strategy_->AfterRestore();
}

CommitResult da_api_boot_restore_run() {
    da_api_boot_restore_impl notify(g_maker ? g_maker() : nullptr);
    return da_commit_journal(&notify);
}

}  // namespace DaProcessor
