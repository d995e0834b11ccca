/*
 * Tries and records the changes to a partition copy that is still only planned, through parameters
 * written to the layer's open context. The probes change the kind, file system or place until the
 * copy fits, and leave what they tried only where the caller asks for it. The type and file-system
 * pages write their values twice: once for a trial flush, which discards them, and once inside the
 * journal operation that keeps them. The size page records the resizes noted since it was entered,
 * and closing makes the partition and finds it again on the target disk. The selected holder and
 * the context are shared state, so the methods address the context again before they write to it.
 */
#include "products/imager/wizards/restore/restore_partition_settings.h"

#include "fox_supp/fxq_any_value.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "products/imager/wizards/restore/restore_asker.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_texts.h"

namespace P = DaParam;

namespace {

// The argument is a name of the program's own (a kind, a file system).
FXString Format(uint32_t n, const FXString& argument) {
    const AnyValue args[] = {AnyValue(argument)};
    return AnyValue::formatMessage(RestoreTexts::Text(n), args, 1);
}

// Turns any kind but 0 into 0, and 0 into 1, so that a second call undoes the first; probeFit
// relies on this.
void FlipKind() {
    da_set_param(P::kPrimary, da_get_param(P::kPrimary) ? 0 : 1);
}

}  // namespace

bool RestorePartitionSettings::contextFits() {
    return da_get_param(P::kIsContextFilled) != 0;
}

void RestorePartitionSettings::addressContext() {
    da_set_param(P::kHolder, 1);
}

void RestorePartitionSettings::dropContext() {
    // With no context open there is nothing to cancel, and the delete must not be sent.
    if (da_get_param(P::kContextOp) == 0) return;
    // A delete with no holder selected cancels the planned partition.
    addressContext();
    da_set_param(P::kDelete, 0);
}

void RestorePartitionSettings::enterSizePage() {
    addressContext();
    da_set_param(P::kStoreResizes, 1);
}

// A copy that fits only as the other kind gives true either way: with keepKind the context stays
// flipped, without it the kind is turned back and the answer alone tells. When neither kind fits,
// the kind is turned back and the result is false.
bool RestorePartitionSettings::probeFit(bool keepKind) {
    if (contextFits()) return true;
    FlipKind();
    const bool flipped = contextFits();
    if (flipped && keepKind) return true;
    FlipKind();
    return flipped;
}

bool RestorePartitionSettings::probeFitWithFs(bool keepKind, bool keepFs, uint32_t fs) {
    if (probeFit(keepKind)) return true;
    // For an fs of 7 the tries are the context as it stands, then 9, then 0. For an fs of 0 this
    // try already writes 0, not FAT.
    da_set_param(P::kFs, fs != 0 ? kFsFat : 0);
    if (probeFit(true)) {
        if (!keepFs) da_set_param(P::kFs, fs);
        return true;
    }
    da_set_param(P::kFs, 0);
    const bool copied = probeFit(true);
    if (keepFs && copied) return true;
    // Reached when the caller does not keep the tried file system or when nothing fitted; in both
    // cases the context gets fs back.
    da_set_param(P::kFs, fs);
    return copied;
}

bool RestorePartitionSettings::probeHolder(bool keepKind, da_value sourceHolder, bool keepFs,
                                           uint32_t fs) {
    // The place is read before the source is selected, because these parameters answer for the
    // current holder. A partition value of 0 stands for free space from here on.
    const da_value disk = da_get_param(P::kDisk);
    const da_value begin = da_get_param(P::kBegin);
    const da_value partition = da_get_param(P::kIsPartition) ? da_get_param(P::kId) : 0;
    da_set_param(P::kHolder, sourceHolder);
    addressContext();
    // A place the layer did not take leaves the copy where it was opened:
    // it may fit there, but that is not the place asked about.
    if (partition) {
        // The error is read straight after each write, so a refused step ends the probe before the
        // next value goes out.
        if (da_set_param(P::kTarget, partition), da_get_param(P::kError) != 0) return false;
    } else {
        if (da_set_param(P::kDisk, disk), da_get_param(P::kError) != 0) return false;
        if (da_set_param(P::kBegin, begin), da_get_param(P::kError) != 0) return false;
        // The kind set again has the layer place the copy anew.
        da_set_param(P::kPrimary, da_get_param(P::kPrimary));
    }
    return probeFitWithFs(keepKind, keepFs, fs);
}

bool RestorePartitionSettings::undoPlannedRestore(bool resetContext) {
    // The undo moves the layer's cursor, so the selected computer is saved around it. The context
    // is dropped only afterwards, since it is the state after the undo that decides whether one is
    // open.
    da_set_param(P::kPush, P::kComputer);
    da_set_param(P::kStoreResizes, 0);
    RestoreJournal::UndoLast();
    da_set_param(P::kPop, P::kComputer);
    if (resetContext) dropContext();
    return true;
}

bool RestorePartitionSettings::needsFileSystemPage(const RestoreItemPlan& plan) {
    // Offering another file system for an archived copy would plan a
    // conversion the commit never makes, and the restore would report it
    // done over the file system as it was stored.
    if (plan.fromArchive) return false;
    uint32_t targets = 0;
    for (uint32_t code = 0; code < kFsCodes; ++code)
        if (da_fs_types_compatible(code, plan.fsType)) ++targets;
    // A single compatible code leaves nothing to choose: 1 match gives false, 2 give true.
    return targets > 1;
}

