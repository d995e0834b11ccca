/*
 * Makes the toolkit widgets of the wizard's value sub-items and carries values between them and
 * the bound variables. createWidget stores the widget in widget_, showValue copies the variable
 * into it, and readValue copies the widget's value back and answers 1 only if the variable
 * changed. Integer widgets are reached by value messages instead of their own classes, so one pair
 * of methods in FXQWizardChoose serves several of them. Until createWidget has run, showValue does
 * nothing.
 */
#include "fox_supp/fxq_wizard_choice.h"

#include <string>

#include "fox_supp/fxq_follow_box.h"
#include "fox_supp/fxq_sizer.h"
#include "fox_supp/fxq_text_view.h"
#include "processor/catalogue.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_spinner.h"
#include "toolkit/fx_text_field.h"

namespace {

FXString Decimal(int64_t v) {
    const std::string s = std::to_string(v);
    return FXString(icu::UnicodeString::fromUTF8(s));
}

// Bindings are kept untyped, so the integer choices rely on theirs pointing to an int32_t; another
// width would be read and written wrongly.
int32_t* IntOf(void* binding) {
    return static_cast<int32_t*>(binding);
}

}  // namespace

// --- integer choices ---

FXQWizardChoose::FXQWizardChoose(int32_t index, const FXString& text, const FXString& description,
                                 uint32_t widgetOptions, int32_t* binding)
    : FXQWizardBaseSubitem(index, text, description, widgetOptions, binding) {}

int32_t FXQWizardChoose::readValue(void* binding) {
    int32_t value = 0;
    if (widget_) widget_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &value);
    int32_t* v = IntOf(binding);
    // An equal value is not written and counts as no change, so the caller can tell a real edit
    // from a mere reading.
    if (!v || *v == value) return 0;
    *v = value;
    return 1;
}

void FXQWizardChoose::showValue() {
    int32_t* v = IntOf(binding_);
    if (!widget_ || !v) return;
    // The widget gets a pointer to a copy, so handling the message cannot alter the bound
    // variable.
    int32_t copy = *v;
    widget_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &copy);
}

FXWindow* FXQWizardRadio::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    widget_ = new FXRadioButton(parent, text_, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    return widget_;
}

int32_t FXQWizardRadio::readValue(void* binding) {
    int32_t value = 0;
    if (widget_) widget_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &value);
    int32_t* v = IntOf(binding);
    // An unmarked button must not write: the variable is shared by the group, and its value
    // belongs to the button that is marked.
    if (value == 0 || !v) return 0;
    // A marked button reads 1, so index 3 gives 1 * 3 = 3. If the variable held 2 it becomes 3 and
    // the answer is 1, while the button with index 2 reads 0 and leaves it alone.
    const int32_t candidate = value * index_;
    if (candidate == *v) return 0;
    *v = candidate;
    return 1;
}

void FXQWizardRadio::showValue() {
    int32_t* v = IntOf(binding_);
    if (!widget_ || !v) return;
    // Each button judges only itself, so the whole group has to be shown for the old mark to go. A
    // variable that matches no index leaves them all unmarked.
    widget_->handleMessage(
        nullptr, FXSEL(MsgCommand, *v == index_ ? FXWindow::Check : FXWindow::Uncheck), nullptr);
}

bool FXQWizardRadio::wantsFocus(void* itemBinding) {
    // A radio button without a variable of its own is compared with the item's, so the focus can
    // go to the button that is currently chosen.
    int32_t* v = IntOf(binding_ ? binding_ : itemBinding);
    return focus_ != 0 || (v && *v == index_);
}

FXWindow* FXQWizardCheck::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    // The check state travels as an integer through the inherited readValue and showValue.
    widget_ = new FXCheckButton(parent, text_, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    return widget_;
}

FXQWizardSlider::FXQWizardSlider(int32_t index, uint32_t widgetOptions, int32_t* binding,
                                 int32_t minimum, int32_t maximum, int32_t increment)
    : FXQWizardChoose(index, FXString(), FXString(), widgetOptions, binding),
      minimum_(minimum),
      maximum_(maximum),
      increment_(increment) {}

FXWindow* FXQWizardSlider::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    auto* column = new FXVerticalFrame(parent, 0xC00, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    auto* slider = new FXSlider(column, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    // The slider, not the column around it, becomes widget_, because the value messages are sent
    // to widget_.
    widget_ = slider;
    // With this bit in the options the slider gets no row of numbers.
    if (!(widgetOptions_ & 0x200000)) {
        auto* row = new FXHorizontalFrame(column, 0x8400, 0, 0, 0, 0, 2, 2, 0, 20, 4, 4);
        // The counter has 64 bits so that it can step past a maximum of 2147483647 and end the
        // loop. Both ends get a label: 1 to 5 makes five, and a minimum above the maximum makes
        // none.
        for (int64_t n = minimum_; n <= maximum_; ++n)
            new FXLabel(row, Decimal(n), nullptr, 0x20400, 0, 0, 0, 0, 2, 2, 2, 2);
    }
    slider->setRange(minimum_, maximum_);
    slider->setIncrement(increment_);
    return widget_;
}

FXWindow* FXQWizardSizer::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    widget_ = new FXQSizer(parent, target, id, widgetOptions_);
    return widget_;
}

FXQWizardSpinner::FXQWizardSpinner(int32_t index, const FXString& text, uint32_t widgetOptions,
                                   int32_t* binding, int32_t minimum, int32_t maximum,
                                   int32_t columns)
    : FXQWizardChoose(index, text, FXString(), widgetOptions, binding),
      minimum_(minimum),
      maximum_(maximum),
      columns_(columns) {}

