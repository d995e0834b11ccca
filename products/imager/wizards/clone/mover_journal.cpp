#include "products/imager/wizards/clone/mover_journal.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"

namespace P = DaParam;

void markJournal(uint32_t value) {
    const da_value tmp = da_get_param(P::kTmp);
    da_set_param(P::kTmp, 0);
    da_set_param(P::kOpMark, value);
    da_set_param(P::kTmp, tmp);
}

void rollbackTo(uint32_t mark) {
    // Kept by value, not on the layer's stack: the replays rebuild it.
    const da_value tmp = da_get_param(P::kTmp);
    da_set_param(P::kTmp, 0);
    // Each step moves the cursor onto the previous mark, undoing the
    // operation it opened; the walk ends on the mark asked for or when a
    // step can go back no further.
    while (!da_journal_nothing_to_do(false)) {
        const DaProcessor::JournalNode* before = DaProcessor::Journal::Cursor();
        da_move_journal_cursor(false, false, 0);
        const DaProcessor::JournalNode* at = DaProcessor::Journal::Cursor();
        if (at == before) break;
        if (at && at->id == P::kOpMark && at->value == mark) break;
    }
    // A context left open is closed without a journal entry: the journal
    // stays as it was before the mark.
    da_set_param(P::kTmp, 1);
    da_set_param(P::kFlush, 0);
    da_set_param(P::kTmp, tmp);
}

void dropPlanFrom(uint32_t mark) {
    if (da_get_param(P::kComputer) == 0) return;
    rollbackTo(mark);
    DaProcessor::Journal::DropRedoTail();
}
