#include "products/imager/wizards/clone/fxq_clone_size_limit.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_spinner_da.h"

namespace {

// A read-only size in the unit of the partition's size, as its field shows
// it (the same choice of unit over the same bytes).
class LimitSpinner : public FXQSpinnerDA {
public:
    LimitSpinner(FXWindow* parent, int32_t columns, uint32_t getId, FXObject* target, uint32_t id,
                 uint32_t options)
        : FXQSpinnerDA(parent, columns, 0, getId, target, id, options) {}

    FXString format(int64_t v) override {
        const double size =
            double(da_get_param(DaParam::kFullSize)) * double(da_get_param(DaParam::kSectorSize));
        const int32_t unit = Processor::PickSizeUnit(size, 0);
        const int32_t digits = Processor::SizeDigits(double(v), unit, 1000);
        return FXString(Processor::FormatSize(double(v), unit, digits));
    }
};

}  // namespace

FXQSpinnerDA* FXQCloneSizeLimit::makeSpinner(FXWindow* parent, FXObject* target, uint32_t id) {
    return new LimitSpinner(parent, columns_, getId_, target, id, widgetOptions_);
}
