#include "products/imager/wizards/hidden_zone/service_partition.h"

#include "processor/backup/places.h"
#include "processor/backup/size_operation.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"

namespace P = DaParam;
using Processor::String;

namespace {

// More holders than any computer has: a walk that does not end is a fault
// of the layer, not a reason to hang.
constexpr uint32_t kMaxWalk = 100000;

bool IsServicePrefix(const String& label) {
    return label.startsWith(String(DaProcessor::kServiceLabel));
}

void BackToMark() {
    da_move_journal_cursor(false, false, 0);
    da_set_param(P::kTmp, 1);
}

}  // namespace

uint32_t FindServicePartition() {
    da_set_param(P::kSortComputer, da_get_param(P::kComputer));
    da_set_param(P::kSortDisk, 0);
    da_set_param(P::kCurrent, 0);
    for (uint32_t guard = 0; guard < kMaxWalk; ++guard) {
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) return 0;
        if (da_get_param(P::kIsPartition) == 0) continue;
        const da_value fs = da_get_param(P::kFs);
        if (fs != DaFs::kFat16 && fs != DaFs::kFat32) continue;
        String label;
        if (da_read_label_text(label, nullptr, 0) == 0) continue;
        if (IsServicePrefix(label)) return uint32_t(da_get_param(P::kId));
    }
    return 0;
}

bool PlanServicePartitionRemoval() {
    const uint32_t service = FindServicePartition();
    if (service == 0) return false;
    da_set_param(P::kTmp, 0);
    da_set_param(P::kOpMark, DaProcessor::SizeMark::kTrial);
    da_set_param(P::kId, service);
    const da_value disk = da_get_param(P::kCurDisk);
    if (da_set_param(P::kLock, 1) == 0) {
        BackToMark();
        return false;
    }
    da_set_param(P::kDelete, 0);
    if (da_get_param(P::kError) != 0) {
        BackToMark();
        return false;
    }
    da_set_param(P::kTmp, 1);

    // The last partition of the disk that held the service partition.
    da_set_param(P::kSortComputer, da_get_param(P::kComputer));
    da_set_param(P::kSortDisk, disk);
    da_set_param(P::kCurrent, 0);
    uint32_t last = 0;
    for (uint32_t guard = 0; guard < kMaxWalk; ++guard) {
        da_set_param(P::kNextSort, 0);
        if (da_get_param(P::kHolder) == 0) break;
        if (da_get_param(P::kIsPartition) != 0) last = uint32_t(da_get_param(P::kId));
    }
    if (last == 0) return true;

    da_set_param(P::kTmp, 0);
    da_set_param(P::kId, last);
    if (da_set_param(P::kLock, 1) == 0) {
        BackToMark();
        return false;
    }
    da_set_param(P::kContext, 0);
    // The layer places a change context once something is asked of it:
    // asking for the size it has places it and gives the region it may use.
    da_set_param(P::kSize, da_get_param(P::kSize));
    const uint64_t begin = da_get_param(P::kBegin);
    const uint64_t size = da_get_param(P::kSize);
    const uint64_t region_end = da_get_param(P::kFreeBegin) + da_get_param(P::kFreeSize);
    // The partition grows to the end of the free region it stands in; a
    // region that does not reach past it gives it nothing.
    if (da_get_param(P::kError) == 0 && region_end > begin + size)
        da_set_param(P::kSize, region_end - begin);
    if (da_get_param(P::kError) != 0) {
        BackToMark();
        return false;
    }
    da_set_param(P::kFlush, 0);
    da_set_param(P::kTmp, 1);
    return true;
}

void UndoServicePartitionRemoval() {
    da_set_param(P::kPush, P::kTmp);
    da_set_param(P::kTmp, 0);
    da_move_journal_cursor(false, false, 0);
    da_set_param(P::kPop, P::kTmp);
    da_set_param(P::kFlush, 0);
}
