/*
 * Plans a new partition by writing parameters through da_set_param and reading the outcome back.
 * The constructor sets up four controls that all use this object as their context.
 * ChooseFileSystem then opens the create context, tries file-system types one after another, and
 * refreshes the controls once a type fits.
 */
#include "processor/diskadm/da_create_operation.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_param_ids.h"

namespace DaProcessor {

namespace P = DaParam;

Create::Create(const FsManager* chooser) : chooser_(chooser) {
    Processor::OperationContext* context = static_cast<Processor::OperationContext*>(this);
    const uint32_t flags = DaValueControl::kCylinderStep | DaValueControl::kSectorsShownAsBytes;
    RegisterControl(kSizeControl, new DaValueControl(context, P::kSize, P::kFullSize, flags));
    RegisterControl(kSpaceBeforeControl, new DaSpaceBefore(context, flags));
    RegisterControl(kSpaceAfterControl, new DaSpaceAfter(context, flags));
    RegisterControl(kLabelControl, new DaLabel(context));
}

Create::~Create() = default;

bool Create::ChooseFileSystem() {
    if (!chooser_) return false;
    // The selection is read before kCreate is written and put back after it, the start only once
    // the structure is locked.
    const da_value disk = da_get_param(P::kDisk);
    const da_value begin = da_get_param(P::kBegin);
    da_set_param(P::kCreate, 0);
    da_set_param(P::kDisk, disk);
    // A structure that cannot be held for the change ends the choice.
    if (da_set_param(P::kLockPartStruc, 1) == 0) return false;
    da_set_param(P::kBegin, begin);
    const uint32_t count = chooser_->count();
    if (count == 0) return false;
    const int32_t index = chooser_->indexOf(chooser_->defaultType());
    // A default that is not in the list starts the search at 0. With five types and start 3 the
    // order is 3, 4, 0, 1, 2.
    const uint32_t start = index < 0 || uint32_t(index) >= count ? 0 : uint32_t(index);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t type = chooser_->typeAt((start + k) % count);
            if (!chooser_->accepts(type)) continue;
            da_set_param(P::kFs, type);
            if (da_get_param(P::kIsContextFilled) != 0) {
                RefreshControls(Processor::kRefreshAll);
                return true;
            }
        }
        da_set_param(P::kPrimary, da_get_param(P::kPrimary) == 0 ? 1 : 0);
    }
    return false;
}

}  // namespace DaProcessor
