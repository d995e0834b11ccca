// Value controls of a planned partition: a page binds its size, space
// before, space after and label widgets to these; each reads its quantity
// from the open operation context through the parameter calls, steps it by
// a sensible amount and writes changes back as parameter sets. Values are
// 64-bit throughout: sizes and positions past 2 TiB are common.
#pragma once

#include <cstdint>

#include "processor/control.h"
#include "processor/string.h"

namespace DaProcessor {

class DaValueControl : public Processor::SizeControl {
public:
    // Flags beside SizeControl::kFractionalStep.
    static constexpr uint32_t kCylinderStep = 0x2;
    static constexpr uint32_t kSectorsShownAsBytes = 0x4;

    DaValueControl(Processor::OperationContext* context, uint32_t set_id, uint32_t get_id,
                   uint32_t flags);

    void StepUp() override;
    void StepDown() override;
    bool IsAtMinimum() override;
    bool IsAtMaximum() override;
    double GetValue() override;
    void SetValue(double value) override;
    bool Refresh(uint32_t reason) override;
    uint32_t GetStep(double value) override;

    uint64_t CachedValue() const { return value_; }

protected:
    // Bytes per unit shown: the sector size when sectors are shown as bytes.
    double Scale();
    // False when a byte value cannot be turned into sectors (no sector size).
    bool CanScale();
    // A shown value back in the parameter's units, truncated toward zero;
    // negative gives 0, beyond 64 bits the largest value.
    uint64_t Unscaled(double value);

    uint32_t set_id_;
    uint32_t get_id_;
    uint64_t value_ = 0;
};

// The free space in front of the planned partition: its value is the full
// begin, shown as the distance from the region's start.
class DaSpaceBefore : public DaValueControl {
public:
    DaSpaceBefore(Processor::OperationContext* context, uint32_t flags);

    bool IsAtMinimum() override;
    bool IsAtMaximum() override;
    double GetValue() override;
    void SetValue(double value) override;

protected:
    // Re-reads the region's limits when the region or the primary choice
    // changed since the last time.
    void UpdateLimits();

    uint64_t free_begin_ = 0;
    uint64_t primary_ = 0;
    uint64_t lower_limit_ = 0;
    uint64_t free_end_ = 0;
    bool limits_known_ = false;
};

// The free space between the planned partition's end and the region's end;
// stepping still moves the begin.
class DaSpaceAfter : public DaSpaceBefore {
public:
    DaSpaceAfter(Processor::OperationContext* context, uint32_t flags);

    double GetValue() override;
    void SetValue(double value) override;
};

// The volume label of the selected holder or the planned partition.
class DaLabel : public Processor::Control {
public:
    explicit DaLabel(Processor::OperationContext* context);

    int32_t GetText(Processor::String& text) override;
    void SetText(const Processor::String& text) override;
    int32_t MaxLength() override;
    bool Refresh(uint32_t reason) override;

private:
    Processor::String label_;
    uint32_t max_length_ = 0;
};

}  // namespace DaProcessor
