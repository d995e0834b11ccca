#include "processor/operation_context.h"

#include <unordered_set>

#include "processor/control.h"

namespace Processor {

OperationContextImpl::OperationContextImpl() = default;

OperationContextImpl::~OperationContextImpl() {
    // Each control once, though it may stand under several keys or have been
    // replaced and registered again: stored ones in key order, then the
    // replaced ones.
    std::unordered_set<Control*> deleted;
    for (auto& [key, control] : controls_)
        if (control && deleted.insert(control).second) delete control;
    for (Control* control : replaced_)
        if (deleted.insert(control).second) delete control;
    controls_.clear();
    replaced_.clear();
    target_.Reset();
}

uint32_t OperationContextImpl::Show(const DaTextRecord& message) {
    AutoRef<Messenger> target = target_.Get();
    return target ? target->Show(message) : 0;
}

void OperationContextImpl::Dismiss(uint32_t key) {
    if (AutoRef<Messenger> target = target_.Get()) target->Dismiss(key);
}

void OperationContextImpl::DismissAll() {
    if (AutoRef<Messenger> target = target_.Get()) target->DismissAll();
}

Control* OperationContextImpl::RegisterControl(uint32_t key, Control* control) {
    Control*& slot = controls_[key];
    if (slot && slot != control) replaced_.push_back(slot);
    slot = control;
    if (control) std::erase(replaced_, control);
    return control;
}

Control* OperationContextImpl::GetControl(uint32_t key) {
    auto it = controls_.find(key);
    return it == controls_.end() ? nullptr : it->second;
}

void OperationContextImpl::RefreshControls(uint32_t reason) {
    for (auto& [key, control] : controls_)
        if (control && control->Refresh(reason)) control->NotifyListeners(reason);
}

void OperationContextImpl::SetMessenger(const AutoRef<Messenger>& messenger) {
    target_ = messenger;
}

AutoRef<Messenger> OperationContextImpl::GetMessenger() {
    return target_.Get();
}

void OperationContextImpl::ControlChanged(Control*, uint32_t) {
    RefreshControls(kRefreshAll);
}

}  // namespace Processor
