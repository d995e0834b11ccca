#include "products/imager/rescuecd/restore/restore_plan.h"

#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"

namespace Kestrel {

namespace {

namespace P = DaParam;

da_value Get(uint32_t id) {
    return da_get_param(id);
}

da_value Set(uint32_t id, da_value value) {
    return da_set_param(id, value);
}

const char16_t* Text(da_value v) {
    return reinterpret_cast<const char16_t*>(uintptr_t(v));
}

}  // namespace

da_value FindArchiveDisk(da_value computer, uint32_t number) {
    Set(P::kPush, P::kStackMark);
    Set(P::kPush, P::kTmp);
    Set(P::kTmp, 1);
    Set(P::kPush, P::kArchivePitCur);
    Set(P::kPush, P::kComputer);
    Set(P::kPush, P::kCurDisk);
    Set(P::kPush, P::kHolder);
    da_value found = 0;
    Set(P::kComputer, computer);
    if (Get(P::kComputer) == computer) {
        Set(P::kCurDisk, 0);
        for (;;) {
            Set(P::kDiskNext, 0);
            const da_value disk = Get(P::kCurDisk);
            if (disk == 0) break;
            if (Get(P::kDiskNum) == number) {
                found = disk;
                break;
            }
        }
    }
    Set(P::kPop, P::kStackMark);
    return found;
}

bool DiskFits(da_value archive_disk, da_value local_disk) {
    // The disk's own sectors come back as they were: the table's CHS
    // addresses and boot code that reads by CHS would point at other
    // sectors on a disk of another geometry.
    Set(P::kPush, P::kCurDisk);
    Set(P::kCurDisk, local_disk);
    const bool writable = Get(P::kDiskIsReadWrite) != 0;
    const uint64_t local_size = Get(P::kDiskSize1);
    const da_value local_heads = Get(P::kMaxHead);
    const da_value local_sectors = Get(P::kMaxSect);
    Set(P::kCurDisk, archive_disk);
    const uint64_t archive_size = Get(P::kDiskSize1);
    const da_value archive_heads = Get(P::kMaxHead);
    const da_value archive_sectors = Get(P::kMaxSect);
    Set(P::kPop, P::kCurDisk);
    return writable && archive_size <= local_size && archive_heads == local_heads &&
           archive_sectors == local_sectors;
}

uint32_t PlanDiskCopy(da_value archive_disk, da_value local_disk) {
    Set(P::kCurDisk, local_disk);
    if (Set(P::kDiskLock, 1) == 0) return 1;
    if (!DiskFits(archive_disk, local_disk)) return 1;
    Set(P::kTmp, 0);
    Set(P::kOpMark, uintptr_t(u"Restore"));
    Set(P::kCurDisk, local_disk);
    Set(P::kCopyDisk, archive_disk);
    // Every command clears the layer's error: it is read before the next.
    const bool copied = Get(P::kError) == 0;
    Set(P::kTmp, 1);
    if (!copied) {
        da_move_journal_cursor(false, false, 0);
        return 1;
    }
    return 0;
}

RestorePlan PlanRestore(da_value archive_computer) {
    RestorePlan plan;
    da_value local = 0;
    for (uint32_t k = 1;; ++k) {
        Set(P::kPush, P::kComputer);
        Set(P::kComputerLocal, 0);
        Set(P::kCurDisk, local);
        Set(P::kDiskNext, 0);
        local = Get(P::kCurDisk);
        PlannedDisk seen;
        if (local) {
            seen.number = k;
            seen.sectors = Get(P::kDiskSize1);
            if (const char16_t* model = Text(Get(P::kDiskModel))) seen.model = model;
            if (const char16_t* name = Text(Get(P::kDiskSysname))) seen.name = name;
        }
        Set(P::kPop, P::kComputer);
        if (local == 0) break;
        const da_value archive_disk = FindArchiveDisk(archive_computer, k);
        if (archive_disk == 0) continue;
        if (PlanDiskCopy(archive_disk, local) != 0) {
            plan.state = RestorePlan::State::Refused;
            return plan;
        }
        plan.state = RestorePlan::State::Planned;
        plan.disks.push_back(seen);
    }
    return plan;
}

}  // namespace Kestrel
