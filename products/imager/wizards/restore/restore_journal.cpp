#include "products/imager/wizards/restore/restore_journal.h"

#include <cstdint>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/restore/restore_texts.h"

namespace RestoreJournal {

const char16_t* OperationTitle() {
    return RestoreTexts::Stored(RestoreTexts::Restoring);
}

bool Record(const std::function<void()>& settings) {
    da_set_param(DaParam::kTmp, 0);
    da_set_param(DaParam::kOpMark, uintptr_t(OperationTitle()));
    settings();
    da_set_param(DaParam::kTmp, 1);
    // Every command the operation journaled, back to its mark.
    for (const DaProcessor::JournalNode* n = DaProcessor::Journal::Tail(); n; n = n->prev) {
        if (n->planned_error != 0) return false;
        if (n->id == DaParam::kOpMark) break;
    }
    return true;
}

bool TrialFlush() {
    // A temporary flush skips the checks of a journaled one: the trial is
    // journaled, then taken out again.
    const bool made = Record([] { da_set_param(DaParam::kFlush, 0); });
    RollBack();
    return made;
}

void UndoLast() {
    da_move_journal_cursor(false, false, 0);
}

void RollBack() {
    UndoLast();
    da_set_param(DaParam::kDiscardRedo, 1);
}

}  // namespace RestoreJournal
