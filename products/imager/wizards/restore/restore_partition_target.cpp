#include "products/imager/wizards/restore/restore_partition_target.h"

#include <algorithm>
#include <optional>

#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/restore/restore_disk_layout.h"
#include "products/imager/wizards/restore/restore_journal.h"
#include "products/imager/wizards/restore/restore_partition_settings.h"
#include "products/imager/wizards/restore/restore_target_checks.h"

namespace P = DaParam;

namespace {

uint32_t Get32(uint32_t id) {
    return uint32_t(da_get_param(id));
}

}  // namespace

bool RestorePartitionTarget::readSourcePlan(RestoreItemPlan& plan, uint32_t& resizeChoice) {
    const uint32_t id = Get32(P::kId);
    da_set_param(P::kFlush, 0);
    da_set_param(P::kId, id);
    plan.isPartition = Get32(P::kIsPartition);
    if (plan.isPartition && da_set_param(P::kLock, 1) == 0) return false;
    plan.sourceDisk = Get32(P::kCurDisk);
    plan.sourceBegin = da_get_param(P::kBegin);
    plan.sourceId = id;
    plan.sortDisk = Get32(P::kSortDisk);
    plan.fsType = Get32(P::kFs);
    plan.fsArchived = Get32(P::kIsFsArchive);
    plan.letter = Get32(P::kLetter);
    plan.assignLetter = plan.letter >= 'C' && plan.letter <= 'Z' ? 1 : 0;
    plan.primary = Get32(P::kPrimary);
    // An archive's partitions carry no active flag in the layer: the
    // archived disk's own table says which one it started.
    const std::optional<uint64_t> activeStart = ArchivedActiveStart(plan.sourceDisk);
    plan.sourceActive = plan.isPartition && (Get32(P::kActive) != 0 ||
                                             (activeStart && *activeStart == plan.sourceBegin))
                            ? 1
                            : 0;
    plan.number = plan.primary ? int32_t(Get32(P::kCurrent)) - 1 : -1;
    da_set_param(P::kCopy, 0);
    // The copy's own file system: the layer keeps the context's apart from
    // the file system asked for outside one.
    plan.desiredFs = Get32(P::kFs);
    if (plan.fsType == 0 || plan.desiredFs != plan.fsType) resizeChoice = KeepSizes;
    return da_get_param(P::kError) == 0;
}

bool RestorePartitionTarget::reselectSource(const RestoreItemPlan& plan) {
    da_set_param(P::kCurDisk, plan.sourceDisk);
    da_set_param(P::kFindInterior, plan.sourceBegin);
    return da_get_param(P::kError) == 0 && Get32(P::kId) == plan.sourceId;
}

void RestorePartitionTarget::openSourceCopy(RestoreItemPlan& plan, uint32_t resizeChoice) {
    da_set_param(P::kCurDisk, plan.sourceDisk);
    da_set_param(P::kId, plan.sourceId);
    da_set_param(P::kFlush, 0);
    da_set_param(P::kCopy, 0);
    da_set_param(P::kStoreResizes, 1);
    if (resizeChoice == Resize) {
        da_set_param(P::kFs, plan.fsType);
        plan.desiredFs = plan.fsType;
    }
    plan.sourceHolder = da_get_param(P::kHolder);
}

