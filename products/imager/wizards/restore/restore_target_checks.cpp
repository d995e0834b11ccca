/*
 * Decides whether a planned restore may go onto a partition or disk, given where the archive lies.
 * The methods answer true to go on and false to stop, and the asker shows the message or puts the
 * question; regionOverlapsPartition is different and reports a plain overlap. All of them work
 * through the layer's one current selection, so each selects what it needs before reading, and a
 * caller can't count on its own selection surviving a call.
 */
#include "products/imager/wizards/restore/restore_target_checks.h"

#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/restore/restore_asker.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_texts.h"

namespace P = DaParam;

namespace {

// Bounds both walks below, so that they end even if the layer never reports the end of its list.
constexpr uint32_t kWalkLimit = 4096;

// Each partition's type of the disk through the callback; stops at true.
template <class F>
bool AnyPartitionOf(da_value disk, F test) {
    // Choosing the disk and clearing the identifier start the walk from the beginning; each
    // kNextDisk step then moves the selection, and a holder of 0 marks the end. The test reads the
    // partition selected at that moment.
    da_set_param(P::kCurDisk, disk);
    da_set_param(P::kId, 0);
    for (uint32_t guard = 0; guard < kWalkLimit; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (da_get_param(P::kHolder) == 0) break;
        if (da_get_param(P::kIsPartition) && test()) return true;
    }
    return false;
}

}  // namespace

uint32_t RestoreTargetChecks::selectArchiveHolder() {
    // A known partition identifier takes precedence over the folder. With neither, or when the
    // layer finds no holder, the result is 0.
    if (where_.placePartitionId) {
        da_set_param(P::kId, where_.placePartitionId);
    } else {
        if (!where_.folder) return 0;
        da_set_param(P::kFindDir, uintptr_t(where_.folder));
    }
    if (da_get_param(P::kHolder) == 0) return 0;
    return uint32_t(da_get_param(P::kId));
}

da_value RestoreTargetChecks::archiveDisk() {
    if (selectArchiveHolder() == 0) return 0;
    // Valid only because the call above left the archive's holder selected.
    return da_get_param(P::kCurDisk);
}

bool RestoreTargetChecks::isArchiveOnTargetPartition(uint32_t targetId) {
    const uint32_t on = selectArchiveHolder();
    // True means the restore may go on, which includes an archive that lies on none of the
    // machine's partitions.
    if (on == 0 || on != targetId) return true;
    asker_.error(RestoreTexts::Text(RestoreTexts::OnArchivePartition));
    return false;
}

bool RestoreTargetChecks::confirmOverHiddenPartition(uint32_t targetId) {
    da_set_param(P::kId, targetId);
    // Only the low byte of the type is compared. A target that no longer resolves to a holder
    // passes without a question.
    if (da_get_param(P::kHolder) == 0 || uint8_t(da_get_param(P::kType)) != kHiddenType)
        return true;
    return asker_.confirm(RestoreTexts::Text(RestoreTexts::OverHiddenPartition));
}

bool RestoreTargetChecks::regionOverlapsPartition(da_value disk, uint64_t begin, uint64_t size,
                                                  bool partitions) {
    da_set_param(P::kSortComputer, da_get_param(P::kComputer));
    da_set_param(P::kCurDisk, disk);
    da_set_param(P::kSortDisk, disk);
    da_set_param(P::kCurrent, 0);
    const uint64_t end = begin + size;
    for (uint32_t guard = 0; guard < kWalkLimit; ++guard) {
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) break;
        const bool wanted =
            partitions ? da_get_param(P::kIsPartition) != 0 : da_get_param(P::kIsTable) != 0;
        if (!wanted) continue;
        // Each holder with its own extent: a table's sector or a partition
        // that starts before the region and runs into it counts as well.
        const uint64_t hb = da_get_param(P::kBegin), hs = da_get_param(P::kSize);
        // Extents are half open. For a region of 100 to 150, a holder at 90 with size 20 fails the
        // first test but meets the second, as 100 lies before 110; a holder at 150 only touches
        // the region and doesn't count.
        if ((hb >= begin && hb < end) || (begin >= hb && begin < hb + hs)) return true;
    }
    return false;
}

bool RestoreTargetChecks::checkArchiveDisk(da_value disk, da_value sourceDisk) {
    if (archiveDisk() != disk || disk == 0) return true;
    const FXString refused = RestoreTexts::Text(RestoreTexts::OnArchiveDisk);
    // An archive found through its folder is refused at once; only one in the hidden partition
    // goes on to the finer tests.
    if (!where_.placePartitionId) {
        asker_.error(refused);
        return false;
    }
    da_set_param(P::kId, where_.placePartitionId);
    // A disk that cannot be locked is refused without a word.
    if (da_set_param(P::kDiskLockSkip, 1) == 0) return false;
    da_set_param(P::kId, where_.placePartitionId);
    // Read before the overlap tests, which move the selection. The same sector range is then
    // compared with the source disk's partitions, since a disk copy would bring them to those
    // positions.
    const uint64_t hb = da_get_param(P::kBegin), hs = da_get_param(P::kSize);
    bool overlaps = regionOverlapsPartition(sourceDisk, hb, hs, true);
    if (!overlaps) {
        // The tables the disk copy would write, seen on a trial plan that
        // is taken back before the answer.
        RestoreJournal::Record([&] {
            da_set_param(P::kCurDisk, disk);
            da_set_param(P::kCopyDisk, sourceDisk);
        });
        // Must run before the roll back, because the copied tables exist only in the trial plan.
        overlaps = regionOverlapsPartition(disk, hb, hs, false);
        RestoreJournal::RollBack();
    }
    if (!overlaps) return true;
    asker_.error(refused);
    return false;
}

bool RestoreTargetChecks::confirmOverDiskWithHidden(da_value disk) {
    // Passed without a question here, as checkArchiveDisk is the one to judge this disk.
    if (disk == archiveDisk()) return true;
    const bool holdsHidden =
        AnyPartitionOf(disk, [] { return uint8_t(da_get_param(P::kType)) == kHiddenType; });
    if (!holdsHidden) return true;
    return asker_.confirm(RestoreTexts::Text(RestoreTexts::OverHiddenDisk));
}
