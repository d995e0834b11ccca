// The paint device on a window of the 32-bit stand-in screen: the exact
// pixels of outlines, point and line lists, blended and stippled fills, the
// focus rectangle and the hatched frame, clipping to the paint area, and
// the state the device reports.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/image.h"
#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_window.h"

namespace {

// The 40 x 30 window at (8, 6) covers columns 8 to 47 and rows 6 to 35 of the screen. The margin
// left on each side lets a test look at pixels just outside the window.
constexpr uint32_t kW = 64, kH = 48;
constexpr int32_t kX = 8, kY = 6;  // the window's place on the screen
// Colours as they are read back from the screen: no alpha, and red in the lowest byte, so a
// foreground of 0xFF0000FF comes back as 0x0000FF.
constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// Each test opens a device on the window, draws, closes the device and then compares the screen's
// memory with the pixels it expects. The window's background is black, so whatever is not black
// was drawn by the test.
class PaintStage : public ::testing::Test {
protected:
    // The order matters: the window needs the application's root window as its parent, and the
    // application is built on the stage's screen. The pump at the end handles what creating and
    // showing the window left pending, before the test draws.
    void SetUp() override {
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(kW, kH, 32));
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
        window_ = new FXWindow(app_->getRootWindow(), 0, kX, kY, 40, 30);
        window_->setBackColor(FXColorRef::makeColor(0xFF000000u));
        window_->create();
        window_->show();
        AppKit::Pump(*app_);
    }
    // Takes things down in the reverse order of SetUp, so the window goes before the application
    // it belongs to, and the application before its screen.
    void TearDown() override {
        delete window_;
        app_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    // Reads the whole screen anew from the stage's frame buffer file on each call. A vector taken
    // earlier does not follow later drawing.
    std::vector<uint32_t> screen() {
        return stage_->standin().colours(stage_->standin().memory(stage_->dir().File("dev/fb0")));
    }
    // The window's pixel (window coordinates).
    uint32_t at(const std::vector<uint32_t>& s, int32_t x, int32_t y) {
        // Coordinates may lie outside the window as long as they stay on the screen: x from -8 to
        // 55 and y from -6 to 41. For example (-1, 0) is index 6 * 64 + 7 = 391, the pixel to the
        // left of the window's corner.
        return s[size_t(y + kY) * kW + size_t(x + kX)];
    }
    // The window pixels that are not black.
    std::set<std::pair<int32_t, int32_t>> lit() {
        std::vector<uint32_t> s = screen();
        std::set<std::pair<int32_t, int32_t>> out;
        // Scans the window's 40 x 30 pixels only, so drawing that spills over its edge does not
        // show up here; a test for that has to use at().
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if (at(s, x, y) != kBlack) out.insert({x, y});
        return out;
    }
    // Opens a device with a white foreground. The default area is empty, which stands for the
    // whole window. The caller has to close the device.
    FXPaintDevice* white(FXRectangle area = {}) {
        FXPaintDevice* d = FXPaintDevice::openWindowArea(window_, area);
        d->setForeground(0xFFFFFFFFu);
        return d;
    }

    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<FXApp> app_;
    FXWindow* window_ = nullptr;
};

using Pixels = std::set<std::pair<int32_t, int32_t>>;

TEST_F(PaintStage, RectangleOutlineCoversOneMoreEachWay) {
    FXPaintDevice* d = white();
    d->drawRectangle(0, 0, 3, 2);
    FXPaintDevice::close(d);
    Pixels expected;
    // A width of 3 and a height of 2 give columns 0 to 3 and rows 0 to 2. That is an outline of 10
    // pixels around (1, 1) and (2, 1), which must stay black.
    for (int32_t y = 0; y <= 2; ++y)
        for (int32_t x = 0; x <= 3; ++x)
            if (y == 0 || y == 2 || x == 0 || x == 3) expected.insert({x, y});
    EXPECT_EQ(lit(), expected);
}

TEST_F(PaintStage, PointAndLineLists) {
    struct Case {
        const char* name;
        void (*draw)(FXPaintDevice*);
        Pixels expected;
    } cases[] = {
        {"one point draws no line",
         [](FXPaintDevice* d) {
             const FXPoint p[] = {{5, 5}};
             d->drawLines(p, 1);
         },
         {}},
        {"relative points run on",
         [](FXPaintDevice* d) {
             // The second point is an offset from the first: (1, 1) + (1, 1) = (2, 2).
             const FXPoint p[] = {{1, 1}, {1, 1}};
             d->drawPointsRel(p, 2);
         },
         {{1, 1}, {2, 2}}},
        {"relative lines",
         [](FXPaintDevice* d) {
             // Only the first point is a position. Adding the offsets gives (2, 3), (4, 3) and (4,
             // 4), so the two joined lines cover four pixels, end points included.
             const FXPoint p[] = {{2, 3}, {2, 0}, {0, 1}};
             d->drawLinesRel(p, 3);
         },
         {{2, 3}, {3, 3}, {4, 3}, {4, 4}}},
        {"segments",
         [](FXPaintDevice* d) {
             const FXSegment s[] = {{0, 0, 0, 1}, {5, 5, 6, 5}};
             d->drawLineSegments(s, 2);
         },
         {{0, 0}, {0, 1}, {5, 5}, {6, 5}}},
    };
    for (const Case& k : cases) {
        FXPaintDevice* d = white();
        // Blackens the window first, since the cases share it and lit() would otherwise count the
        // pixels of the case before. The foreground must be white again before the case draws.
        d->setForeground(0xFF000000u);
        d->fillRectangle(0, 0, 40, 30);
        d->setForeground(0xFFFFFFFFu);
        k.draw(d);
        FXPaintDevice::close(d);
        EXPECT_EQ(lit(), k.expected) << k.name;
    }
}

TEST_F(PaintStage, DrawingOutsideThePaintAreaLeavesNoPixel) {
    // The area covers columns 4 to 6 and rows 4 to 5, so a fill of the whole window may leave just
    // these six pixels.
    FXPaintDevice* d = white(FXRectangle{4, 4, 3, 2});
    d->fillRectangle(0, 0, 40, 30);
    FXRectangle clip;
    d->getClipRectangle(clip);
    EXPECT_EQ(clip.x, 4);
    EXPECT_EQ(clip.w, 3);
    FXPaintDevice::close(d);
    Pixels expected;
    for (int32_t y = 4; y < 6; ++y)
        for (int32_t x = 4; x < 7; ++x) expected.insert({x, y});
    EXPECT_EQ(lit(), expected);
    // An empty area paints all of the window and nothing beside it.
    d = white(FXRectangle{4, 4, 0, 2});
    // The fill reaches past the window on all four sides. The checks below take the window's first
    // and last pixel, (0, 0) and (39, 29), and a neighbour just outside on the left and on the
    // right.
    d->fillRectangle(-5, -5, 100, 100);
    FXPaintDevice::close(d);
    std::vector<uint32_t> s = screen();
    EXPECT_EQ(at(s, 0, 0), kWhite);
    EXPECT_EQ(at(s, 39, 29), kWhite);
    EXPECT_EQ(at(s, -1, 0), kBlack);
    EXPECT_EQ(at(s, 40, 29), kBlack);
}

TEST_F(PaintStage, BlendedFillLaysTheForegroundOverWithItsAlpha) {
    FXPaintDevice* d = white();
    d->setForeground(0xFF0000FFu);  // red
    d->fillRectangle(0, 0, 10, 10);
    // With this fill style fillRectangle mixes by the foreground's alpha. The red square before it
    // was filled without the style and is opaque, so it gives the blend a known ground.
    d->setFillStyle(0xF0000000u);
    d->setForeground(0x80FF0000u);  // half blue
    d->fillRectangle(0, 0, 5, 5);
    const FXRectangle r[] = {{20, 0, 2, 2}};
    d->fillRectangles(r, 1);  // never blended
    FXPaintDevice::close(d);
    std::vector<uint32_t> s = screen();
    // An alpha of 0x80 is 128 of 255: the blue contributes 128 and the red keeps 255 - 128 = 127.
    // The tolerance of 2 leaves room for rounding.
    const uint32_t mixed = at(s, 1, 1);
    const uint32_t red = mixed & 0xFF, blue = (mixed >> 16) & 0xFF;
    EXPECT_NEAR(int(red), 127, 2);
    EXPECT_NEAR(int(blue), 128, 2);
    // (6, 6) lies in the red square but outside the blended 5 x 5 corner, so it keeps the plain
    // red.
    EXPECT_EQ(at(s, 6, 6), 0x0000FFu);
    EXPECT_EQ(at(s, 20, 0), 0xFF0000u);
}

TEST_F(PaintStage, StippledFillsFollowThePatterns) {
    // Style 2 paints only the set bits and leaves the rest as it was, here black. Style 3 also
    // paints the clear bits, in the background colour.
    struct Case {
        int32_t pattern;
        uint32_t style;
    } cases[] = {{8, 2}, {8, 3}, {17, 2}, {20, 3}, {1, 2}};
    for (const Case& k : cases) {
        FXPaintDevice* d = white();
        d->setForeground(0xFF000000u);
        d->fillRectangle(0, 0, 40, 30);
        d->setForeground(0xFFFFFFFFu);
        d->setBackground(0xFF00FF00u);
        d->setStipplePattern(k.pattern, 0, 0);
        d->setFillStyle(k.style);
        // 16 x 16 pixels repeat the 8 x 8 pattern twice each way, so a pattern that fails to wrap
        // is noticed too.
        d->fillRectangle(0, 0, 16, 16);
        FXPaintDevice::close(d);
        std::vector<uint32_t> s = screen();
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                // Row 0, column 0 of the pattern falls on the window's corner.
                const bool set = (FXPaintDevice::kStipples[k.pattern][y & 7] >> (x & 7)) & 1;
                const uint32_t want = set ? kWhite : k.style == 3 ? 0x00FF00u : kBlack;
                ASSERT_EQ(at(s, x, y), want)
                    << "pattern " << k.pattern << " style " << k.style << " at " << x << "," << y;
            }
    }
}

