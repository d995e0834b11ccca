// The dialog options of the two wizards that move data onto another disk
// (the disk clone and the added disk): a framed top window with its title
// bar and bottom row of Back, Next and Cancel, and a Help button when the
// application offers built-in help.
#pragma once

#include <cstdint>

#include "toolkit/fx_app.h"

inline uint32_t MoverWizardOptions(FXApp* app) {
    return app && app->queryFeature() ? 0xF2720000u : 0xE0720000u;
}
