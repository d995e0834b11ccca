#include "processor/control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "processor/nls/text_services.h"
#include "processor/operation_context.h"

namespace Processor {

Control::Control(OperationContext* context) : context_(nullptr, context) {}

Control::~Control() = default;

void Control::AddListener(ControlListener* listener) {
    listeners_.push_back(listener);
}

void Control::RemoveListener(ControlListener* listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
}

void Control::NotifyListeners(uint32_t reason) {
    // A copy: a listener may unbind itself while it is told.
    std::list<ControlListener*> copy = listeners_;
    for (ControlListener* l : copy) l->ControlChanged(reason);
}

void Control::Changed(uint32_t reason) {
    AutoRef<OperationContext> context = context_.Get();
    if (context) context->ControlChanged(this, reason);
}

SizeControl::SizeControl(OperationContext* context, uint32_t flags)
    : Control(context), flags_(flags) {}

int32_t SizeControl::GetText(String& text) {
    double v = GetValue();
    unit_ = PickSizeUnit(v, 0);
    digits_ = SizeDigits(v, unit_, 1000);
    text = FormatSize(v, unit_, digits_);
    return text.length();
}

void SizeControl::SetText(const String& text) {
    double value = ParseSize(text, unit_, nullptr);
    SetValue(value);
    Changed(0);
}

uint32_t SizeControl::GetStep(double) {
    return 1;
}

double SizeControl::GetStepFraction() {
    return 0.05;
}

uint32_t SizeControl::StepFor(double value) {
    if (!(flags_ & kFractionalStep)) return GetStep(value);
    double step = std::fabs(GetStepFraction() * value);
    // A step wider than 32 bits is held at the largest one rather than cut.
    if (!(step < 4294967296.0)) return std::numeric_limits<uint32_t>::max();
    return uint32_t(step);
}

}  // namespace Processor
