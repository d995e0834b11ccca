#include "products/imager/wizards/restore/restore_disk_plans.h"

#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/restore/restore_disk_layout.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_target_checks.h"

namespace P = DaParam;

bool RestoreDiskPlans::diskFits(da_value source, da_value target) {
    if (source == 0 || target == 0 || source == target) return false;
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kCurDisk, source);
    const uint64_t size = da_get_param(P::kDiskSize1);
    const da_value heads = da_get_param(P::kMaxHead), sectors = da_get_param(P::kMaxSect);
    da_set_param(P::kCurDisk, target);
    const bool fits = da_get_param(P::kDiskIsReadWrite) != 0 &&
                      da_get_param(P::kDiskSize1) >= size && da_get_param(P::kMaxHead) == heads &&
                      da_get_param(P::kMaxSect) == sectors;
    da_set_param(P::kPop, P::kCurDisk);
    return fits;
}

bool RestoreDiskPlans::layoutFits(da_value source, da_value target) {
    if (source == 0 || target == 0 || source == target) return false;
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kCurDisk, target);
    bool fits = da_get_param(P::kDiskIsReadWrite) != 0;
    if (fits) {
        RestoreDiskLayout layout(source, target);
        fits = layout.plan().code == LayoutCode::kDone;
        if (fits) RestoreJournal::RollBack();
    }
    da_set_param(P::kPop, P::kCurDisk);
    return fits;
}

std::vector<bool> RestoreDiskPlans::usableTargetDisks(da_value source,
                                                      const std::vector<da_value>& disks,
                                                      bool resize) {
    std::vector<bool> out;
    for (da_value d : disks)
        out.push_back(diskFits(source, d) || (resize && layoutFits(source, d)));
    return out;
}

bool RestoreDiskPlans::planDisk(da_value source, da_value target, bool resize) {
    if (!checks_.checkArchiveDisk(target, source) || !checks_.confirmOverDiskWithHidden(target))
        return false;
    da_set_param(P::kCurDisk, target);
    // A disk in use is refused without a word.
    if (da_set_param(P::kDiskLock, 1) == 0) return false;
    da_set_param(P::kDiskLock, 0);
    if (!diskFits(source, target)) {
        if (!resize) return false;
        // Laid out anew: the layout is its own operation, or nothing.
        return RestoreDiskLayout(source, target).plan().code == LayoutCode::kDone;
    }
    const bool planned = RestoreJournal::Record([&] {
        da_set_param(P::kCurDisk, target);
        da_set_param(P::kCopyDisk, source);
    });
    if (!planned) RestoreJournal::RollBack();
    return planned;
}

bool RestoreDiskPlans::planBootRecord(da_value source, da_value target) {
    if (source == 0 || target == 0 || source == target) return false;
    // The boot record is written before the disk's first partition only:
    // the archive's partition and a hidden partition are never reached.
    da_set_param(P::kCurDisk, target);
    if (da_set_param(P::kLockPartStruc, 1) == 0) return false;
    da_set_param(P::kLockPartStruc, 0);
    const bool planned = RestoreJournal::Record([&] {
        da_set_param(P::kCurDisk, target);
        da_set_param(P::kCopyMbr, source);
    });
    if (!planned) RestoreJournal::RollBack();
    return planned;
}