TEST_F(PaintStage, FocusRectangleIsDottedAndLeavesSolidFill) {
    FXPaintDevice* d = white();
    // Sets a pattern and a style other than 0 beforehand, so the two checks after the drawing show
    // that drawFocusRectangle itself puts both back to 0.
    d->setStipplePattern(3, 0, 0);
    d->setFillStyle(3);
    d->drawFocusRectangle(0, 0, 10, 10);
    EXPECT_EQ(d->getFillStyle(), 0u);
    EXPECT_EQ(d->getStipplePattern(), 0);
    FXPaintDevice::close(d);
    Pixels got = lit();
    // The loop below would pass without checking anything if nothing had been drawn.
    ASSERT_FALSE(got.empty());
    for (const auto& [x, y] : got) {
        // Unlike drawRectangle, a size of 10 ends at column and row 9 here, not at 10.
        EXPECT_TRUE(x == 0 || y == 0 || x == 9 || y == 9) << x << "," << y;
        EXPECT_TRUE((FXPaintDevice::kStipples[8][y & 7] >> (x & 7)) & 1);
    }
    // The outline of a 10 x 10 square has 4 * 10 - 4 = 36 pixels.
    EXPECT_EQ(got.size(), 18u);  // half of the 36 outline pixels
}

TEST_F(PaintStage, HatchedFrameStaysInItsBorder) {
    FXPaintDevice* d = white();
    d->drawHatchedFrame(2, 2, 12, 10, 2);
    FXPaintDevice::close(d);
    Pixels got = lit();
    ASSERT_FALSE(got.empty());
    for (const auto& [x, y] : got) {
        // The frame spans columns 2 to 13 and rows 2 to 11. With a border of 2 the inside, columns
        // 4 to 11 and rows 4 to 9, must stay black. The hatching within the border is not
        // compared.
        const bool inBorder =
            x >= 2 && x < 14 && y >= 2 && y < 12 && (x < 4 || x >= 12 || y < 4 || y >= 10);
        EXPECT_TRUE(inBorder) << x << "," << y;
    }
}

