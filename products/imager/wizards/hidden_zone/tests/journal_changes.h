// What the disk-administration journal holds of a plan, for the cases that
// check that a refusal or a step back leaves nothing planned.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"

namespace ZoneJournal {

// Journal commands that stand (before the cursor) and change a partition.
inline uint32_t PlannedChanges() {
    uint32_t n = 0;
    for (DaProcessor::JournalNode* j = DaProcessor::Journal::Head();
         j && j != DaProcessor::Journal::Cursor(); j = j->next)
        if (j->id == DaParam::kCreate || j->id == DaParam::kContext || j->id == DaParam::kDelete ||
            j->id == DaParam::kBegin || j->id == DaParam::kSize || j->id == DaParam::kFs)
            ++n;
    return n;
}

}  // namespace ZoneJournal
