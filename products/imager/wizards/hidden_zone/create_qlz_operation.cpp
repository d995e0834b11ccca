/*
 * Looks up the service partition at construction and later uses its id to pick the place for a new
 * partition. CreateQLZ() hands the operation out wrapped in an AutoRef.
 */
#include "products/imager/wizards/hidden_zone/create_qlz_operation.h"

#include "processor/backup/places.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/wizards/hidden_zone/service_partition.h"

namespace P = DaParam;

CreateQLZOperation::CreateQLZOperation() {
    da_set_param(P::kPush, P::kStackMark);
    da_set_param(P::kPush, P::kComputer);
    da_set_param(P::kPush, P::kCurDisk);
    da_set_param(P::kPush, P::kHolder);
    service_id_ = FindServicePartition();
    da_set_param(P::kPop, P::kStackMark);
}

int32_t CreateQLZOperation::GetInsertionIndex() {
    // Numbers count from 1 and the walk starts at the last. With data in 1 and 2 and the service
    // partition in 3, number 3 is skipped and 2 returned.
    for (uint32_t n = CountPartitions(); n > 0; --n) {
        SelectPartition(n);
        const uint32_t id = uint32_t(da_get_param(P::kId));
        if (id == service_id_ || DaProcessor::BackupPlaceItem::IsPlaceHolder(id)) continue;
        return int32_t(n);
    }
    return 0;
}

DaProcessor::AutoRef<DaProcessor::SizeOperation> CreateQLZ() {
    return DaProcessor::AutoRef<DaProcessor::SizeOperation>(
        static_cast<DaProcessor::SizeOperation*>(new CreateQLZOperation));
}