TEST_F(PaintStage, ReportedState) {
    FXPaintDevice* d = FXPaintDevice::openWindow(window_);
    EXPECT_EQ(d->getForeground(), 0xFF000000u);
    EXPECT_EQ(d->getBackground(), 0xFFFFFFFFu);
    d->setFunction(6);
    EXPECT_EQ(d->getFunction(), 6);
    // A function number of 16 is refused without an error, and the device keeps the 6 set before.
    d->setFunction(16);
    EXPECT_EQ(d->getFunction(), 6);
    d->setFunction(3);
    d->setLineWidth(2);
    EXPECT_EQ(d->getLineWidth(), 0);
    // Line and dash settings are reported with their first values only.
    d->setLineCap(0);
    d->setLineJoin(2);
    d->setLineStyle(1);
    d->setFillRule(1);
    const uint16_t dashes[] = {1, 2, 3};
    // Neither the offset 5 nor the three lengths are reported back: the device answers with offset
    // 0 and two dashes of 4, followed by a 0 that ends the list.
    d->setDashes(5, dashes, 3);
    EXPECT_EQ(d->getLineCap(), 1);
    EXPECT_EQ(d->getLineJoin(), 0);
    EXPECT_EQ(d->getLineStyle(), 0);
    EXPECT_EQ(d->getFillRule(), 0);
    EXPECT_EQ(d->getDashLength(), 2);
    EXPECT_EQ(d->getDashOffset(), 0);
    EXPECT_EQ(d->getDashPattern()[0], 4);
    EXPECT_EQ(d->getDashPattern()[1], 4);
    EXPECT_EQ(d->getDashPattern()[2], 0);
    EXPECT_EQ(d->getTile(), nullptr);
    // The answers depend on what is drawn on: a window denies 0 and 5, while the image test below
    // expects 0 from an image and 5 only from one with IMAGE_ALPHA.
    EXPECT_FALSE(d->queryCapability(7));
    EXPECT_FALSE(d->queryCapability(5));
    EXPECT_FALSE(d->queryCapability(0));
    EXPECT_TRUE(d->queryCapability(6));
    // Translations add up: (3, 4) and (1, 1) give the origin (4, 5).
    d->translateOrigin(3, 4);
    d->translateOrigin(1, 1);
    int32_t ox = 0, oy = 0;
    d->getOrigin(ox, oy);
    EXPECT_EQ(ox, 4);
    EXPECT_EQ(oy, 5);
    d->setForeground(0xFFFFFFFFu);
    d->drawPoint(0, 0);
    // readPixel uses the moved origin as drawPoint does, and on the window it returns the colour
    // without alpha. On the screen the point lies at (4, 5), as the last check shows.
    EXPECT_EQ(d->readPixel(0, 0), 0xFFFFFFFFu & 0xFFFFFF);
    FXPaintDevice::close(d);
    EXPECT_EQ(lit(), (Pixels{{4, 5}}));
}

