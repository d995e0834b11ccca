#include "fox_supp/fxq_keyboard_indicator.h"

#include <string>

#include "fox_supp/fxq_joins.h"
#include "graphics/console_keyboard.h"
#include "processor/catalogue.h"

namespace {

using K = FXQKeyboardIndicator;

const FXMapEntry kIndicatorMap[] = {
    FXMAPFUNC(MsgKeyboardChanged, 0, K, onKeymapChanged),
};

constexpr FXColor kBack = 0xFFC00000u;  // dark blue
constexpr FXColor kText = 0xFFFFFFFFu;

FXString TipText() {
    const char16_t* t = Processor::MessageText(2030);
    return FXString(t && *t ? t : u"To change the keyboard layout, press Ctrl+Shift");
}

// The layout name: at most 8 units, as the layout records keep it.
FXString LayoutName(const uint16_t* name) {
    std::u16string s;
    for (int i = 0; name && i < 8 && name[i]; ++i) s.push_back(char16_t(name[i]));
    return FXString(s.c_str());
}

FXWindow* MakeIndicator(FXWindow* parent, uint32_t options) {
    return new FXQKeyboardIndicator(parent, options);
}

int32_t Layouts() {
    GrLinuxKeyboard* kb = GrLinuxKeyboard::instance();
    return kb ? kb->layoutCount() : 0;
}

}  // namespace

FXIMPLEMENT(FXQKeyboardIndicator, FXLabel, kIndicatorMap,
            sizeof(kIndicatorMap) / sizeof(kIndicatorMap[0]))

FXQKeyboardIndicator::FXQKeyboardIndicator(FXWindow* parent, uint32_t options)
    : FXLabel(parent, FXString(u"EN"), nullptr, options, 0, 0, 10, 10, 2, 2, 2, 2) {
    setBackColor(FXColorRef::makeColor(kBack));
    setTextColour(kText);
    if (GrLinuxKeyboard* kb = GrLinuxKeyboard::instance())
        if (GrKeyLayout* l = kb->currentLayout()) setText(LayoutName(l->name()));
    setTipText(TipText());
}

int32_t FXQKeyboardIndicator::onKeymapChanged(FXObject*, FXSelector, void* data) {
    if (data) setText(LayoutName(static_cast<const uint16_t*>(data)));
    setTipText(TipText());
    return 1;
}

void FXQInstallKeyboardIndicator() {
    FXQJoins().makeKeyboardIndicator = &MakeIndicator;
    FXQJoins().keyboardLayouts = &Layouts;
}
