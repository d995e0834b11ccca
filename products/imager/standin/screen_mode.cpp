/*
 * Reads a mode text such as "800x600x16" into a framebuffer mode, which the caller gets only when
 * every check passed.
 */
#include "products/imager/standin/screen_mode.h"

#include <cstdio>

namespace ScriptKit {

bool ParseScreenMode(const std::string& text, GrFbStandin::Mode& mode) {
    unsigned w = 0, h = 0, d = 0;
    char tail = 0;
    // Anything after the depth fills tail and makes the count 4, so "800x600x16x" fails.
    if (std::sscanf(text.c_str(), "%ux%ux%u%c", &w, &h, &d, &tail) != 3) return false;
    if (w < 320 || h < 200 || w > 4096 || h > 4096) return false;
    GrFbStandin::Mode m;
    m.xres = w;
    m.yres = h;
    m.bitsPerPixel = d;
    if (d == 16) {
        m.redLength = 5, m.greenLength = 6, m.blueLength = 5;
    } else if (d == 24 || d == 32) {
        m.redLength = m.greenLength = m.blueLength = 8;
    } else if (d != 8) {
        return false;
    }
    mode = m;
    return true;
}

}  // namespace ScriptKit