TEST_F(PaintStage, InvertingFunctionUndoesItself) {
    FXPaintDevice* d = white();
    d->setFunction(6);
    d->fillRectangle(0, 0, 4, 4);
    FXPaintDevice::close(d);
    EXPECT_EQ(lit().size(), 16u);
    // The second fill uses a new device, so it has to work on the pixels left on the screen, and
    // the function must be set again.
    d = white();
    d->setFunction(6);
    d->fillRectangle(0, 0, 4, 4);
    FXPaintDevice::close(d);
    EXPECT_TRUE(lit().empty());
}

// A one-bit picture with the given rows (bit n of a row byte is column n).
std::unique_ptr<GrBitmap> Bitmap(int32_t w, int32_t h, std::vector<uint8_t> rows) {
    auto b = std::make_unique<GrBitmap>();
    b->init(w, h);
    // A row takes whole bytes, (w + 7) / 8 of them, and missing rows are filled with zeros so that
    // setBits gets a full buffer. A 16 x 16 bitmap with no rows given becomes 32 zero bytes.
    rows.resize(size_t((w + 7) / 8) * size_t(h));
    b->setBits(rows.data());
    return b;
}

TEST_F(PaintStage, BitmapsDrawTheirSetBitsAndServeAsStipples) {
    // Rows of a 3 x 2 bitmap: 101, 011.
    std::unique_ptr<GrBitmap> small = Bitmap(3, 2, {0x05, 0x06});
    // Bit 0 is the left column, so 0x05 sets columns 0 and 2, and 0x06 sets columns 1 and 2. Drawn
    // at (2, 3) they give the four pixels of the plain case.
    struct Case {
        const char* what;
        bool area;
        Pixels want;
    } cases[] = {
        {"plain", false, {{2, 3}, {4, 3}, {3, 4}, {4, 4}}},
        // The area (3, 3, 2, 2) with the bitmap's (1, 0) at its corner:
        // the bitmap lands at (2, 3) and only the area's pixels are drawn.
        {"area", true, {{4, 3}, {3, 4}, {4, 4}}},
    };
    for (const Case& c : cases) {
        FXPaintDevice* d = white();
        d->setForeground(0xFF000000u);
        d->fillRectangle(0, 0, 40, 30);
        d->setForeground(0xFFFFFFFFu);
        if (c.area)
            d->drawBitmap(FXRectangle{3, 3, 2, 2}, small.get(), 1, 0);
        else
            d->drawBitmap(small.get(), 2, 3);
        FXPaintDevice::close(d);
        EXPECT_EQ(lit(), c.want) << c.what;
    }

    // An 8 x 8 bitmap replaces the built-in pattern until a pattern number
    // is set again.
    std::unique_ptr<GrBitmap> stripes = Bitmap(8, 8, {0x0f, 0, 0x0f, 0, 0x0f, 0, 0x0f, 0});
    FXPaintDevice* d = white();
    d->setForeground(0xFF000000u);
    d->fillRectangle(0, 0, 40, 30);
    d->setForeground(0xFFFFFFFFu);
    d->setStipplePattern(16, 0, 0);
    d->setFillStyle(2);
    // A stipple bitmap and a pattern number exclude each other: setting the bitmap resets the
    // number to 0, and setting a number drops the bitmap.
    d->setStipple(stripes.get(), 0, 0);
    EXPECT_EQ(d->getStippleBitmap(), stripes.get());
    EXPECT_EQ(d->getStipplePattern(), 0);
    d->fillRectangle(0, 0, 8, 8);
    d->setStipplePattern(16, 0, 0);
    EXPECT_EQ(d->getStippleBitmap(), nullptr);
    // All four pixels are expected here. The striped bitmap would leave row 1 empty, so this shows
    // that the pattern number is in force again.
    d->fillRectangle(10, 0, 2, 2);
    FXPaintDevice::close(d);
    // Each 0x0f row of the stripes sets columns 0 to 3, and the rows between are empty, so 16
    // pixels on the even rows join these four.
    Pixels want{{10, 0}, {11, 0}, {10, 1}, {11, 1}};
    for (int32_t y = 0; y < 8; y += 2)
        for (int32_t x = 0; x < 4; ++x) want.insert({x, y});
    EXPECT_EQ(lit(), want);
}

