#include "products/imager/wizards/clone/mover_disk_plan.h"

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

}  // namespace

bool DiskHasPartitions(da_value disk) {
    DaParamScope keep({P::kCurDisk, P::kSortDisk, P::kHolder});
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
