#include "products/imager/rescuecd/restore/restore_plan.h"

#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "storage/device_geometry.h"
#include "storage/stddisk.h"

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

DiskFit CheckDiskFit(da_value archive_disk, da_value local_disk) {
    // The disk's own sectors come back as they were: the table's CHS
    // addresses and boot code that reads by CHS would point at other
    // sectors on a disk of another geometry.
    DiskFit fit;
    Set(P::kPush, P::kCurDisk);
    Set(P::kCurDisk, local_disk);
    const bool writable = Get(P::kDiskIsReadWrite) != 0;
    fit.local_sectors = Get(P::kDiskSize1);
    fit.local_heads = uint32_t(Get(P::kMaxHead)) + 1;
    fit.local_per_track = uint32_t(Get(P::kMaxSect));
    // Only what the machine says of the disk binds: its BIOS data or its
    // driver. A geometry implied by the disk's old table is what that
    // table was written for, and the restore replaces the table; the
    // default says nothing.
    const auto* local = reinterpret_cast<const stddisk*>(uintptr_t(Get(P::kDiskObject)));
    const auto from = Storage::GeometryFrom(local ? local->geometry_from : 0);
    const bool binding = !local || Storage::MachineStates(from);
    Set(P::kCurDisk, archive_disk);
    fit.archive_sectors = Get(P::kDiskSize1);
    fit.archive_heads = uint32_t(Get(P::kMaxHead)) + 1;
    fit.archive_per_track = uint32_t(Get(P::kMaxSect));
    Set(P::kPop, P::kCurDisk);
    if (!writable)
        fit.cause = DiskFit::Cause::ReadOnly;
    else if (fit.archive_sectors > fit.local_sectors)
        fit.cause = DiskFit::Cause::TooSmall;
    else if (binding &&
             (fit.archive_heads != fit.local_heads || fit.archive_per_track != fit.local_per_track))
        fit.cause = DiskFit::Cause::OtherGeometry;
    return fit;
}

bool DiskFits(da_value archive_disk, da_value local_disk) {
    return CheckDiskFit(archive_disk, local_disk).fits();
}

DiskFit PlanDiskCopy(da_value archive_disk, da_value local_disk) {
    Set(P::kCurDisk, local_disk);
    if (Set(P::kDiskLock, 1) == 0) {
        DiskFit locked = CheckDiskFit(archive_disk, local_disk);
        locked.cause = DiskFit::Cause::Locked;
        return locked;
    }
    DiskFit fit = CheckDiskFit(archive_disk, local_disk);
    if (!fit.fits()) return fit;
    // A disk whose geometry the machine does not state takes the archive's
    // before the copy is planned: the copy writes the archive's table, and
    // what it adapts to the disk (a FAT boot sector's heads and sectors per
    // track) must follow that table, not the old one.
    Set(P::kCurDisk, local_disk);
    if (auto* local = reinterpret_cast<stddisk*>(uintptr_t(Get(P::kDiskObject)));
        local &&
        (fit.local_heads != fit.archive_heads || fit.local_per_track != fit.archive_per_track)) {
        local->set_geometry(uint8_t(fit.archive_per_track), uint8_t(fit.archive_heads - 1));
        local->geometry_from = uint8_t(Storage::GeometryFrom::Table);
    }
    Set(P::kTmp, 0);
    Set(P::kOpMark, uintptr_t(u"Restore"));
    Set(P::kCurDisk, local_disk);
    Set(P::kCopyDisk, archive_disk);
    // Every command clears the layer's error: it is read before the next.
    const bool copied = Get(P::kError) == 0;
    Set(P::kTmp, 1);
    if (!copied) {
        da_move_journal_cursor(false, false, 0);
        fit.cause = DiskFit::Cause::Unsupported;
    }
    return fit;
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
        const DiskFit fit = PlanDiskCopy(archive_disk, local);
        if (!fit.fits()) {
            plan.state = RestorePlan::State::Refused;
            plan.refused_number = k;
            plan.refusal = fit;
            return plan;
        }
        plan.state = RestorePlan::State::Planned;
        plan.disks.push_back(seen);
    }
    return plan;
}

DiskOutcome OutcomeOf(const PlannedDisk& disk) {
    // The disk is looked up again by its number: the object the plan saw
    // may have been replaced by a rescan since.
    Set(P::kPush, P::kComputer);
    Set(P::kComputerLocal, 0);
    Set(P::kCurDisk, 0);
    const stddisk* d = nullptr;
    for (uint32_t k = 1; k <= disk.number; ++k) {
        Set(P::kDiskNext, 0);
        if (Get(P::kCurDisk) == 0) break;
        if (k == disk.number) d = reinterpret_cast<const stddisk*>(uintptr_t(Get(P::kDiskObject)));
    }
    Set(P::kPop, P::kComputer);
    if (!d) return DiskOutcome::Untouched;
    if (d->copy_stopped) return DiskOutcome::PartlyWritten;
    if (d->restored() != 0) return DiskOutcome::Restored;
    return DiskOutcome::Untouched;
}

}  // namespace Kestrel