TEST_F(PaintStage, AreaOfTheWindowIsCopiedIntoAnImage) {
    FXPaintDevice* d = white();
    d->drawPoint(5, 6);
    d->setForeground(0xFF0000FFu);
    d->drawPoint(6, 6);
    auto* image = new FXImage(app_.get(), nullptr, IMAGE_OWNED, 8, 8);
    image->create();
    // The area's corner (4, 5) goes to (2, 1) in the image, so each pixel moves by (-2, -4).
    d->copyAreaToImage(FXRectangle{4, 5, 4, 3}, image, 2, 1);
    FXPaintDevice::close(d);
    FXPaintDevice* on = FXPaintDevice::open(image);
    // The area's (5, 6) and (6, 6) are the image's (3, 2) and (4, 2).
    EXPECT_EQ(on->readPixel(3, 2) & 0xFFFFFFu, kWhite);
    EXPECT_EQ(on->readPixel(4, 2) & 0xFFFFFFu, 0x0000FFu);
    // (2, 1) holds the window's undrawn pixel (4, 5), while (0, 0) lies outside the copied part.
    EXPECT_EQ(on->readPixel(2, 1) & 0xFFFFFFu, kBlack);
    EXPECT_EQ(on->readPixel(0, 0) & 0xFFFFFFu, 0u);
    EXPECT_FALSE(on->queryCapability(5));
    EXPECT_TRUE(on->queryCapability(0));
    FXPaintDevice::close(on);
    delete image;
    auto* withAlpha = new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_ALPHA, 4, 4);
    withAlpha->create();
    on = FXPaintDevice::open(withAlpha);
    EXPECT_TRUE(on->queryCapability(5));
    FXPaintDevice::close(on);
    delete withAlpha;
}

