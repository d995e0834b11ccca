// Colour words and their texts: a name from the table of named colours, or
// a hexadecimal form beginning with "#".
#pragma once

#include <cstdint>

#include "toolkit/fx_string.h"
#include "toolkit/fx_utils.h"

struct FXNamedColor {
    const char16_t* name;
    FXColor color;
};

// The table: sorted ignoring case; the entry "None" is the word 0.
const FXNamedColor* fxcolortable();
int32_t fxcolortablesize();

// 0 when the text is no colour.
FXColor fxcolorfromname(const FXString& text);
FXString fxcolortoname(FXColor color);
