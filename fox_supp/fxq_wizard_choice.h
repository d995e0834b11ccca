// The value sub-items of wizard pages. The choice family binds a 32-bit
// integer variable to a toolkit widget through the value commands: radio
// buttons (a group shares one variable and each sets it to its own index),
// check buttons, sliders with a row of numbers, the split sizer, spinners
// and progress bars. The follow box binds a 64-bit variable (its amounts are
// sectors). Text fields bind a string; a static label binds nothing; a
// description shows the text of whichever sub-item the variable selects.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_wizard_items.h"

class FXImage;

class FXQWizardChoose : public FXQWizardBaseSubitem {
public:
    FXQWizardChoose(int32_t index, const FXString& text, const FXString& description,
                    uint32_t widgetOptions, int32_t* binding);
    int32_t readValue(void* binding) override;
    void showValue() override;
};

class FXQWizardRadio : public FXQWizardChoose {
public:
    using FXQWizardChoose::FXQWizardChoose;
    FXWindow* createFrame(FXWindow* parent) override { return parent; }
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    void showValue() override;
    bool wantsFocus(void* itemBinding) override;
};

class FXQWizardCheck : public FXQWizardChoose {
public:
    using FXQWizardChoose::FXQWizardChoose;
    FXWindow* createFrame(FXWindow* parent) override { return parent; }
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
};

class FXQWizardSlider : public FXQWizardChoose {
public:
    FXQWizardSlider(int32_t index, uint32_t widgetOptions, int32_t* binding, int32_t minimum,
                    int32_t maximum, int32_t increment);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;

private:
    int32_t minimum_, maximum_, increment_;
};

class FXQWizardSizer : public FXQWizardChoose {
public:
    using FXQWizardChoose::FXQWizardChoose;
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
};

class FXQWizardSpinner : public FXQWizardChoose {
public:
    FXQWizardSpinner(int32_t index, const FXString& text, uint32_t widgetOptions, int32_t* binding,
                     int32_t minimum, int32_t maximum, int32_t columns);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;

private:
    int32_t minimum_, maximum_, columns_;
};

class FXQWizardProgressBar : public FXQWizardChoose {
public:
    using FXQWizardChoose::FXQWizardChoose;
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
};

// Binds a 64-bit variable: the follow box's value (low or high).
class FXQWizardFollowBox : public FXQWizardBaseSubitem {
public:
    FXQWizardFollowBox(int32_t index, const FXString& text, uint32_t widgetOptions,
                       uint64_t* binding, uint64_t total, uint64_t low, uint64_t high,
                       uint64_t minimum, uint64_t maximum);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    void showValue() override;

private:
    uint64_t total_, low_, high_, minimum_, maximum_;
};

class FXQWizardTextField : public FXQWizardBaseSubitem {
public:
    FXQWizardTextField(FXString* binding, int32_t columns, const FXString& text,
                       uint32_t widgetOptions);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    int32_t readValue(void* binding) override;
    void showValue() override;

private:
    int32_t columns_;
};

// 0xEFFFFFFF: no colour of its own.
constexpr uint32_t kWizardNoColour = 0xEFFFFFFFu;

class FXQWizardStatic : public FXQWizardBaseSubitem {
public:
    FXQWizardStatic(const FXString& text, FXImage* icon, uint32_t widgetOptions,
                    uint32_t textColour = kWizardNoColour, uint32_t backColour = kWizardNoColour);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;

private:
    FXString label_;
    FXImage* icon_;
    uint32_t textColour_, backColour_;
};

class FXQWizardDescription : public FXQWizardBaseSubitem {
public:
    FXQWizardDescription(FXQWizardBaseItem* first, int32_t* binding, uint32_t widgetOptions);
    FXWindow* createWidget(FXWindow* parent, FXObject* target, uint32_t id) override;
    void showValue() override;

private:
    FXQWizardBaseItem* first_;
    FXWindow* view_ = nullptr;
};