TEST_F(PaintStage, ClipChildrenFalseDrawsAcrossTheChildWindows) {
    auto* child = new FXWindow(window_, 0, 10, 10, 8, 8);
    child->setBackColor(FXColorRef::makeColor(0xFF000000u));
    child->create();
    child->show();
    AppKit::Pump(*app_);
    struct Case {
        bool include;
        bool childLit;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        FXPaintDevice* d = white();
        // Blackens the child along with the window, as the case before may have left it white.
        // Clipping is then switched on again, so each case starts from the same state.
        d->setForeground(0xFF000000u);
        d->clipChildren(false);
        d->fillRectangle(0, 0, 40, 30);
        d->clipChildren(true);
        d->setForeground(0xFFFFFFFFu);
        if (c.include) d->clipChildren(false);
        // The fill covers 8 to 19 each way and the child 10 to 17, so (8, 8) is the window's own
        // pixel and (12, 12) one of the child's.
        d->fillRectangle(8, 8, 12, 12);
        FXPaintDevice::close(d);
        std::vector<uint32_t> s = screen();

        EXPECT_EQ(at(s, 8, 8), kWhite) << c.include;
        EXPECT_EQ(at(s, 12, 12) == kWhite, c.childLit) << c.include;
    }
    delete child;
}

using PaintDeathTest = PaintStage;

TEST_F(PaintDeathTest, IllegalBitmapsTilesAndMasks) {
    // In this style each death statement runs in a freshly started copy of the test program, not
    // in a plain fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The size is what makes this bitmap illegal as a stipple: it is 16 x 16, not 8 x 8.
    std::unique_ptr<GrBitmap> big = Bitmap(16, 16, {});
    FXPaintDevice* d = FXPaintDevice::openWindow(window_);
    EXPECT_DEATH(d->setStipple(big.get()),
                 ToolkitTest::Exactly("FXPaintDevice::setStipple: illegal image size.\n"));
    EXPECT_DEATH(d->setStipple(nullptr),
                 ToolkitTest::Exactly("FXPaintDevice::setStipple: illegal image specified.\n"));
    EXPECT_DEATH(d->drawBitmap(nullptr, 0, 0),
                 ToolkitTest::Exactly("FXPaintDevice::drawBitmap: illegal bitmap specified.\n"));
    EXPECT_DEATH(d->setTile(nullptr),
                 ToolkitTest::Exactly("FXPaintDevice::setTile: illegal image specified.\n"));
    EXPECT_DEATH(d->setClipMask(nullptr),
                 ToolkitTest::Exactly("FXPaintDevice::setClipMask: illegal mask specified.\n"));
    // The statements above die in child processes, so the device is still open in this one and has
    // to be closed.
    FXPaintDevice::close(d);
}

TEST_F(PaintDeathTest, BeginOnAWindowNotCreated) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The window has a parent but create() is never called on it, which is the state begin must
    // refuse.
    FXWindow w(app_->getRootWindow());
    EXPECT_DEATH(FXPaintDevice::openWindow(&w),
                 ToolkitTest::Exactly("FXPaintDevice::begin: drawable not created yet.\n"));
}

}  // namespace
