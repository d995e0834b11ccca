#include "products/imager/wizards/clone/clone_commit.h"

#include "processor/backup/archive_prompts.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/messenger.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "resizer/backup/errors_image.h"

namespace P = DaParam;
using DaProcessor::JournalNode;

namespace {

constexpr uint32_t kCompletedWithErrors = 1388;

bool IsOldDiskMark(const JournalNode* n) {
    return n->id == P::kOpMark &&
           (n->value == MoverMark::kNewLayout || n->value == MoverMark::kWipeOldDisk);
}

// The first mark of an old disk's step, and how many marks from it to
// the end.
const JournalNode* FirstOldDiskMark(uint32_t* marksFromIt) {
    const JournalNode* found = nullptr;
    uint32_t marks = 0;
    for (const JournalNode* n = DaProcessor::Journal::Head(); n; n = n->next) {
        if (!found && IsOldDiskMark(n)) found = n;
        if (found && n->id == P::kOpMark) ++marks;
    }
    *marksFromIt = marks;
    return found;
}

// Through the callback, which shows its boxes over the main window.
void Tell(FXQMoverCallback* callback, uint32_t kind, const Processor::String& text) {
    Processor::DaTextRecord record;
    record.text = text;
    record.flags = kind;
    callback->showMessage(record);
}

}  // namespace

bool JournalChangesOldDisk() {
    uint32_t marks = 0;
    return FirstOldDiskMark(&marks) != nullptr;
}

CloneCommitOutcome RunCloneCommit(FXQDaApp* app, FXQMoverCallback* callback, da_value source,
                                  da_value target, const std::function<bool()>& planOldDisk) {
    CloneCommitOutcome out;
    uint32_t marks = 0;
    if (const JournalNode* split = FirstOldDiskMark(&marks)) {
        da_move_journal_cursor(false, false, marks - 1);
        if (DaProcessor::Journal::Cursor() != split) {
            // Never run a journal whose old-disk steps could not be cut.
            out.result = kCompletedWithErrors;
            return out;
        }
        DaProcessor::Journal::DropRedoTail();
    }
    // The callback stands in front of the application's commit for each
    // run, so that it answers the sector questions and counts what passed.
    callback->setActive(true, uint32_t(source), uint32_t(target));
    out.result = app->runCommit(callback);
    // Good only as far as the callback could tell: a run it did not hear
    // is never taken for good copies.
    const bool watched = callback->commandsHeard() != 0;
    out.sectorsPassed = callback->ignoredSectors() != 0;
    const bool copiesGood = out.result == 0 && watched && !out.sectorsPassed;
    if (planOldDisk && copiesGood) {
        if (planOldDisk()) {
            out.result = app->runCommit(callback);
            out.oldDiskChanged = true;
        } else {
            // Half a plan of the old disk is never carried out.
            dropPlanFrom(MoverMark::kPlanStart);
            out.oldDiskSpared = true;
            out.oldDiskPlanRefused = true;
        }
    } else if (planOldDisk) {
        out.oldDiskSpared = true;
    }
    callback->setActive(false, 0, 0);
    if (out.result != 0 && out.result != resizer::Err::Cancelled) {
        Tell(callback, 1,
             Tessarin::PromptText(kCompletedWithErrors, u"Operation has completed with errors."));
    }
    if (out.oldDiskPlanRefused) {
        Tell(callback, 2,
             Processor::String(u"Every partition was copied, but the new layout of your old hard "
                               u"disk could not be made as planned, so your old hard disk was "
                               u"left untouched: it still holds all of your data."));
    } else if (out.oldDiskSpared && out.result == 0 && !watched) {
        Tell(callback, 2,
             Processor::String(u"The copy could not be confirmed complete, so your old hard disk "
                               u"was left untouched: it still holds all of your data."));
    } else if (out.oldDiskSpared && out.result == 0) {
        Tell(callback, 2,
             Processor::String(u"Some sectors could not be copied and were skipped, so the copy on "
                               u"the new hard disk is not complete. Your old hard disk was left "
                               u"untouched: it still holds all of your data."));
    } else if (out.oldDiskSpared) {
        Tell(callback, 2,
             Processor::String(u"The copy did not end well. Your old hard disk was left "
                               u"untouched: it still holds all of your data."));
    } else if (out.result == 0 && out.sectorsPassed) {
        Tell(callback, 2,
             Processor::String(u"Some sectors could not be copied and were skipped, so the copy on "
                               u"the new hard disk is not complete. Your old hard disk was only "
                               u"read: it still holds all of your data."));
    }
    return out;
}