bool RestorePartitionTarget::planTarget(RestoreItemPlan& plan, da_value targetHolder,
                                        uint32_t resizeChoice) {
    told_ = false;
    da_set_param(P::kHolder, targetHolder);
    if (da_get_param(P::kHolder) == 0) return false;
    const bool partition = da_get_param(P::kIsPartition) != 0;
    const uint32_t targetDisk = Get32(P::kCurDisk);
    const uint32_t targetId = Get32(P::kId);
    const da_value targetDiskId = da_get_param(P::kDisk);
    if (partition && !(checks_.isArchiveOnTargetPartition(targetId) &&
                       checks_.confirmOverHiddenPartition(targetId))) {
        told_ = true;
        return false;
    }

    openSourceCopy(plan, resizeChoice);
    da_set_param(P::kHolder, targetHolder);
    if (partition) {
        // A partition in use is refused. The lock is given back at once: the
        // layer plans nothing over a locked partition, and the commit takes
        // its own locks.
        if (da_set_param(P::kLock, 1) == 0) {
            da_set_param(P::kStoreResizes, 0);
            RestorePartitionSettings::dropContext();
            return false;
        }
        da_set_param(P::kLock, 0);
        // The copy goes to the target's disk first: the layer looks the
        // target up on the copy's disk, and a GPT entry lies on the
        // computer's volume disk, not on the disk of the archive.
        RestorePartitionSettings::addressContext();
        da_set_param(P::kDisk, targetDiskId);
        da_set_param(P::kHolder, targetHolder);
        plan.targetId = targetId;
    }
    if (!settings_.probeHolder(true, plan.sourceHolder, true, plan.desiredFs)) {
        da_set_param(P::kStoreResizes, 0);
        RestorePartitionSettings::dropContext();
        return false;
    }
    return recordProbedCopy(plan, targetDisk);
}

bool RestorePartitionTarget::planIntoGptSpace(RestoreItemPlan& plan, uint32_t disk, uint64_t begin,
                                              uint32_t resizeChoice) {
    told_ = false;
    if (!DaProcessor::GptPlan::IsGptDiskId(disk)) return false;
    openSourceCopy(plan, resizeChoice);
    // A new entry of the disk's table at the region's start; every entry
    // of a GPT is primary.
    da_set_param(P::kHolder, plan.sourceHolder);
    RestorePartitionSettings::addressContext();
    const bool placed = (da_set_param(P::kDisk, disk), da_get_param(P::kError) == 0) &&
                        (da_set_param(P::kBegin, begin), da_get_param(P::kError) == 0) &&
                        (da_set_param(P::kPrimary, 1), da_get_param(P::kError) == 0);
    if (!placed || !settings_.probeFitWithFs(true, true, plan.desiredFs)) {
        da_set_param(P::kStoreResizes, 0);
        RestorePartitionSettings::dropContext();
        return false;
    }
    return recordProbedCopy(plan, disk);
}

bool RestorePartitionTarget::recordProbedCopy(RestoreItemPlan& plan, uint32_t targetDisk) {
    // The probed copy is temporary: dropped, not made, so that the copy
    // recorded next is placed on the layout as the journal has it.
    RestorePartitionSettings::dropContext();
    // The copy as one operation, with the kind given when the layer's own
    // choice has to be overruled.
    const auto recordCopy = [&](bool overrule, da_value kind) {
        return RestoreJournal::Record([&] {
            da_set_param(P::kCurDisk, plan.sourceDisk);
            da_set_param(P::kId, plan.sourceId);
            da_set_param(P::kCopy, 0);
            da_set_param(P::kFlushResizes, 0);
            if (plan.primary && plan.number != -1) da_set_param(P::kIndex, uint32_t(plan.number));
            if (overrule) {
                RestorePartitionSettings::addressContext();
                da_set_param(P::kPrimary, kind);
            }
        });
    };
    if (!recordCopy(false, 0) || !RestorePartitionSettings::contextFits()) {
        // The copy did not land where it was probed: nothing of it may stay
        // planned, least of all on another disk.
        RestoreJournal::RollBack();
        RestorePartitionSettings::dropContext();
        return false;
    }
    // The layer's fit answers for the place, not for the kind: a logical
    // copy outside the extended partition fits and is refused only when it
    // is made. The copy planned must be one the layer makes.
    if (!RestoreJournal::TrialFlush()) {
        RestorePartitionSettings::addressContext();
        const da_value other = da_get_param(P::kPrimary) ? 0 : 1;
        RestoreJournal::RollBack();
        if (!recordCopy(true, other) || !RestorePartitionSettings::contextFits() ||
            !RestoreJournal::TrialFlush()) {
            RestoreJournal::RollBack();
            RestorePartitionSettings::dropContext();
            return false;
        }
    }
    RestorePartitionSettings::addressContext();
    plan.targetDisk = targetDisk;
    plan.fsType = Get32(P::kFs);
    plan.plannedId = Get32(P::kId);
    plan.begin = plan.size = 0;
    plan.primary = Get32(P::kPrimary);
    // The original kind by default: a primary copy of the partition its
    // disk started is made active, so the restored disk starts it too.
    // (What the layer itself says stays the only lock of the Primary choice.)
    const bool layerActive = Get32(P::kActive) != 0;
    plan.active = layerActive || (plan.primary && plan.sourceActive) ? 1 : 0;
    if (plan.primary) {
        plan.activeIfPrimary = layerActive;
    } else if (!da_get_param(P::kIsPrimaryLocked)) {
        // What a primary copy would say about being active, asked of the
        // copy without a trace in the journal: going back takes back one
        // operation per page.
        da_set_param(P::kPrimary, 1);
        plan.activeIfPrimary = da_get_param(P::kActive) != 0;
        da_set_param(P::kPrimary, 0);
    }
    return true;
}

