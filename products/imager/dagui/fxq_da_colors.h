// The process-wide table of partition colours by colour class, which every
// disk graph, legend and pie follows. Classes 0 to 4 (primary, logical,
// free space, unsupported, dynamic and GPT volumes) are settable and kept
// in the settings; class 5, objects without a colour of their own, is
// transparent. Colour words hold red in the low byte, then green, blue and
// alpha. GUI thread only.
#pragma once

#include <cstdint>

#include "toolkit/fx_utils.h"

class FXSettings;

namespace Processor {
class Interface;
}

namespace FXQDaColors {

constexpr int32_t kPrimary = 0, kLogical = 1, kFree = 2, kUnsupported = 3, kVolume = 4, kNone = 5,
                  kClassCount = 6;

// The colour of a class; a class outside 0..5 is the transparent class 5.
FXColor colorOf(int32_t colourClass);
// The class the object answers through its colour interface; 5 without one.
int32_t classOf(Processor::Interface* object);
inline FXColor colorOfObject(Processor::Interface* object) {
    return colorOf(classOf(object));
}

// Sets a settable class's colour; false (and nothing changed) when the class
// is not settable or the colour is already the one held, so that callers
// repaint only on a real change.
bool setColor(int32_t colourClass, FXColor colour);
// Reads the five settable colours from section "SETTINGS", each with its
// default when the key is missing.
void loadColors(const FXSettings& settings);
// Writes one settable class's colour under its key.
bool saveColor(FXSettings& settings, int32_t colourClass);
// Back to the defaults (tests and a fresh program).
void resetColors();

}  // namespace FXQDaColors
