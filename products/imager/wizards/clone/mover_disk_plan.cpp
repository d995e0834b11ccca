#include "products/imager/wizards/clone/mover_disk_plan.h"

#include <vector>

#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/clone/da_param_scope.h"

namespace P = DaParam;

namespace MoverDiskPlan {

namespace {

// No disk holds more holders than this; a walk that does not end is cut.
constexpr int kWalkLimit = 4096;

// Calls fn on every holder of the selected disk in sorted order; fn
// answers false to stop.
template <class Fn>
void WalkHolders(da_value disk, Fn fn) {
    da_set_param(P::kCurDisk, disk);
    da_set_param(P::kSortDisk, disk);
    da_set_param(P::kHolder, 0);
    for (int n = 0; n < kWalkLimit; ++n) {
        if (da_get_param(P::kHolder) == 0 && n > 0) break;
        if (!fn()) return;
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) break;
    }
}

// The regions of a GPT disk's table that hold at least one aligned MiB,
// each cut to its aligned part, in start order.
std::vector<FreeSpace> GptFreeSpaces(da_value disk) {
    DaParamScope keep({P::kCurDisk});
    da_set_param(P::kCurDisk, disk);
    const uint64_t sector = da_get_param(P::kSectorSize);
    const uint64_t step = sector != 0 && sector < (1u << 20) ? (1u << 20) / sector : 1;
    std::vector<FreeSpace> out;
    for (const DaProcessor::Placement::FreeRegion& r :
         DaProcessor::GptPlan::FreeRegionsOfDisk(uint32_t(disk))) {
        const uint64_t first = (r.begin + step - 1) / step * step;
        const uint64_t end = (r.begin + r.size) / step * step;
        if (end > first) out.push_back({first, end - first});
    }
    return out;
}

}  // namespace

bool IsGptDisk(da_value disk) {
    return DaProcessor::GptPlan::IsGptDiskId(uint32_t(disk));
}

bool DiskHasPartitions(da_value disk) {
    DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
    // A table without entries has free space; one that cannot be read has
    // neither, and counts as holding some.
    if (IsGptDisk(disk))
        return !DaProcessor::GptPlan::VolumesOfDisk(uint32_t(disk)).empty() ||
               DaProcessor::GptPlan::FreeRegionsOfDisk(uint32_t(disk)).empty();
    da_set_param(P::kCurDisk, disk);
    if (da_get_param(P::kDiskUnsup) != 0) return true;
    bool found = false;
    WalkHolders(disk, [&] {
        found = da_get_param(P::kIsPartition) != 0;
        return !found;
    });
    return found;
}

bool FindFreeSpace(da_value disk, FreeSpace* out) {
    DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
    FreeSpace best;
    if (IsGptDisk(disk)) {
        for (const FreeSpace& f : GptFreeSpaces(disk))
            if (f.size > best.size) best = f;
        if (best.size == 0) return false;
        *out = best;
        return true;
    }
    WalkHolders(disk, [&] {
        if (da_get_param(P::kIsFree) != 0 && da_get_param(P::kIsCreatable) != 0) {
            const uint64_t size = da_get_param(P::kSize);
            if (size > best.size) best = FreeSpace{uint64_t(da_get_param(P::kBegin)), size};
        }
        return true;
    });
    if (best.size == 0) return false;
    *out = best;
    return true;
}

bool ProposeFreeSpace(da_value disk, FreeSpace* out) {
    DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
    if (IsGptDisk(disk)) {
        const std::vector<FreeSpace> spaces = GptFreeSpaces(disk);
        if (spaces.empty()) return false;
        *out = spaces.front();
        return true;
    }
    FreeSpace first, logical;
    WalkHolders(disk, [&] {
        if (da_get_param(P::kIsFree) == 0 || da_get_param(P::kIsCreatable) == 0) return true;
        const FreeSpace here{uint64_t(da_get_param(P::kBegin)), uint64_t(da_get_param(P::kSize))};
        if (first.size == 0) first = here;
        if (da_get_param(P::kIsCreatableLog) != 0) {
            logical = here;
            return false;
        }
        return true;
    });
    const FreeSpace& pick = logical.size != 0 ? logical : first;
    if (pick.size == 0) return false;
    *out = pick;
    return true;
}

bool DeleteAllPartitions(da_value disk) {
    DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
    if (IsGptDisk(disk)) {
        // The entries are shown as volumes of the computer's volume disk.
        std::vector<uint32_t> volumes = DaProcessor::GptPlan::VolumesOfDisk(uint32_t(disk));
        for (auto v = volumes.rbegin(); v != volumes.rend(); ++v) {
            da_set_param(P::kEasyVolDisk, 0);
            da_set_param(P::kId, *v);
            if (da_get_param(P::kError) != 0) return false;
            da_set_param(P::kDelete, 0);
            if (da_get_param(P::kError) != 0) return false;
        }
        return DaProcessor::GptPlan::VolumesOfDisk(uint32_t(disk)).empty();
    }
    for (int round = 0; round < kWalkLimit; ++round) {
        da_value last = 0;
        WalkHolders(disk, [&] {
            if (da_get_param(P::kIsPartition) != 0) last = da_get_param(P::kId);
            return true;
        });
        if (last == 0) return true;
        da_set_param(P::kId, last);
        da_set_param(P::kDelete, 0);
        if (da_get_param(P::kError) != 0) return false;
    }
    return false;
}

bool JournalHasOperations() {
    da_set_param(P::kOpMode, 1);
    da_set_param(P::kOpNext, 0);
    const bool any = da_get_param(P::kOpNext) != 0;
    da_set_param(P::kOpMode, 0);
    return any;
}

}  // namespace MoverDiskPlan