bool RestorePartitionSettings::applyPartitionType(RestoreItemPlan& plan, uint32_t typeChoice) {
    // TypeActive sets both primary and active, TypePrimary only primary, and TypeLogical clears
    // both.
    plan.primary = typeChoice != TypeLogical ? 1 : 0;
    plan.active = typeChoice == TypeActive ? 1 : 0;
    addressContext();
    if (da_get_param(P::kIsPrimaryLocked)) {
        plan.primaryLocked = 1;
    } else {
        plan.primaryLocked = 0;
        da_set_param(P::kPrimary, plan.primary);
        // The fit is read before the trial flush, which reopens the context as the journal has it
        // and so loses the kind just tried. TrialFlush stands left of the && so that it runs, and
        // resets the context, even when the fit has already failed.
        const bool filled = contextFits();
        const bool fits = RestoreJournal::TrialFlush() && filled;
        if (!fits) {
            asker_.error(Format(RestoreTexts::KindRefused,
                                plan.primary ? RestoreTexts::Text(RestoreTexts::Primary)
                                             : RestoreTexts::Text(RestoreTexts::Logical)));
            return false;
        }
    }
    // The trial left nothing behind, so the kind is written again here. A locked kind is not
    // written at all.
    RestoreJournal::Record([&] {
        addressContext();
        if (!plan.primaryLocked) {
            da_set_param(P::kPrimary, plan.primary);
            // A number of -1 means the source had no primary slot; cast to unsigned it would ask
            // for index 4294967295.
            if (plan.primary && plan.number != -1) da_set_param(P::kIndex, uint32_t(plan.number));
        }
    });
    plan.begin = da_get_param(P::kDesiredBegin);
    plan.size = da_get_param(P::kDesiredSize);
    return true;
}

bool RestorePartitionSettings::applyFileSystem(RestoreItemPlan& plan, uint32_t fsChosen) {
    plan.fsType = fsChosen;
    addressContext();
    da_set_param(P::kFs, plan.fsType);
    // The block value is reset with the file system here and again in the recorded operation, so
    // that the trial tests the same pair that is kept.
    da_set_param(P::kBlock, 0);
    const bool filled = contextFits();
    const bool fits = RestoreJournal::TrialFlush() && filled;
    if (!fits) {
        asker_.error(
            Format(RestoreTexts::FileSystemRefused, FXQDaTexts::fileSystemName(plan.fsType)));
        return false;
    }
    RestoreJournal::Record([&] {
        addressContext();
        da_set_param(P::kFs, plan.fsType);
        da_set_param(P::kBlock, 0);
    });
    return true;
}

bool RestorePartitionSettings::applyPartitionSize(RestoreItemPlan& plan) {
    addressContext();
    if (!contextFits()) {
        asker_.error(RestoreTexts::Text(RestoreTexts::ResizeRefused));
        return false;
    }
    // What the size page's fields show is the context's placement.
    plan.begin = da_get_param(P::kFullBegin);
    plan.size = da_get_param(P::kFullSize);
    // The new placement is already in the open copy, so the operation only has to flush the
    // resizes noted since enterSizePage.
    RestoreJournal::Record([] {
        addressContext();
        da_set_param(P::kFlushResizes, 0);
    });
    return true;
}

bool RestorePartitionSettings::closePlannedPartition(RestoreItemPlan& plan) {
    addressContext();
    if (!contextFits()) return false;
    // Read while the context is still open: the flush ends it, and this range is what finds the
    // new partition afterwards.
    const uint64_t begin = da_get_param(P::kFullBegin), size = da_get_param(P::kFullSize);
    bool made = false;
    RestoreJournal::Record([&] {
        addressContext();
        da_set_param(P::kFlush, 0);
        made = da_get_param(P::kError) == 0;
        // This leaves only the lambda; the operation stays recorded and the caller learns of the
        // failure from the result.
        if (!made) return;
        // The partition made in the placement (a logical one starts behind
        // its table's track).
        da_set_param(P::kCurDisk, plan.targetDisk);
        da_set_param(P::kId, 0);
        made = false;
        // For a begin of 2048 and a size of 1000, a partition starting at 2111 is taken and one at
        // 3048 is not. The walk ends at holder 0, and the guard bounds a list that never ends.
        for (uint32_t guard = 0; guard < 4096 && !made; ++guard) {
            da_set_param(P::kNextDisk, 0);
            if (da_get_param(P::kHolder) == 0) break;
            const uint64_t at = da_get_param(P::kBegin);
            made = da_get_param(P::kIsPartition) != 0 && !da_get_param(P::kIsTable) &&
                   at >= begin && at < begin + size;
        }
        if (made) plan.plannedId = uint32_t(da_get_param(P::kId));
        // The loop stops on the partition it found, so that one is still selected when it is made
        // active. A refusal here gives false although plannedId is already set.
        if (made && plan.active) {
            da_set_param(P::kActive, 0);
            made = da_get_param(P::kError) == 0;
        }
    });
    return made;
}
