// The toolkit's replaceable texts: the words its own dialogs show (the
// accept and cancel buttons, the colour dialog's title, tab titles and row
// labels). The toolkit has no catalogue of its own; the application fills
// them from its message catalogue at start, and an unset text is empty.
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"

enum class FXToolkitText : uint32_t {
    Accept,
    Cancel,
    ColorDialogTitle,
    // The colour selector's tab titles: the hue-saturation-value title
    // serves the wheel's tab and the sliders' tab.
    HsvTab,
    RgbTab,
    CmyTab,
    ListTab,
    // The colour selector's row labels.
    Red,
    Green,
    Blue,
    Alpha,
    Hue,
    Saturation,
    Value,
    Cyan,
    Magenta,
    Yellow,
    Count
};

// The text as last set; empty when never set.
FXString fxtoolkittext(FXToolkitText which);
void fxsettoolkittext(FXToolkitText which, const FXString& text);
// Back to all empty (tests, and an application that changes language).
void fxcleartoolkittexts();
