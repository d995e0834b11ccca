#include "products/imager/wizards/restore/restore_disk_plans.h"

#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/restore/restore_disk_layout.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_target_checks.h"
#include "storage/device_geometry.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

namespace P = DaParam;

namespace {

// The disk-model object of a disk of the layer, or null.
stddisk* DiskObject(da_value disk) {
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kCurDisk, disk);
    auto* d = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
    da_set_param(P::kPop, P::kCurDisk);
    return d;
}

}  // namespace

bool RestoreDiskPlans::diskFits(da_value source, da_value target) {
    if (source == 0 || target == 0 || source == target) return false;
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kCurDisk, source);
    const uint64_t size = da_get_param(P::kDiskSize1);
    const da_value heads = da_get_param(P::kMaxHead), sectors = da_get_param(P::kMaxSect);
    da_set_param(P::kCurDisk, target);
    // Only a geometry the machine states (its BIOS data or its driver)
    // refuses the disk: one that only the target's old table implies, or
    // the default of a blank disk, is replaced by the source's table, as
    // on the recovery disc. The same disk is then the same disk as an
    // image file and as a loop device.
    const stddisk* local = DiskObject(target);
    const bool binding =
        !local || Storage::MachineStates(Storage::GeometryFrom(local->geometry_from));
    const bool fits =
        da_get_param(P::kDiskIsReadWrite) != 0 && da_get_param(P::kDiskSize1) >= size &&
        (!binding || (da_get_param(P::kMaxHead) == heads && da_get_param(P::kMaxSect) == sectors));
    da_set_param(P::kPop, P::kCurDisk);
    return fits;
}

namespace {

// Whether a holder of the current disk answers the test; the walk is
// bounded, as the layer's lists come from the disks.
template <class Test>
bool AnyHolder(Test test) {
    da_set_param(P::kHolder, 0);
    for (uint32_t guard = 0; guard < 4096; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (da_get_param(P::kHolder) == 0) return false;
        if (test()) return true;
    }
    return false;
}

// One of the current holder's places lies on the disk.
bool HasPlaceOn(da_value disk) {
    constexpr da_value kMostPlaces = 4096;
    const da_value count = da_get_param(P::kVolLocationCnt);
    const auto* places =
        reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
    if (!places || count > kMostPlaces) return false;
    for (da_value i = 0; i < count; ++i)
        if (places[i].disk_number == disk) return true;
    return false;
}

}  // namespace

bool RestoreDiskPlans::holdsPartitionsOrVolumes(da_value disk) {
    if (disk == 0) return false;
    da_set_param(P::kPush, P::kStackMark);
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kPush, P::kHolder);
    da_set_param(P::kCurDisk, disk);
    bool holds = AnyHolder([] { return da_get_param(P::kIsPartition) != 0; });
    // A dynamic disk lists no partition of its own, nor does a GPT disk:
    // their volumes are the collecting disk's, each with its places.
    if (!holds) {
        da_set_param(P::kEasyVolDisk, 0);
        const da_value collecting = da_get_param(P::kCurDisk);
        holds = collecting != 0 && collecting != disk && AnyHolder([disk] {
                    return da_get_param(P::kIsPartition) != 0 && HasPlaceOn(disk);
                });
    }
    da_set_param(P::kPop, P::kStackMark);
    return holds;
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
    // A target whose geometry the machine does not state takes the
    // source's before the copy is planned: the copy writes the source's
    // table, and what it adapts to the disk (a FAT boot sector's heads and
    // sectors per track) must follow that table.
    stddisk* local = DiskObject(target);
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kCurDisk, source);
    const auto per_track = uint8_t(da_get_param(P::kMaxSect));
    const auto max_head = uint8_t(da_get_param(P::kMaxHead));
    da_set_param(P::kPop, P::kCurDisk);
    const Fdisk::Geometry kept = local ? local->GetGeometry() : Fdisk::Geometry{};
    const uint8_t kept_from = local ? local->geometry_from : 0;
    if (local && per_track != 0 &&
        (kept.sectors_per_track != per_track || kept.max_head != max_head)) {
        local->set_geometry(per_track, max_head);
        local->geometry_from = uint8_t(Storage::GeometryFrom::Table);
    }
    const bool planned = RestoreJournal::Record([&] {
        da_set_param(P::kCurDisk, target);
        da_set_param(P::kCopyDisk, source);
    });
    if (!planned) {
        RestoreJournal::RollBack();
        if (local) {
            local->set_geometry(kept.sectors_per_track, kept.max_head);
            local->geometry_from = kept_from;
        }
    }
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
