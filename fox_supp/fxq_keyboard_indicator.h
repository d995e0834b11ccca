// The keyboard-layout indicator: a small white-on-dark-blue label in the
// lower right corner of the screen with the name of the keyboard layout in
// force, shown when the keyboard has more than one layout. It follows the
// keymap-changed message, whose data is the new layout's name.
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

class FXQKeyboardIndicator : public FXLabel {
    FXDECLARE(FXQKeyboardIndicator)
public:
    FXQKeyboardIndicator(FXWindow* parent, uint32_t options = 0);

    // Data: the layout's name as the keyboard keeps it (UTF-16 units, at
    // most 8, NUL-terminated when shorter).
    int32_t onKeymapChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQKeyboardIndicator() = default;
};

// Fills the application's keyboard-indicator slots (the indicator, and the
// console keyboard's layout count).
void FXQInstallKeyboardIndicator();
