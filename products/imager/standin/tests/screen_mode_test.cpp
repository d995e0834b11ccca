/*
 * Runs a table of mode texts through ParseScreenMode: an accepted text has to fill in the whole
 * mode, a refused one has to return false and leave xres as it was.
 */
#include "products/imager/standin/screen_mode.h"

#include <gtest/gtest.h>

namespace {

// The limits are tried from both sides: 320x200 and 4096x4096 pass, 319, 199 and 4097 are one step
// outside. One character or space after the depth refuses the text, and depth 8 passes with all
// three colour lengths 0.
TEST(ScreenMode, TextsGiveTheirModeOrLeaveItAlone) {
    const struct {
        const char* text;
        bool ok;
        uint32_t w, h, depth, red, green, blue;
    } cases[] = {
        {"800x600x16", true, 800, 600, 16, 5, 6, 5},
        {"640x480x8", true, 640, 480, 8, 0, 0, 0},
        {"1024x768x24", true, 1024, 768, 24, 8, 8, 8},
        {"320x200x32", true, 320, 200, 32, 8, 8, 8},
        {"4096x4096x16", true, 4096, 4096, 16, 5, 6, 5},
        {"319x200x16", false, 0, 0, 0, 0, 0, 0},
        {"320x199x16", false, 0, 0, 0, 0, 0, 0},
        {"4097x600x16", false, 0, 0, 0, 0, 0, 0},
        {"800x600x15", false, 0, 0, 0, 0, 0, 0},
        {"800x600x16x", false, 0, 0, 0, 0, 0, 0},
        {"800x600x16 ", false, 0, 0, 0, 0, 0, 0},
        {"800x600", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
        {"axbxc", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        GrFbStandin::Mode mode;
        mode.xres = 1;  // a mark: a refused text keeps it
        EXPECT_EQ(ScriptKit::ParseScreenMode(c.text, mode), c.ok);
        if (!c.ok) {
            EXPECT_EQ(mode.xres, 1u);
            continue;
        }
        EXPECT_EQ(mode.xres, c.w);
        EXPECT_EQ(mode.yres, c.h);
        EXPECT_EQ(mode.bitsPerPixel, c.depth);
        EXPECT_EQ(mode.redLength, c.red);
        EXPECT_EQ(mode.greenLength, c.green);
        EXPECT_EQ(mode.blueLength, c.blue);
        EXPECT_EQ(mode.lineLength, 0u) << "the screen works the line out itself";
    }
}

}  // namespace
