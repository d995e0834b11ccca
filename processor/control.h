// Value controls: the model behind one editable value of an operation's
// dialog (a size with spin buttons, a volume label). A control tells its
// operation context when it changed; the context then re-reads all its
// controls and the listeners of those whose value changed are told.
#pragma once

#include <cstdint>
#include <list>

#include "processor/gc/member_ref.h"
#include "processor/operation_context.h"
#include "processor/string.h"

namespace Processor {

// A widget bound to a control.
class ControlListener {
public:
    virtual void ControlChanged(uint32_t reason) = 0;

protected:
    ~ControlListener() = default;
};

class Control {
public:
    // The context is held weakly: a control does not keep it alive.
    explicit Control(OperationContext* context);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    virtual void AddListener(ControlListener* listener);
    // Removes the first entry of the listener; nothing when absent.
    virtual void RemoveListener(ControlListener* listener);
    // Writes the text; gives its length in UTF-16 units.
    virtual int32_t GetText(String& text) = 0;
    virtual void SetText(const String& text) = 0;
    virtual void StepUp() {}
    virtual void StepDown() {}
    // Whether the value cannot be stepped down (up); a plain control cannot
    // be stepped at all.
    virtual bool IsAtMinimum() { return true; }
    virtual bool IsAtMaximum() { return true; }
    virtual int32_t MaxLength() { return 2147483647; }
    virtual double GetValue() { return 0.0; }
    virtual void SetValue(double) {}
    virtual void NotifyListeners(uint32_t reason);
    // True when the control re-read its value and the value changed.
    virtual bool Refresh(uint32_t) { return false; }

    // Tells the context, when it is still alive, that this control changed.
    void Changed(uint32_t reason);

private:
    std::list<ControlListener*> listeners_;
    MemberRef<OperationContext, GC::kKindWeak> context_;
};

// A size in bytes, shown with an automatic unit; a typed text is read in the
// unit last shown.
class SizeControl : public Control {
public:
    // Flags bit 0: steps are a fraction of the value. Higher bits belong to
    // derived controls.
    static constexpr uint32_t kFractionalStep = 1;

    SizeControl(OperationContext* context, uint32_t flags);

    int32_t GetText(String& text) override;
    void SetText(const String& text) override;
    virtual uint32_t GetStep(double value);
    virtual double GetStepFraction();

    // The amount to step the value by: the absolute step, or the fraction of
    // the value (truncated toward zero, at most 32 bits) with kFractionalStep.
    uint32_t StepFor(double value);

    uint32_t Flags() const { return flags_; }
    int32_t ShownUnit() const { return unit_; }

private:
    int32_t unit_ = 0;
    int32_t digits_ = 0;
    uint32_t flags_;
};

}  // namespace Processor