bool RestorePartitionTarget::closeGptEntry(RestoreItemPlan& plan) {
    RestorePartitionSettings::addressContext();
    if (!RestorePartitionSettings::contextFits()) return false;
    const std::vector<uint32_t> before = DaProcessor::GptPlan::VolumesOfDisk(plan.targetDisk);
    bool made = false;
    RestoreJournal::Record([&] {
        RestorePartitionSettings::addressContext();
        da_set_param(P::kFlush, 0);
        if (da_get_param(P::kError) != 0) return;
        for (const uint32_t v : DaProcessor::GptPlan::VolumesOfDisk(plan.targetDisk)) {
            if (std::find(before.begin(), before.end(), v) != before.end()) continue;
            plan.plannedId = v;
            made = true;
        }
    });
    return made;
}

std::vector<RestorePartitionTarget::Place> RestorePartitionTarget::usableTargets(
    const RestoreItemPlan& plan, const std::vector<da_value>& disks,
    const std::vector<uint32_t>& plannedIds) {
    std::vector<Place> places;
    for (const bool partitions : {true, false}) {
        for (const da_value disk : disks) {
            da_set_param(P::kCurDisk, disk);
            da_set_param(P::kId, 0);
            for (uint32_t guard = 0; guard < 4096; ++guard) {
                da_set_param(P::kNextDisk, 0);
                const da_value h = da_get_param(P::kHolder);
                if (h == 0) break;
                const bool isPartition = da_get_param(P::kIsPartition) != 0;
                if (isPartition != partitions || (!isPartition && !da_get_param(P::kIsFree)))
                    continue;
                // Holders of an archive's computer are never targets.
                if (da_get_param(P::kComputerArchive)) continue;
                Place p;
                p.holder = h;
                p.id = isPartition ? Get32(P::kId) : 0;
                p.begin = da_get_param(P::kBegin);
                p.size = da_get_param(P::kSize);
                p.partition = isPartition;
                places.push_back(p);
            }
        }
    }
    for (Place& p : places) {
        if (p.partition &&
            std::find(plannedIds.begin(), plannedIds.end(), p.id) != plannedIds.end())
            continue;
        RestorePartitionSettings::dropContext();
        da_set_param(P::kCurDisk, plan.sourceDisk);
        da_set_param(P::kId, plan.sourceId);
        da_set_param(P::kCopy, 0);
        const da_value source = da_get_param(P::kHolder);
        da_set_param(P::kHolder, p.holder);
        p.usable = settings_.probeHolder(false, source, false, plan.desiredFs);
        RestorePartitionSettings::dropContext();
    }
    da_set_param(P::kFlush, 0);
    return places;
}
