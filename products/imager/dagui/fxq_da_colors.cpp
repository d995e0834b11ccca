/*
 * Holds one colour per class in a table that starts from the defaults and is then overwritten from
 * the settings. Painters ask by class number or through an object's colour interface, and anything
 * without a valid class ends at kNone. Changing and saving are separate steps: setColor touches
 * only the table, and saveColor writes what the table holds.
 */
#include "products/imager/dagui/fxq_da_colors.h"

#include "processor/browser_item.h"
#include "processor/object.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_string.h"

namespace FXQDaColors {
namespace {

constexpr FXColor kDefaults[kClassCount] = {
    0xFF00CCFFu,  // primary: orange
    0xFFCC6666u,  // logical: blue-grey
    0xFF33CC66u,  // free space: green
    0xFF666666u,  // unsupported: grey
    0xFF3366CCu,  // volumes: brown-red
    0x00000000u,  // no colour of its own: transparent
};
// Indexed by class, so the order must follow kPrimary to kVolume.
constexpr const char16_t* kKeys[kVolume + 1] = {
    u"COLOR_PRIMARY", u"COLOR_LOGICAL", u"COLOR_UNALLOC", u"COLOR_UNSUPPORTED", u"COLOR_VOLUME"};
constexpr const char16_t* kSection = u"SETTINGS";

FXColor table[kClassCount] = {kDefaults[0], kDefaults[1], kDefaults[2],
                              kDefaults[3], kDefaults[4], kDefaults[5]};

// Leaves out kNone, whose entry therefore stays transparent.
bool settable(int32_t c) {
    return c >= 0 && c <= kVolume;
}

}  // namespace

FXColor colorOf(int32_t colourClass) {
    if (colourClass < 0 || colourClass >= kClassCount) colourClass = kNone;
    return table[colourClass];
}

int32_t classOf(Processor::Interface* object) {
    if (!object) return kNone;
    Processor::AutoRef<Processor::ColorInterface> c =
        Processor::QueryFrom<Processor::ColorInterface>(object);
    if (!c) return kNone;
    const int32_t k = c->GetColor();
    // An answer outside the table, such as 6 or -1, counts as having no colour.
    return (k >= 0 && k < kClassCount) ? k : kNone;
}

bool setColor(int32_t colourClass, FXColor colour) {
    // The class is tested first, which keeps the table index in range.
    if (!settable(colourClass) || table[colourClass] == colour) return false;
    table[colourClass] = colour;
    return true;
}

void loadColors(const FXSettings& settings) {
    for (int32_t c = 0; c <= kVolume; ++c)
        table[c] = settings.readColorEntry(FXString(kSection), FXString(kKeys[c]), kDefaults[c]);
}

bool saveColor(FXSettings& settings, int32_t colourClass) {
    if (!settable(colourClass)) return false;
    return settings.writeColorEntry(FXString(kSection), FXString(kKeys[colourClass]),
                                    table[colourClass]);
}

void resetColors() {
    for (int32_t c = 0; c < kClassCount; ++c) table[c] = kDefaults[c];
}

}  // namespace FXQDaColors
