// FXSpinner: an integer edited with a text field and two arrow buttons
// stacked at its right end. The arrows and the Up and Down keys step the
// value by the increment, optionally wrapping around the range; typing sets
// the value directly. Steps are computed in 64 bits so that no range end
// wraps into the other.
#pragma once

#include <climits>
#include <cstdint>

#include "toolkit/fx_packer.h"

class FXArrowButton;
class FXFont;
class FXTextField;

constexpr uint32_t SPIN_CYCLIC = 0x20000;
constexpr uint32_t SPIN_NO_TEXT = 0x40000;
constexpr uint32_t SPIN_NO_MAX = 0x80000;
constexpr uint32_t SPIN_NO_MIN = 0x100000;
constexpr uint32_t SPIN_PLAIN_DIGITS = 0x200000;
constexpr uint32_t SPIN_STYLE_MASK = 0x1e0000;

class FXSpinner : public FXPacker {
    FXDECLARE(FXSpinner)
public:
    enum : uint32_t { Increment = 62, Decrement = 63, Entry = 64 };

    FXSpinner(FXWindow* parent, int32_t columns, FXObject* target = nullptr, uint32_t id = 0,
              uint32_t options = 0x3000, int32_t x = 0, int32_t y = 0, int32_t width = 0,
              int32_t height = 0, int32_t paddingLeft = 1, int32_t paddingRight = 1,
              int32_t paddingTop = 1, int32_t paddingBottom = 1);

    void create() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    virtual void setValue(int32_t v);
    int32_t getValue() const { return value_; }
    void setRange(int32_t low, int32_t high);
    void getRange(int32_t& low, int32_t& high) const {
        low = rangeLow_;
        high = rangeHigh_;
    }
    void setIncrement(int32_t n);
    int32_t getIncrement() const { return increment_; }
    void increment();
    void decrement();
    bool isCyclic() const { return (options_ & SPIN_CYCLIC) != 0; }
    void setCyclic(bool cyclic);
    bool isTextVisible() const;
    void setTextVisible(bool shown);
    void setSpinnerStyle(uint32_t style);
    uint32_t getSpinnerStyle() const { return options_ & SPIN_STYLE_MASK; }
    void setEditable(bool editable);
    bool isEditable() const;
    void setFont(FXFont* font);
    FXFont* getFont() const;
    void setHelpText(const FXString& text);
    const FXString& getHelpText() const;
    void setTipText(const FXString& text);
    const FXString& getTipText() const;
    FXTextField* getTextField() const { return textField_; }
    FXArrowButton* getUpButton() const { return upButton_; }
    FXArrowButton* getDownButton() const { return downButton_; }

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdIncrement(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdIncrement(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdDecrement(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDecrement(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdEntry(FXObject* sender, FXSelector sel, void* data);
    int32_t onChgEntry(FXObject* sender, FXSelector sel, void* data);

    // The step arithmetic, in 64 bits: the value after one step of delta
    // (positive or negative) in low..high, clamped or wrapped.
    static int32_t stepped(int32_t value, int64_t delta, int32_t low, int32_t high, bool cyclic);

protected:
    // For loading: no parts, the whole range, increment and value 1.
    FXSpinner() : rangeLow_(INT32_MIN), rangeHigh_(INT32_MAX), increment_(1), value_(1) {}

private:
    FXString shown(int32_t v) const;
    void notify(uint32_t type);

    FXTextField* textField_ = nullptr;
    FXArrowButton* upButton_ = nullptr;
    FXArrowButton* downButton_ = nullptr;
    int32_t rangeLow_ = 0, rangeHigh_ = 100, increment_ = 1, value_ = 0;
};
