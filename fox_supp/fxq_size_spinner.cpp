#include "fox_supp/fxq_size_spinner.h"

FXIMPLEMENT(FXQSizeSpinner, FXQSpinner, nullptr, 0)

FXQSizeSpinner::FXQSizeSpinner(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                               uint32_t options, int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t paddingLeft, int32_t paddingRight,
                               int32_t paddingTop, int32_t paddingBottom)
    : FXQSpinner(parent, columns, target, id, options, x, y, width, height) {
    setPaddingLeft(paddingLeft);
    setPaddingRight(paddingRight);
    setPaddingTop(paddingTop);
    setPaddingBottom(paddingBottom);
    setLimits(getSizeMinimum(), getSizeMaximum());
}

int64_t FXQSizeSpinner::getSizeMinimum() const {
    return (getOptions() & QSIZE_LIMITS) ? minimum_ : 65536;
}

int64_t FXQSizeSpinner::getSizeMaximum() const {
    return (getOptions() & QSIZE_LIMITS) ? maximum_ : 0x7FFFFFFF;
}

void FXQSizeSpinner::setSizeLimits(int64_t minimum, int64_t maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    setLimits(getSizeMinimum(), getSizeMaximum());
    refresh();
}

FXQWizardSizeSpinner::FXQWizardSizeSpinner(uint64_t* binding, uint32_t widgetOptions,
                                           uint32_t minimumLow, uint32_t minimumHigh,
                                           uint32_t maximumLow, uint32_t maximumHigh)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), widgetOptions, binding),
      minimum_(int64_t((uint64_t(minimumHigh) << 32) | minimumLow)),
      maximum_(int64_t((uint64_t(maximumHigh) << 32) | maximumLow)) {}

FXWindow* FXQWizardSizeSpinner::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    auto* spinner =
        new FXQSizeSpinner(parent, 10, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    widget_ = spinner;
    spinner->setSizeLimits(minimum_, maximum_);
    if (auto* v = static_cast<uint64_t*>(binding_)) spinner->setValue(int64_t(*v));
    return widget_;
}

int32_t FXQWizardSizeSpinner::readValue(void* binding) {
    auto* v = static_cast<uint64_t*>(binding);
    if (!v || !widget_) return 0;
    auto* spinner = static_cast<FXQSizeSpinner*>(widget_);
    const uint64_t value = uint64_t(spinner->getValue());
    if (value != *v) {
        *v = value;
        return 1;
    }
    spinner->refresh();
    return 0;
}

void FXQWizardSizeSpinner::reload() {
    if (widget_) static_cast<FXQSizeSpinner*>(widget_)->refresh();
}
