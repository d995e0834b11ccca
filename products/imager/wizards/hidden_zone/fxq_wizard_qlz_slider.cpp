#include "products/imager/wizards/hidden_zone/fxq_wizard_qlz_slider.h"

#include <algorithm>

#include "toolkit/fx_slider.h"

namespace {

// Positions per unit stay below 2^30, well inside the base slider's range.
constexpr uint32_t kPositionBits = 30;
// Without the row of numbers under the slider.
constexpr uint32_t kNoNumbers = 0x200000;

}  // namespace

uint64_t QLZSliderUnit(uint64_t maximum) {
    // u * 2^30 > maximum exactly when u > floor(maximum / 2^30); shifting
    // the maximum avoids the product's overflow for maxima near 2^64.
    const uint64_t whole = maximum >> kPositionBits;
    uint64_t u = 1;
    while (u <= whole) u <<= 1;
    return u;
}

FXQWizardQLZSlider::FXQWizardQLZSlider(int32_t index, uint32_t widgetOptions, uint64_t* bound)
    : FXQWizardSlider(index, widgetOptions | kNoNumbers, nullptr, 1, 100, 1), bound_(bound) {
    setBinding(&position_);
}

FXWindow* FXQWizardQLZSlider::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    FXWindow* w = FXQWizardSlider::createWidget(parent, target, id);
    pushToWidget();
    return w;
}

uint64_t FXQWizardQLZSlider::clamp(uint64_t v) const {
    return std::clamp(v, minimum_, maximum_);
}

void FXQWizardQLZSlider::pushToWidget() {
    auto* slider = dynamic_cast<FXSlider*>(widget_);
    if (!slider) return;
    slider->setRange(int32_t(minimum_ / unit_), int32_t(maximum_ / unit_));
    slider->setIncrement(increment_);
    slider->setValue(position_);
}

void FXQWizardQLZSlider::setRange(uint64_t minimum, uint64_t maximum) {
    const uint64_t value = uint64_t(std::max(position_, 0)) * unit_;
    minimum_ = minimum;
    maximum_ = std::max(minimum, maximum);
    unit_ = QLZSliderUnit(maximum_);
    position_ = int32_t(clamp(value) / unit_);
    pushToWidget();
}

void FXQWizardQLZSlider::setStep(uint64_t bytes) {
    // A step below one unit would leave the keys without any effect.
    increment_ = int32_t(std::max<uint64_t>(bytes / unit_, 1));
    pushToWidget();
}

void FXQWizardQLZSlider::setValue(uint64_t v) {
    position_ = int32_t(clamp(v) / unit_);
    pushToWidget();
}

uint64_t FXQWizardQLZSlider::getValue() const {
    return clamp(uint64_t(std::max(position_, 0)) * unit_);
}

int32_t FXQWizardQLZSlider::readValue(void*) {
    if (!FXQWizardSlider::readValue(&position_)) return 0;
    // Rounded down to a unit, a position may lie below the minimum the
    // bounds probe found: the size written is clamped into the range.
    reported_ = getValue();
    if (!bound_ || *bound_ == reported_) return 0;
    *bound_ = reported_;
    return 1;
}

void FXQWizardQLZSlider::showValue() {
    if (bound_) position_ = int32_t(clamp(*bound_) / unit_);
    pushToWidget();
}