FXWindow* FXQWizardSpinner::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    auto* spinner =
        new FXSpinner(parent, columns_, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    widget_ = spinner;
    spinner->setRange(minimum_, maximum_);
    return widget_;
}

FXWindow* FXQWizardProgressBar::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    // The bar is moved by the inherited showValue, like the other integer widgets.
    widget_ = new FXProgressBar(parent, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    return widget_;
}

// --- the follow box ---

FXQWizardFollowBox::FXQWizardFollowBox(int32_t index, const FXString& text, uint32_t widgetOptions,
                                       uint64_t* binding, uint64_t total, uint64_t low,
                                       uint64_t high, uint64_t minimum, uint64_t maximum)
    : FXQWizardBaseSubitem(index, text, FXString(), widgetOptions, binding),
      total_(total),
      low_(low),
      high_(high),
      minimum_(minimum),
      maximum_(maximum) {}

FXWindow* FXQWizardFollowBox::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    auto* box = new FXQFollowBox(parent, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    box->setTotal(total_);
    // The range message carries two 64-bit amounts, the minimum first.
    uint64_t limits[2] = {minimum_, maximum_};
    box->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntRange), limits);
    // High is given both before and after low: should the box hold one end against the other, the
    // first call makes room for low and the second settles high against the final low.
    box->setHigh(high_);
    box->setLow(low_);
    box->setHigh(high_);
    widget_ = box;
    return widget_;
}

int32_t FXQWizardFollowBox::readValue(void* binding) {
    // The same value message as in the integer choices, but with 64 bits behind the pointer, which
    // is why this class cannot share their readValue and showValue.
    uint64_t value = 0;
    if (widget_) widget_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &value);
    auto* v = static_cast<uint64_t*>(binding);
    if (!v || *v == value) return 0;
    *v = value;
    return 1;
}

void FXQWizardFollowBox::showValue() {
    auto* v = static_cast<uint64_t*>(binding_);
    if (!widget_ || !v) return;
    uint64_t copy = *v;
    widget_->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &copy);
}

// --- texts ---

FXQWizardTextField::FXQWizardTextField(FXString* binding, int32_t columns, const FXString& text,
                                       uint32_t widgetOptions)
    : FXQWizardBaseSubitem(-1, text, FXString(), widgetOptions, binding), columns_(columns) {}

FXWindow* FXQWizardTextField::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    widget_ = new FXTextField(parent, columns_, target, id, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    return widget_;
}

int32_t FXQWizardTextField::readValue(void* binding) {
    auto* s = static_cast<FXString*>(binding);
    if (!s || !widget_) return 0;
    // The cast relies on createWidget, which puts nothing but an FXTextField into widget_.
    const FXString text = static_cast<FXTextField*>(widget_)->getText();
    if (FXString::compare(text, *s) == 0) return 0;
    *s = text;
    return 1;
}

void FXQWizardTextField::showValue() {
    auto* s = static_cast<FXString*>(binding_);
    if (!s || !widget_) return;
    auto* field = static_cast<FXTextField*>(widget_);
    // The text is set only if it differs, so showing an unchanged value does not touch a field the
    // user may be typing in.
    if (FXString::compare(field->getText(), *s) != 0) field->setText(*s);
}

FXQWizardStatic::FXQWizardStatic(const FXString& text, FXImage* icon, uint32_t widgetOptions,
                                 uint32_t textColour, uint32_t backColour)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), widgetOptions, nullptr),
      label_(text),
      icon_(icon),
      textColour_(textColour),
      backColour_(backColour) {}

// Target and identifier are left unused, so the label reports to nobody.
FXWindow* FXQWizardStatic::createWidget(FXWindow* parent, FXObject*, uint32_t) {
    auto* label = new FXLabel(parent, label_, icon_, widgetOptions_, 0, 0, 0, 0, 2, 2, 2, 2);
    // Only kWizardNoColour keeps the label's default; a colour of 0 is set like any other.
    if (textColour_ != kWizardNoColour) label->setTextColour(textColour_);
    if (backColour_ != kWizardNoColour) label->setBackColor(FXColorRef::makeColor(backColour_));
    widget_ = label;
    return widget_;
}

FXQWizardDescription::FXQWizardDescription(FXQWizardBaseItem* first, int32_t* binding,
                                           uint32_t widgetOptions)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), widgetOptions, binding), first_(first) {}

FXWindow* FXQWizardDescription::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    const char16_t* title = Processor::MessageText(913);
    // A missing or empty catalogue text falls back to the English word, so the box is never
    // without a title.
    auto* box = new FXGroupBox(parent, FXString(title && *title ? title : u"Description"),
                               widgetOptions_, 0, 0, 0, 0, 4, 0, 0, 0, 4, 4);
    auto* view = new FXQTextView(box, target, id, 0x318C00);
    if (FXApp* app = parent->getApp()) view->setBackColor(app->getBaseColor());
    // The outer box stands for the sub-item, while view_ keeps the inner text view that showValue
    // fills.
    widget_ = box;
    view_ = view;
    return widget_;
}

// Follows the bound variable and not the buttons themselves, so a new choice appears only once
// readValue has stored it and this runs again. The items are walked from first_ by plain pointers
// and must still exist.
void FXQWizardDescription::showValue() {
    int32_t* v = IntOf(binding_);
    if (!widget_ || !view_ || !v) return;
    for (FXQWizardBaseItem* item = first_; item; item = item->getNext())
        for (FXQWizardBaseSubitem* s = item->getFirstSubitem(); s; s = s->getNext())
            if (s->getIndex() == *v) {
                static_cast<FXQTextView*>(view_)->setText(s->getDescription());
                return;
            }
}
