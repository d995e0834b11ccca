// The screen mode the programs' stand-ins take on their command line:
// "WIDTHxHEIGHTxDEPTH", depth 8, 16, 24 or 32.
#pragma once

#include <string>

#include "graphics/standin/fb_standin.h"

namespace ScriptKit {

// False, with the mode untouched, for any other text or a size outside
// 320x200 to 4096x4096.
bool ParseScreenMode(const std::string& text, GrFbStandin::Mode& mode);

}  // namespace ScriptKit
