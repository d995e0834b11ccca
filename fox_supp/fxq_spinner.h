// Spin boxes of the widget layer: a text field with two arrow buttons for
// 64-bit values, also used for byte sizes shown with a unit (every size
// field of the wizards). The base class holds the parts, the keys and the
// layout; FXQSpinner holds the value, the limits and the text form.
//
// Values, limits and steps are 64-bit everywhere: a typed number is read in
// 64 bits and held to the limits, and the changed message carries the value
// at pointer width. On a 32-bit build that is the low half, so size readers
// take getValue() from the spinner rather than the message data.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_string.h"

class FXArrowButton;
class FXTextField;

// No text field; no arrows (and no limit marks); size mode.
constexpr uint32_t QSPIN_NO_TEXT = 0x100000;
constexpr uint32_t QSPIN_NO_ARROWS = 0x200000;
constexpr uint32_t QSPIN_SIZE = 0x80000;

class FXQBaseSpinner : public FXPacker {
    FXDECLARE(FXQBaseSpinner)
public:
    enum : uint32_t { Up = 62, Down = 63, Entry = 64 };

    FXQBaseSpinner(FXWindow* parent, int32_t columns, FXObject* target = nullptr, uint32_t id = 0,
                   uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                   int32_t height = 0);

    virtual void increment() {}
    virtual void decrement() {}
    virtual void setFromText(const FXString&) {}
    virtual bool atMinimum() const { return false; }
    virtual bool atMaximum() const { return false; }
    virtual int64_t value() const { return 0; }

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    FXTextField* getTextField() const { return textField_; }
    FXArrowButton* getUpButton() const { return up_; }
    FXArrowButton* getDownButton() const { return down_; }

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusSelf(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdUp(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdEntry(FXObject* sender, FXSelector sel, void* data);
    int32_t onChgEntry(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQBaseSpinner() = default;

private:
    FXTextField* textField_ = nullptr;
    FXArrowButton* up_ = nullptr;
    FXArrowButton* down_ = nullptr;
};

class FXQSpinner : public FXQBaseSpinner {
    FXDECLARE(FXQSpinner)
public:
    FXQSpinner(FXWindow* parent, int32_t columns, FXObject* target = nullptr, uint32_t id = 0,
               uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0, int32_t width = 0,
               int32_t height = 0);

    void increment() override;
    void decrement() override;
    // A typed text, held to the limits. A text that reads as nothing, and
    // the field's own unchanged text, keep the value exactly.
    void setFromText(const FXString& text) override;
    bool atMinimum() const override { return atMinimum_; }
    bool atMaximum() const override { return atMaximum_; }
    int64_t value() const override { return value_; }

    // Stores the value unclamped and tells the target (MsgChanged); the
    // text follows at the next refresh.
    virtual void setValue(int64_t v);
    virtual int64_t getValue() const { return value_; }
    // Held to the maximum, then raised to the minimum.
    virtual void setClampedValue(int64_t v);
    virtual FXString format(int64_t v);
    // The value a text stands for; the value held when it reads as none.
    virtual int64_t parse(const FXString& text);
    // False when the text is no number (size mode: no size); v is then
    // left alone. An empty number field stands for the minimum.
    bool readText(const FXString& text, int64_t& v);

    void setLimits(int64_t minimum, int64_t maximum) {
        minimum_ = minimum;
        maximum_ = maximum;
    }
    int64_t getMinimum() const { return minimum_; }
    int64_t getMaximum() const { return maximum_; }
    int64_t getStep() const { return step_; }
    int32_t getUnit() const { return unit_; }

    // Step, limit marks and text from the value.
    void refresh() override;

protected:
    FXQSpinner() = default;

private:
    int64_t step_ = 1;
    int32_t unit_ = 0;
    int32_t digits_ = -1;
    int64_t minimum_ = 0;
    int64_t maximum_ = 0x7FFFFFFF;
    bool atMaximum_ = false;
    bool atMinimum_ = false;
    int64_t value_ = 0;
    // The text refresh last put into the field.
    FXString shown_;
    bool shownValid_ = false;
};
