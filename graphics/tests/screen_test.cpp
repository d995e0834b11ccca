// The screen set-up and the screen contexts, through the file-backed
// framebuffer: accepted and refused modes, the palette, reopening, failure
// paths that must give the console back, and screen drawing that leaves
// exactly the pixels of an image context of the same format.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/font_files.h"
#include "graphics/font_registry.h"
#include "graphics/image.h"
#include "graphics/screen_context.h"
#include "graphics/tests/screen_support.h"
#include "graphics/tests/test_support.h"

namespace {

using GrTest::ScreenTest;

// The fields up to t describe the device's mode, while depth and bytesPerPixel are what the screen
// must derive from it. The two can differ: 16 bits split 5-5-5 give depth 15, and 32 bits give
// depth 24 in 4 bytes.
struct ModeCase {
    const char* name;
    uint32_t bpp, r, g, b, t;
    int32_t depth, bytesPerPixel;
};

class ScreenModeTest : public ScreenTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ScreenModeTest, OpensInTheConsoleModeAndReportsIt) {
    const ModeCase& c = GetParam();
    MakeDevice(ModeOf(64, 40, c.bpp, c.r, c.g, c.b, c.t, 12));
    // These requests differ from the device's mode on purpose: open must overwrite them with what
    // the console has.
    int32_t w = 800, h = 600, d = 4;
    ASSERT_TRUE(GrScreen::open(w, h, d, 0));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(d, c.depth);
    EXPECT_EQ(GrScreen::depth, c.depth);
    EXPECT_EQ(GrScreen::bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(GrScreen::lineLength, 64 * c.bytesPerPixel + 12);
    EXPECT_EQ(GrScreenFormat::current().depth, c.depth);
    // The row buffer is expected for one- and two-byte pixels and must be null for wider ones.
    EXPECT_EQ(GrScreen::rowBuffer != nullptr, c.bytesPerPixel < 3);
    // Cleared to black inside the visible width; the line padding untouched.
    const std::vector<uint8_t> mem = standin_->memory(devicePath());
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < GrScreen::lineLength; ++x) {
            // Black is palette entry 20, the cube's first.
            const uint8_t black = c.bpp == 8 ? 20 : 0;
            // With 2-byte pixels, bytes 0 to 127 of a line must be 0 and bytes 128 to 139 must
            // still hold the fill.
            const uint8_t want = x < 64 * c.bytesPerPixel ? black : 0xA5;
            ASSERT_EQ(mem[size_t(y) * GrScreen::lineLength + x], want) << x << "," << y;
        }
    // Only the 8-bit mode loads a palette.
    EXPECT_EQ(standin_->colourMaps().size(), c.bpp == 8 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenModeTest,
                         ::testing::Values(ModeCase{"p8", 8, 8, 8, 8, 0, 8, 1},
                                           ModeCase{"p555", 16, 5, 5, 5, 0, 15, 2},
                                           ModeCase{"p565", 16, 5, 6, 5, 0, 16, 2},
                                           ModeCase{"p888", 24, 8, 8, 8, 0, 24, 3},
                                           ModeCase{"p8888", 32, 8, 8, 8, 0, 24, 4},
                                           ModeCase{"p8888t", 32, 8, 8, 8, 8, 24, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, EightBitModeLoadsTheColourCube) {
    ASSERT_TRUE(Open(ModeOf(32, 8, 8, 8, 8, 8)));
    const auto maps = standin_->colourMaps();
    ASSERT_EQ(maps.size(), 1u);
    const auto& m = maps[0];
    EXPECT_EQ(m.start, 0u);
    EXPECT_EQ(m.length, 256u);
    EXPECT_FALSE(m.hasTransp);
    // Joining the three values with OR makes one check prove that each of them is 0.
    EXPECT_EQ(m.red[0] | m.green[0] | m.blue[0], 0);
    EXPECT_EQ(m.red[255], 0x3F);
    EXPECT_EQ(m.blue[255], 0x3F);
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 6; ++g)
            for (int r = 0; r < 6; ++r) {
                // Red varies fastest and blue slowest. The 216 entries run from 20 for black to 20
                // + 180 + 30 + 5 = 235 for white.
                const int i = 20 + 36 * b + 6 * g + r;
                // The levels are 16-bit values in six equal steps, the highest being 5 * 0x3300 =
                // 0xFF00.
                ASSERT_EQ(m.red[i], r * 0x3300) << i;
                ASSERT_EQ(m.green[i], g * 0x3300) << i;
                ASSERT_EQ(m.blue[i], b * 0x3300) << i;
            }
    // The cube is the one the 8-bit colour model maps to.
    GrScreen::screenContext->setForeground(0x0033FF);  // red 0xFF, green 0x33, blue 0
    // Red is level 5, green level 1 and blue level 0, so the matching cube entry is 20 + 0 + 6 + 5
    // = 31. The colour lies exactly on the cube's levels and must read back unchanged.
    GrScreen::screenContext->drawPoint(3, 2);
    const auto colours = standin_->colours(standin_->memory(devicePath()));
    EXPECT_EQ(colours[2 * 32 + 3], 0x0033FFu);
}

TEST_F(ScreenTest, UnsupportedModeIsRefusedWithTheExactMessageAndTheConsoleRestored) {
    static int opened, closed;
    // The counters are static so that the lambdas can reach them without a capture. They are reset
    // here because statics keep their values if the test is repeated in one process.
    opened = closed = 0;
    // Counts the call and, as the count is then above zero, also reports success.
    GrConsoleHooks::get().openKeyboard = [] { return ++opened > 0; };
    GrConsoleHooks::get().closeKeyboard = [] { ++closed; };
    // The colour lengths add up to 5 + 6 + 5 = 16, which does not fit 24 bits per pixel. Both
    // numbers appear in the expected message as 24(16).
    MakeDevice(ModeOf(1024, 768, 24, 5, 6, 5));
    int32_t w = 640, h = 480, d = 8;
    ::testing::internal::CaptureStderr();
    const bool ok = GrScreen::open(w, h, d, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The toolkit's three attempts: each keyboard opened is closed again.
    GrScreen::open(w, h, d, 0);
    GrScreen::open(w, h, d, 0);
    // TearDown does not reset the console hooks, so the defaults are put back here, before it
    // closes the screen.
    GrConsoleHooks::get() = GrConsoleHooks{};
    EXPECT_FALSE(ok);
    EXPECT_FALSE(GrScreen::isOpen);
    EXPECT_EQ(err, "DARARURA: unsupported video mode 1024x768x24(16).\n");
    // A refused open must leave the caller's requested width as it was.
    EXPECT_EQ(w, 640);
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(closed, 3);
}

TEST_F(ScreenTest, FailedInformationOrMappingFailsTheOpen) {
    struct Case {
        bool fixed, variable, map;
        const char* message;
    } cases[] = {
        {true, false, false, "DARARURA: Error reading fixed information\n"},
        {false, true, false, "DARARURA: Error reading variable information\n"},
        {false, false, true, "DARARURA: filed to map frambuffer device to memory.\n"},
    };
    // The mode itself is a supported one, so a failure can come just from the flag set in the
    // loop.
    MakeDevice(ModeOf(16, 16, 32, 8, 8, 8));
    for (const Case& c : cases) {
        // Each pass assigns all three flags, which also clears the failure of the pass before.
        standin_->failFixed = c.fixed;
        standin_->failVariable = c.variable;
        standin_->failMap = c.map;
        int32_t w = 0, h = 0, d = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(GrScreen::open(w, h, d, 0)) << c.message;
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Searches within the captured text, so additional output does not fail the check.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A failed open must not leave a mapping or a context behind, even when the mapping step
        // is what failed.
        EXPECT_EQ(GrScreen::frameBuffer, nullptr);
        EXPECT_EQ(GrScreen::screenContext, nullptr);
    }
    // The device stays open and the next attempt reuses it.
    standin_->failMap = false;
    int32_t w = 0, h = 0, d = 0;
    EXPECT_TRUE(GrScreen::open(w, h, d, 0));
    // Three failed calls and one successful call share a single device open.
    EXPECT_EQ(standin_->openCount(), 1);
}

TEST_F(ScreenTest, NoDeviceSecondOpenAndReopen) {
    Platform::SetRoot(dir_.Path());
    // No device file has been made at this point, so the open fails. It must do so silently,
    // unlike the read and mapping failures, which print a message.
    GrFbStandin none(ModeOf(8, 8, 8, 8, 8, 8));
    GrFbDevice::install(&none);
    int32_t w = 0, h = 0, d = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GrScreen::open(w, h, d, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    GrFbDevice::install(nullptr);

    ASSERT_TRUE(Open(ModeOf(20, 10, 16, 5, 6, 5)));
    uint8_t* fb = GrScreen::frameBuffer;
    // Opening an open screen is refused and must neither remap the memory nor open the device
    // again.
    EXPECT_FALSE(GrScreen::open(w, h, d, 0));
    EXPECT_EQ(GrScreen::frameBuffer, fb);
    EXPECT_EQ(standin_->openCount(), 1);
    GrScreen::close();
    EXPECT_FALSE(GrScreen::isOpen);
    // A full close gives up the descriptor, so the next open raises the count to 2. This differs
    // from a failed open, which keeps the device.
    EXPECT_EQ(GrScreen::deviceFd, -1);
    EXPECT_EQ(standin_->openDescriptors(), 0);
    ASSERT_TRUE(GrScreen::open(w, h, d, 0));
    EXPECT_EQ(standin_->openCount(), 2);
    EXPECT_EQ(w, 20);
}

// The font rules live as long as the open screen: read at open, freed at
// close, read again by the next open.
TEST_F(ScreenTest, OpenReadsTheFontRulesAndCloseFreesThem) {
    GrFontFiles::setHook([](const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
        // Other file names are reported as not found, so the rules are the one file this hook
        // supplies.
        if (std::string(name) != "fonts.xml") return false;
        const std::string xml = "<fonts><font face=\"helvetica\" type=\"qvb\"/></fonts>";
        out.assign(xml.begin(), xml.end());
        return true;
    });
    // Drops rules that may be loaded already, so that a document found after the open was read by
    // that open.
    GrFontRegistry::unload();
    ASSERT_TRUE(Open(ModeOf(16, 8, 16, 5, 6, 5)));
    // Each state is lost at the next step, so it is stored now and checked once the hook has been
    // removed.
    const bool loaded = GrFontRegistry::document() != nullptr;
    GrScreen::close();
    const bool freed = GrFontRegistry::document() == nullptr;
    int32_t w = 0, h = 0, d = 0;
    const bool reopened = GrScreen::open(w, h, d, 0);
    const bool reloaded = GrFontRegistry::document() != nullptr;
    GrScreen::close();
    GrFontFiles::setHook(nullptr);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(freed);
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(GrFontRegistry::document(), nullptr);
}

TEST_F(ScreenTest, CloseClearsTheScreenAndGivesTheConsoleBack) {
    static int opened, closed;
    opened = closed = 0;
    GrConsoleHooks::get().openKeyboard = [] { return ++opened > 0; };
    GrConsoleHooks::get().closeKeyboard = [] { ++closed; };
    ASSERT_TRUE(Open(ModeOf(16, 8, 16, 5, 6, 5)));
    GrScreen::screenContext->setForeground(0xFFFFFF);
    // Paints the screen white first. Without this the zeros left by the open would satisfy the
    // check, whether or not close clears anything.
    GrScreen::screenContext->fillRegion(GrRegion(GrRect{0, 0, 16, 8}));
    GrScreen::close();
    GrConsoleHooks::get() = GrConsoleHooks{};
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(standin_->openDescriptors(), 0);
    EXPECT_EQ(GrScreen::screenContext, nullptr);
    const auto mem = standin_->memory(devicePath());
    // The mode was made without line padding, so there are no filler bytes to leave out of the
    // check.
    for (size_t i = 0; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0) << i;
    // Closing again does nothing.
    GrScreen::close();
    EXPECT_EQ(closed, 1);
}

TEST_F(ScreenTest, SecondSetUpFollowsTheDeviceAndExposesEverything) {
    ASSERT_TRUE(Open(ModeOf(20, 10, 32, 8, 8, 8)));
    GrRegion& valid = GrWindow::validRegion();
    // Marks the whole screen as valid first; otherwise the emptiness check below could pass
    // without the set-up having done anything.
    valid.fromRect({0, 0, 20, 10});
    int32_t w = 0, h = 0, d = 0;
    // Called directly while the screen is open, because open itself would refuse a second call.
    ASSERT_TRUE(GrScreen::setupFramebuffer(w, h, d));
    EXPECT_FALSE(GrWindow::validRegion().notEmpty());
    EXPECT_NE(GrScreen::screenContext, nullptr);
    EXPECT_EQ(w, 20);
}

// The same drawing on a screen context and on an image context of the
// screen's format leaves the same pixels, and never the line padding.
void DrawSequence(GrContext& c) {
    c.setForeground(0);
    // Gives both targets the same starting pixels, since the inverting and blending steps further
    // down depend on what is already there.
    c.fillRegion(GrRegion(GrRect{0, 0, 48, 30}));
    c.setForeground(0x3060C0);
    c.fillRegion(GrRegion(GrRect{2, 3, 40, 20}));
    c.setForeground(0xFFFFFF);
    c.drawLine(0, 0, 47, 29);
    c.drawLine(47, 0, 5, 29);
    const uint8_t pattern[8] = {0x55, 0xAA, 0x0F, 0xF0, 0x33, 0xCC, 0x81, 0x18};
    c.setStipple(pattern, 1, 2, false);
    c.setBackground(0x102030);
    c.setForeground(0x00FF80);
    c.fillArc(10, 5, 25, 18, 0, 270 * 64);
    c.drawArc(4, 4, 30, 20, 45 * 64, 200 * 64);
    const uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A pattern of ones with zero offsets ends the stippling, so the shapes that follow are filled
    // solidly.
    c.setStipple(solid, 0, 0, false);
    const int16_t poly[4][2] = {{30, 2}, {46, 10}, {36, 28}, {24, 14}};
    c.setRasterOp(kRasterInvert);
    c.fillPolygon(poly, 4);
    // Back to plain copying, or the blend and the pictures would run with the inverting operation
    // still set.
    c.setRasterOp(kRasterCopy);
    c.setForeground(0x0000FF);
    c.blendRegion(GrRegion(GrRect{0, 15, 48, 30}), 100);
    // An RGB picture with alpha, converted and blended.
    GrImage rgb;
    rgb.init(12, 9, kGrImageAlpha);
    std::vector<uint8_t> px(12 * 9 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        // The casts keep the low eight bits, so the values wrap: i = 40 gives 280 - 256 = 24, then
        // 120 and 215, with alpha 200. The first pixel has alpha 0.
        px[i] = uint8_t(i * 7), px[i + 1] = uint8_t(i * 3), px[i + 2] = uint8_t(255 - i);
        px[i + 3] = uint8_t(i * 5);
    }
    rgb.importPixels(px.data(), 4);
    c.drawImage({20, 12, 32, 21}, &rgb, 0, 0);
    GrImage opaque;
    opaque.init(6, 5, kGrImageRGB);
    std::vector<uint8_t> op(6 * 5 * 3);
    for (size_t i = 0; i < op.size(); ++i) op[i] = uint8_t(i * 13);
    opaque.importPixels(op.data(), 3);
    // The target starts at x = -2, so two columns of the picture fall off the left edge and must
    // be clipped alike on both targets.
    c.drawImage({-2, 24, 4, 29}, &opaque, 0, 0);
    // The origin is changed last because it would affect the coordinates of later drawing.
    c.setOrigin(3, 1);
    c.setForeground(0x808080);
    c.drawPoint(44, 27);
}

class ScreenLayoutTest : public ScreenTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ScreenLayoutTest, ScreenDrawingEqualsImageDrawing) {
    const ModeCase& c = GetParam();
    ASSERT_TRUE(Open(ModeOf(48, 30, c.bpp, c.r, c.g, c.b, c.t, 8)));
    DrawSequence(*GrScreen::screenContext);
    GrImage img;
    // With no flags the image takes the current screen format, so it has to be made after Open.
    // The next check confirms the pixel size.
    img.init(48, 30, 0);
    ASSERT_EQ(img.bytesPerPixel, c.bytesPerPixel);
    // Declared after the image, so the context is destroyed before the image it draws on.
    std::unique_ptr<GrContext> ic(img.createContext());
    DrawSequence(*ic);
    const std::vector<uint8_t> mem = standin_->memory(devicePath());
    const size_t rowBytes = size_t(48) * c.bytesPerPixel;
    for (int32_t y = 0; y < 30; ++y) {
        const uint8_t* row = mem.data() + size_t(y) * GrScreen::lineLength;
        ASSERT_EQ(std::memcmp(row, img.pixels + y * rowBytes, rowBytes), 0) << "row " << y;
        for (int32_t k = int32_t(rowBytes); k < GrScreen::lineLength; ++k)
            ASSERT_EQ(row[k], 0xA5) << "padding of row " << y;
    }
    EXPECT_TRUE(standin_->savePng(devicePath(), picturePath(std::string("screen-") + c.name)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, ScreenLayoutTest,
                         ::testing::Values(ModeCase{"p8", 8, 8, 8, 8, 0, 8, 1},
                                           ModeCase{"p555", 16, 5, 5, 5, 0, 15, 2},
                                           ModeCase{"p565", 16, 5, 6, 5, 0, 16, 2},
                                           ModeCase{"p888", 24, 8, 8, 8, 0, 24, 3},
                                           ModeCase{"p8888", 32, 8, 8, 8, 8, 24, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, ContextOriginClipAndStippleAnchoring) {
    ASSERT_TRUE(Open(ModeOf(200, 100, 32, 8, 8, 8)));
    std::unique_ptr<GrContext> c(
        GrScreen::screenContextFactory(GrRegion(GrRect{100, 50, 150, 90}), 100, 50));
    c->setOrigin(5, 3);
    int32_t ox, oy;
    c->getOrigin(ox, oy);
    EXPECT_EQ(ox, 5);
    EXPECT_EQ(oy, 3);
    // Resetting the clip must leave the origin alone.
    c->resetClip();
    c->getOrigin(ox, oy);
    EXPECT_EQ(ox, 5);
    // A clip partly outside the visible area keeps only the inside part.
    c->setOrigin(0, 0);
    // In context coordinates the visible area is 50 by 40 and starts at (0, 0), so -10 to 20 is
    // cut to 0 to 20 on both axes.
    c->setClipRegion(GrRegion(GrRect{-10, -10, 20, 20}));
    GrRect box;
    c->getClipBox(box);
    EXPECT_EQ(box, (GrRect{0, 0, 20, 20}));
    // Outside the clip nothing is drawn and nothing is read.
    c->setForeground(0xFFFFFF);
    // The point lies inside the visible area but outside the clip, so the clip alone can stop it.
    c->drawPoint(30, 5);
    EXPECT_EQ(c->readPixel(30, 5), 0u);
    c->resetClip();
    // With the clip gone the read reaches the real pixel. A 0 here shows that the drawing was
    // stopped, not just the reading.
    EXPECT_EQ(c->readPixel(30, 5), 0u);
    // The stipple stays anchored in context coordinates whatever the origin.
    auto* base = dynamic_cast<GrScreenContextBase*>(c.get());
    ASSERT_NE(base, nullptr);
    std::unique_ptr<GrContext> s(
        GrScreen::screenContextFactory(GrRegion(GrRect{0, 0, 50, 50}), 0, 0));
    auto* sb = dynamic_cast<GrScreenContextBase*>(s.get());
    s->setOrigin(2, 0);
    const uint8_t pattern[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    s->setStipple(pattern, 1, 0, false);
    for (int i = 0; i < 8; ++i) {
        const uint8_t p = pattern[i];
        // Expects each row rotated left by 3, the stipple offset 1 plus the origin 2. 0x01 becomes
        // 0x08, and 0x20 wraps round to 0x01 because the cast drops the ninth bit.
        EXPECT_EQ(sb->stippleRows[i], uint8_t((p << 3) | (p >> 5))) << i;
    }
}

TEST_F(ScreenTest, WindowContextsClipToTheVisibleArea) {
    ASSERT_TRUE(Open(ModeOf(60, 40, 32, 8, 8, 8)));
    GrWindow* below = GrWindow::create(nullptr, 5, 5, 40, 25, nullptr);
    GrWindow* above = GrWindow::create(nullptr, 20, 10, 30, 20, nullptr);
    // The position is in screen coordinates although the window has a parent: it covers x 10 to 17
    // and y 20 to 23, which includes the point (12, 22) checked below.
    GrWindow* child = GrWindow::create(below, 10, 20, 8, 4, nullptr);
    below->show();
    above->show();
    child->show();
    for (GrWindow* w : {below, above}) {
        std::unique_ptr<GrContext> c(w->getContext());
        c->setForeground(w == below ? 0x0000FF : 0x00FF00);
        // The rectangle is far larger than either window, so what gets coloured is decided by
        // clipping alone.
        c->fillRegion(GrRegion(GrRect{-100, -100, 200, 200}));
    }
    const auto px = standin_->colours(standin_->memory(devicePath()));
    auto at = [&](int x, int y) { return px[size_t(y) * 60 + x]; };
    EXPECT_EQ(at(6, 6), 0x0000FFu);    // below, uncovered
    EXPECT_EQ(at(25, 15), 0x00FF00u);  // above covers below
    EXPECT_EQ(at(12, 22), 0u);         // the child's area is not the parent's
    EXPECT_EQ(at(2, 2), 0u);           // outside every window
    EXPECT_EQ(at(48, 28), 0x00FF00u);
    EXPECT_EQ(at(49, 35), 0u);
    // A context made to cover the children draws there too.
    std::unique_ptr<GrContext> all(below->createContext());
    all->setForeground(0xFF0000);
    all->fillRegion(GrRegion(GrRect{0, 0, 40, 25}));
    // This is the pixel that stayed 0 when the parent's ordinary context was filled.
    EXPECT_EQ(standin_->colours(standin_->memory(devicePath()))[22 * 60 + 12], 0xFF0000u);
    EXPECT_TRUE(standin_->savePng(devicePath(), picturePath("windows")));
    // The child goes first, so this call does not depend on what destroying the parent does to its
    // children.
    child->destroy();
    above->destroy();
    below->destroy();
}

}  // namespace
