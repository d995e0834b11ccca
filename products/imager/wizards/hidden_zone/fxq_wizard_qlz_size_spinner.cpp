#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_size_spinner.h"

#include <algorithm>

#include "processor/nls/text_services.h"

namespace {

// Sizes at 64 bits; the limits are the probe's.
constexpr uint32_t kFieldOptions = 0x3000 | QSIZE_LIMITS | QSPIN_SIZE;

int64_t Signed(uint64_t v) {
    return int64_t(std::min<uint64_t>(v, uint64_t(INT64_MAX)));
}

// A text that reads as no size leaves the value as it was, and so does
// the text the field itself shows.
class QLZSizeField : public FXQSizeSpinner {
public:
    using FXQSizeSpinner::FXQSizeSpinner;
    void setFromText(const FXString& text) override {
        // The field's own text of the value is no new size: read back, it
        // would round the size to the digits shown.
        if (text == format(getValue())) return;
        int32_t count = -1;
        Processor::ParseSize(Processor::String(text.str()), getUnit(), &count);
        if (count < 0) return;
        FXQSizeSpinner::setFromText(text);
    }
};

}  // namespace

FXQWizardQLZSizeSpinner::FXQWizardQLZSizeSpinner(uint64_t* bound)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), kFieldOptions, bound) {}

FXWindow* FXQWizardQLZSizeSpinner::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    widget_ = new QLZSizeField(parent, 12, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    showValue();
    return widget_;
}

void FXQWizardQLZSizeSpinner::setRange(uint64_t minimum, uint64_t maximum) {
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    showValue();
}

void FXQWizardQLZSizeSpinner::showValue() {
    auto* field = static_cast<FXQSizeSpinner*>(widget_);
    if (!field) return;
    field->setSizeLimits(Signed(minimum_), Signed(maximum_));
    auto* v = static_cast<uint64_t*>(binding_);
    // Storing tells the page, which reads the field back: what is shown is
    // no choice of the person's, and the range may not be the probe's yet.
    showing_ = true;
    if (v) {
        const int64_t shown = Signed(std::clamp(*v, minimum_, maximum_));
        if (field->getValue() != shown) field->setValue(shown);
    }
    field->refresh();
    showing_ = false;
}

int32_t FXQWizardQLZSizeSpinner::readValue(void* binding) {
    auto* v = static_cast<uint64_t*>(binding);
    auto* field = static_cast<FXQSizeSpinner*>(widget_);
    if (!v || !field || showing_) return 0;
    const uint64_t typed =
        std::clamp(uint64_t(std::max<int64_t>(field->getValue(), 0)), minimum_, maximum_);
    if (typed == *v) return 0;
    *v = typed;
    return 1;
}
