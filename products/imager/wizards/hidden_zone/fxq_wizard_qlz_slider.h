// The size slider of the hidden zone's size page. It works in bytes up to
// 64 bits over the base slider's 32-bit positions: one position is `unit`
// bytes, the smallest power of two for which 2^30 positions exceed the
// maximum. Positions are whole units, so a value read back is rounded down
// to a unit and then clamped to [minimum, maximum]: the wizard never gets a
// size the bounds probe refused. The row of numbers under the base slider
// is left out (it would count positions, not sizes).
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_choice.h"

// The bytes of one slider position for a maximum of `maximum` bytes.
uint64_t QLZSliderUnit(uint64_t maximum);

class FXQWizardQLZSlider : public FXQWizardSlider {
public:
    // bound: the wizard's size in bytes (may be null); the slider writes it
    // when the user moves the slider.
    FXQWizardQLZSlider(int32_t index, uint32_t widgetOptions, uint64_t* bound);

    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    // The user's move: the bound size becomes the position's bytes,
    // clamped; 1 when it changed.
    int32_t readValue(void* binding) override;
    // Follows the bound size (the size field may have changed it).
    void showValue() override;

    // The range in bytes; the unit follows the maximum (a maximum below the
    // minimum is raised to it).
    void setRange(uint64_t minimum, uint64_t maximum);
    // The step in bytes: at least one position.
    void setStep(uint64_t bytes);
    // Moves the slider to v, clamped to the range.
    void setValue(uint64_t v);
    // The position's bytes, clamped to the range.
    uint64_t getValue() const;

    uint64_t unit() const { return unit_; }
    uint64_t minimum() const { return minimum_; }
    uint64_t maximum() const { return maximum_; }
    int32_t position() const { return position_; }
    int32_t increment() const { return increment_; }
    // What the slider last wrote into the bound size (0: nothing yet).
    uint64_t lastReported() const { return reported_; }

private:
    uint64_t clamp(uint64_t v) const;
    void pushToWidget();

    uint64_t unit_ = 1;
    uint64_t minimum_ = 1;
    uint64_t maximum_ = 100;
    uint64_t* bound_;
    int32_t position_ = 1;
    int32_t increment_ = 1;
    uint64_t reported_ = 0;
};
