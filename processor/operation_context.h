// The messenger that one operation carries: it passes every message on to a
// target messenger that can be exchanged while the operation lives (the
// GUI's when a dialog shows the operation), and it owns the operation's
// value controls under small numeric keys, so that a change of one control
// refreshes all the others.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "processor/gc/member_ref.h"
#include "processor/messenger.h"

namespace Processor {

class Control;

class OperationContext : public virtual Messenger {
    PROCESSOR_INTERFACE(OperationContext, IID::OperationContext, Messenger)
public:
    // Stores the control (owned from now on) and gives it back. A control
    // already under the key leaves the map: it is no longer refreshed or
    // found, but stays alive (a dialog may still be bound to it) until the
    // context goes.
    virtual Control* RegisterControl(uint32_t key, Control* control) = 0;
    virtual Control* GetControl(uint32_t key) = 0;
    virtual void RefreshControls(uint32_t reason) = 0;
    virtual void SetMessenger(const AutoRef<Messenger>& messenger) = 0;
    virtual AutoRef<Messenger> GetMessenger() = 0;
    virtual void ControlChanged(Control* control, uint32_t reason) = 0;
};

// Reason given to the controls when one of them changed.
constexpr uint32_t kRefreshAll = 0xffffffff;

class OperationContextImpl : public virtual OperationContext {
    PROCESSOR_IMPLEMENTS(OperationContext)
public:
    OperationContextImpl();
    ~OperationContextImpl() override;

    // Messenger: passed on to the target; no target answers 0.
    uint32_t Show(const DaTextRecord& message) override;
    void Dismiss(uint32_t key) override;
    void DismissAll() override;

    Control* RegisterControl(uint32_t key, Control* control) override;
    Control* GetControl(uint32_t key) override;
    // Refresh of every control in key order; the listeners of those that
    // changed are told.
    void RefreshControls(uint32_t reason) override;
    void SetMessenger(const AutoRef<Messenger>& messenger) override;
    AutoRef<Messenger> GetMessenger() override;
    void ControlChanged(Control* control, uint32_t reason) override;

private:
    std::map<uint32_t, Control*> controls_;
    // Controls replaced under their key, deleted with the context.
    std::vector<Control*> replaced_;
    MemberRef<Messenger> target_{this};
};

}  // namespace Processor
