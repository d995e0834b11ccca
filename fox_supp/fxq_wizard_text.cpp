/*
 * Puts a multi-line editor bound to a string on a wizard page; reload() copies the string into the
 * editor and readValue() copies the text back, both doing nothing until createWidget() has made
 * the widget.
 */
#include "fox_supp/fxq_wizard_text.h"

#include "toolkit/fx_packer.h"
#include "toolkit/fx_text.h"

FXQWizardText::FXQWizardText(FXString* binding, uint32_t widgetOptions)
    : FXQWizardBaseSubitem(-1, FXString(), FXString(), widgetOptions, binding) {}

FXWindow* FXQWizardText::createWidget(FXWindow* parent, FXObject* target, uint32_t id) {
    FXWindow* home = parent;
    uint32_t options = widgetOptions_;
    // Either of bits 12-13 gives the editor a frame. For 0x103000 the frame gets 0x3000 and the
    // editor 0x102C00, so the read-only bit reaches the editor alone.
    if (widgetOptions_ & 0x3000) {
        home = new FXVerticalFrame(parent, (widgetOptions_ & 0xFBF) | 0x3000, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0);
        options = (widgetOptions_ & ~0x1000u) | 0xC00;
    }
    auto* editor = new FXText(home, target, id, options);
    editor->setDefault(1);
    editor->setMaxLength(limited_ != 0, maximum_);
    widget_ = editor;
    return widget_;
}

// Returns 1 only when the text differed and the string was written.
int32_t FXQWizardText::readValue(void* binding) {
    auto* s = static_cast<FXString*>(binding);
    if (!s || !widget_) return 0;
    const FXString text = static_cast<FXText*>(widget_)->getText();
    if (FXString::compare(text, *s) == 0) return 0;
    *s = text;
    return 1;
}

void FXQWizardText::reload() {
    auto* s = static_cast<FXString*>(binding_);
    if (s && widget_) static_cast<FXText*>(widget_)->setText(*s);
}

// An editor made with QWIZTEXT_READONLY is left alone, since clearing the style here would make it
// editable.
void FXQWizardText::enable() {
    if (!widget_ || (widgetOptions_ & QWIZTEXT_READONLY)) return;
    auto* editor = static_cast<FXText*>(widget_);
    editor->setTextStyle(editor->getTextStyle() & ~TEXT_READONLY);
}

void FXQWizardText::disable() {
    if (!widget_) return;
    auto* editor = static_cast<FXText*>(widget_);
    editor->setTextStyle(editor->getTextStyle() | TEXT_READONLY);
}
