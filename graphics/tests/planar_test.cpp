// The 16-colour planar screen through the graphics-controller model behind
// the file-backed framebuffer: the set-up, the register and memory traffic
// of the runs and columns, the drawing (lines, fills, arcs, bitmaps, text,
// images) against an 8-bit image context of the 16-colour model, blending
// over the background colour, and the cursor's save area past the visible
// rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "graphics/cursor.h"
#include "graphics/font.h"
#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_registry.h"
#include "graphics/image.h"
#include "graphics/image_context.h"
#include "graphics/screen_lock.h"
#include "graphics/standin/vga_standin.h"
#include "graphics/surface4.h"
#include "graphics/tests/screen_support.h"

namespace {

using GrTest::ScreenTest;

// A planar byte holds one bit each of eight neighbouring pixels, so the width has to be a multiple
// of eight. Here a row takes 8 bytes and the 32 rows take 256 bytes in each plane. In the vector
// from Screen(), pixel (x, y) stands at y * kW + x.
constexpr int32_t kW = 64, kH = 32;

class PlanarTest : public ScreenTest {
protected:
    // The model is a member and dies with the fixture, so GrVga has to let go of its pointer here.
    // The base teardown runs first, with the model still installed.
    void TearDown() override {
        ScreenTest::TearDown();
        GrVga::install(nullptr);
    }
    static GrFbStandin::Mode Mode(uint32_t w = kW, uint32_t h = kH) {
        GrFbStandin::Mode m = ModeOf(w, h, 4, 4, 4, 4);
        m.lineLength = 7;  // what a device may say; the planar layout has w / 8
        m.smemLength = 65536;
        return m;
    }
    // The device and GrVga get the same model before open() runs, so the set-up traffic lands in
    // the log too. A test that wants other conditions, such as refused ports, has to change vga_
    // before this call.
    bool OpenPlanar(const GrFbStandin::Mode& m = Mode()) {
        MakeDevice(m);
        standin_->vga = &vga_;
        GrVga::install(&vga_);
        int32_t w, h, d;
        return GrScreen::open(w, h, d, 0);
    }
    std::vector<uint8_t> Screen() const { return vga_.indexes(kW, kH, kW / 8); }
    // The traffic since the last clear, as text: "m18" a bit mask, "f18" a
    // function, "g02" a mode, "l3" a latch read of byte 3, "w3=9" a write.
    std::string Traffic() const {
        std::string out;
        char buf[32];
        for (const GrVgaStandin::Op& op : vga_.log) {
            if (op.kind == 'r') {
                const char* names = "se?frg??m";
                // A register write packs the index into the low byte and the data into the high
                // byte: 0x1803 picks names[3], 'f', and prints "f18".
                const uint32_t index = op.value & 0xFF;
                std::snprintf(buf, sizeof buf, "%c%02X ", index < 9 ? names[index] : '?',
                              unsigned(op.value >> 8));
            } else if (op.kind == 'l') {
                std::snprintf(buf, sizeof buf, "l%u ", unsigned(op.offset));
            } else {
                std::snprintf(buf, sizeof buf, "w%u=%X ", unsigned(op.offset), unsigned(op.value));
            }
            out += buf;
        }
        // Each entry ends in a space, and the last one is dropped so that whole strings compare
        // equal. With nothing logged there is nothing to drop, and pop_back on an empty string
        // would be undefined.
        if (!out.empty()) out.pop_back();
        return out;
    }
    GrVgaStandin vga_;
};

TEST_F(PlanarTest, SetUpTakesWidthOverEightAndTheControllerState) {
    ASSERT_TRUE(OpenPlanar());
    EXPECT_EQ(GrScreen::depth, 4);
    EXPECT_EQ(GrScreen::bytesPerPixel, 1);
    // This is 64 / 8 = 8, not the 7 that Mode() puts into the device's lineLength.
    EXPECT_EQ(GrScreen::lineLength, kW / 8);
    EXPECT_NE(GrScreen::rowBuffer, nullptr);
    EXPECT_EQ(vga_.portRequests, 1);
    // Set/reset enabled, replace, write mode 0, then the clearing scope's
    // write mode 2.
    const std::string t = Traffic();
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test; the writes that clear the screen may follow.
    EXPECT_EQ(t.rfind("e0F f00 g00 g02", 0), 0u) << t;
    EXPECT_EQ(vga_.reg(1), 0x0F);
    EXPECT_EQ(vga_.reg(3), 0x00);
    EXPECT_EQ(vga_.reg(5), 0x02);
    EXPECT_EQ(vga_.outside, 0);
    for (uint8_t v : Screen()) ASSERT_EQ(v, 0);
    EXPECT_TRUE(standin_->savePng(devicePath(), picturePath("planar-setup")));
}

TEST_F(PlanarTest, RefusedWithoutThePortsOrWithAWidthNotOfWholeBytes) {
    // The refusal has to be in place before OpenPlanar, because the ports are asked for while the
    // screen opens.
    vga_.grantPorts = false;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenPlanar());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("DARARURA: no access to the VGA ports for the 16-colour mode.\n"),
              std::string::npos)
        << err;
    // Without the ports not a single register or memory access may have happened, so the refusal
    // must come before any set-up.
    EXPECT_TRUE(vga_.log.empty());
    GrScreen::closeDevice();
    vga_.grantPorts = true;
    ::testing::internal::CaptureStderr();
    // The ports are granted again, so the width alone can be the cause: 60 pixels would need seven
    // and a half bytes a row.
    EXPECT_FALSE(OpenPlanar(Mode(60, 20)));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unsupported video mode 60x20x4"),
              std::string::npos);
}

TEST_F(PlanarTest, RunsAndColumnsWriteThroughTheBitMask) {
    ASSERT_TRUE(OpenPlanar());
    uint8_t* row = GrScreen::frameBuffer;
    const uint8_t src[3] = {1, 2, 3};
    // Pixel x lies in byte x / 8 under the mask 0x80 >> (x & 7). A run from 6 of length 12 covers
    // pixels 6 to 17: mask 03 in byte 0, FF in byte 1, C0 in byte 2. A partly covered byte is read
    // first, because the bits outside the mask are written back from the latches. A wholly covered
    // byte needs no read when it is filled.
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, which is why the row and
        // the source are passed in as arguments.
        void (*op)(uint8_t* row, const uint8_t* src);
        // Inverting sets the function to exclusive-or with the latches (f18) and writes all ones.
        // That needs the latch read even for a whole byte, hence "l1" under mask FF. The closing
        // f00 matters as much as the rest: left out, every later fill would be combined with the
        // old pixels.
        const char* traffic;
    } cases[] = {
        {"fillRun(3, 2, 9)", [](uint8_t* r, const uint8_t*) { GrSurface4::fillRun(r, 3, 2, 9); },
         "m18 l0 w0=9"},
        {"fillRun(6, 12, 2)", [](uint8_t* r, const uint8_t*) { GrSurface4::fillRun(r, 6, 12, 2); },
         "m03 l0 w0=2 mFF w1=2 mC0 l2 w2=2"},
        {"fillRun(8, 16, 5)", [](uint8_t* r, const uint8_t*) { GrSurface4::fillRun(r, 8, 16, 5); },
         "mFF w1=5 w2=5"},
        {"copyRun(7, 3)", [](uint8_t* r, const uint8_t* s) { GrSurface4::copyRun(r, 7, s, 3); },
         "m01 l0 w0=1 m80 l1 w1=2 m40 l1 w1=3"},
        {"invertPixel(5)", [](uint8_t* r, const uint8_t*) { GrSurface4::invertPixel(r, 5); },
         "f18 m04 l0 w0=FF f00"},
        {"invertRun(6, 12)", [](uint8_t* r, const uint8_t*) { GrSurface4::invertRun(r, 6, 12); },
         "f18 m03 l0 w0=FF mFF l1 w1=FF mC0 l2 w2=FF f00"},
    };
    for (const Case& c : cases) {
        // Clearing here keeps the traffic of the set-up and of the case before out of the
        // comparison.
        vga_.log.clear();
        c.op(row, src);
        EXPECT_EQ(Traffic(), c.traffic) << c.what;
    }

    // What the pixels hold: a screen of index 6, then the runs.
    GrSurface4::fillRun(row, 0, kW, 6);
    GrSurface4::fillRun(row, 3, 2, 9);
    std::vector<uint8_t> s = Screen();
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(s[x], (x == 3 || x == 4) ? 9 : 6) << x;
    // The run starts at the last pixel of byte 0 and goes on into byte 1, so it also checks the
    // step from mask 01 to mask 80.
    GrSurface4::copyRun(row, 7, src, 3);
    s = Screen();
    EXPECT_EQ(s[6], 6);
    EXPECT_EQ(s[7], 1);
    EXPECT_EQ(s[8], 2);
    EXPECT_EQ(s[9], 3);
    EXPECT_EQ(s[10], 6);
    // Inverting twice restores; 0 and 15 swap.
    GrSurface4::invertPixel(row, 3);
    // 9 ^ 15 is 6, the same index as the pixels around it.
    EXPECT_EQ(Screen()[3], 9 ^ 15);
    GrSurface4::invertPixel(row, 3);
    EXPECT_EQ(Screen()[3], 9);
    GrSurface4::fillRun(row, 16, 8, 0);
    GrSurface4::fillRun(row, 24, 8, 15);
    // Pixels 16 to 31 are two whole bytes, one all 0 and one all 15, so the inversion has to swap
    // them.
    GrSurface4::invertRun(row, 16, 16);
    s = Screen();
    for (int32_t x = 16; x < 32; ++x) EXPECT_EQ(s[x], x < 24 ? 15 : 0) << x;
    EXPECT_EQ(vga_.reg(3), 0);  // back to replace
    EXPECT_EQ(vga_.outside, 0);
}

TEST_F(PlanarTest, StippledColumnsAndTheDefaultBackground) {
    ASSERT_TRUE(OpenPlanar());
    GrContext* c = GrScreen::screenContext;
    const uint8_t none[8] = {};
    c->setStipple(none, 0, 0, true);
    vga_.log.clear();
    c->drawLine(5, 2, 5, 20);
    // In the traffic text the letter w stands only for memory writes. An all-clear pattern with
    // the transparent flag has no pixel to set, so register writes are allowed here but no byte
    // may be stored.
    EXPECT_EQ(Traffic().find('w'), std::string::npos) << Traffic();
    // Opaque: the background in every row, with one bit mask for the column.
    c->setBackground(0x0000AA);  // red: index 4
    c->setStipple(none, 0, 0, false);
    vga_.log.clear();
    c->drawLine(5, 2, 5, 20);
    const std::string t = Traffic();
    // The two searches meet at one place only if the mask for column 5, 0x80 >> 5 = 04, does not
    // occur twice. The mask is the same in every row of a column, so setting it again for each row
    // would be wasted port traffic.
    EXPECT_EQ(t.find("m04"), t.rfind("m04")) << t;
    std::vector<uint8_t> s = Screen();
    // Both end points belong to the line, so rows 2 and 20 are coloured as well.
    for (int32_t y = 0; y < kH; ++y) EXPECT_EQ(s[y * kW + 5], (y >= 2 && y <= 20) ? 4 : 0) << y;

    // A fresh context: foreground 0, background 0xFF, index 15 in write mode 2.
    std::unique_ptr<GrContext> fresh(
        GrScreen::screenContextFactory(GrRegion(GrRect{0, 0, kW, kH}), 0, 0));
    // With an opaque pattern of clear bits the fill paints nothing but the background, which shows
    // the default of the new context. Write mode 2 uses only the low four bits, so 0xFF arrives as
    // 15.
    fresh->setStipple(none, 0, 0, false);
    fresh->fillRegion(GrRegion(GrRect{0, 0, kW, kH}));
    for (uint8_t v : Screen()) ASSERT_EQ(v, 15);
    // Nothing is read back: white reads as black.
    EXPECT_EQ(fresh->readPixel(3, 3), 0u);
    GrImage back;
    back.init(4, 4, 0);
    // The image starts with 9s so that the zeros found below must have been written by readImage
    // and cannot be left over.
    std::memset(back.pixels, 9, 16);
    fresh->readImage({0, 0, 4, 4}, &back, 0, 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back.pixels[i], 0);
}

// The hook ignores where the caller wants the file looked up and takes every name from the
// resources folder, so the result does not depend on the fonts of the machine.
bool FontFolder(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, name, out);
}

// Everything here writes without reading the target: a planar screen and an
// image of the 16-colour model must end up with the same indexes.
void DrawSequence(GrContext& c, GrFont* bitmapFont, GrFont* smoothFont) {
    c.setForeground(0x555555);
    c.fillRegion(GrRegion(GrRect{0, 0, kW, kH}));
    c.setForeground(0xAA0000);
    c.fillRegion(GrRegion(GrRect{3, 2, 41, 19}));
    c.setForeground(0xFFFFFF);
    // Two sloped lines, a column and a row: the straight ones can go through the column and run
    // code, while the sloped ones change both coordinates as they go.
    c.drawLine(0, 0, 63, 31);
    c.drawLine(63, 0, 7, 31);
    c.drawLine(10, 1, 10, 30);
    c.drawLine(1, 25, 60, 25);
    const uint8_t pattern[8] = {0x55, 0xAA, 0x0F, 0xF0, 0x33, 0xCC, 0x81, 0x18};
    c.setStipple(pattern, 1, 2, false);
    c.setBackground(0x00AA00);
    c.setForeground(0x55FFFF);
    // Angles are in 64ths of a degree, so 270 * 64 is three quarters of a turn.
    c.fillArc(12, 4, 30, 20, 0, 270 * 64);
    c.drawArc(4, 3, 40, 24, 45 * 64, 200 * 64);
    c.drawLine(20, 0, 20, 31);
    c.setStipple(pattern, 0, 0, true);
    c.drawLine(22, 0, 22, 31);
    const uint8_t solid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A solid pattern ends the stippling; otherwise the shapes after this would still carry the
    // holes of the last pattern.
    c.setStipple(solid, 0, 0, false);
    const int16_t poly[4][2] = {{40, 2}, {62, 10}, {50, 30}, {30, 14}};
    // The controller inverts by combining with its latches, so this needs no pixel value in the
    // program and still fits a screen that cannot be read back.
    c.setRasterOp(kRasterInvert);
    c.fillPolygon(poly, 4);
    c.drawLine(0, 12, 63, 14);
    c.drawLine(33, 0, 33, 31);
    c.setRasterOp(kRasterCopy);
    GrBitmap b;
    b.init(11, 5);
    // Eleven pixels need two bytes a row, so five rows take ten bytes.
    const uint8_t bits[10] = {0xA5, 0x03, 0x5A, 0x04, 0xFF, 0x07, 0x00, 0x01, 0x81, 0x02};
    b.setBits(bits);
    c.setForeground(0xFFFF55);
    c.setBackground(0xAA00AA);
    c.drawBitmap(45, 20, &b);
    c.drawMask(2, 26, &b);
    if (bitmapFont) {
        c.drawText(1, 12, "Aq", 2, bitmapFont, true);
        c.drawText(30, 30, "x9", 2, bitmapFont, false);
    }
    if (smoothFont) c.drawText(14, 22, "Wo", 2, smoothFont, false);
    // Pictures: one in the 16-colour format itself, one RGB converted.
    GrImage own;
    own.init(9, 6, 0);
    // 7 and 16 have no common factor, so any 16 neighbouring pixels hold all 16 indexes once.
    for (int i = 0; i < 54; ++i) own.pixels[i] = uint8_t(i * 7 % 16);
    c.drawImage({50, 1, 59, 7}, &own, 0, 0);
    GrBitmap m;
    m.init(9, 6);
    const uint8_t mbits[12] = {0xFF, 0x01, 0x0F, 0x00, 0xF0, 0x01,
                               0x55, 0x00, 0xAA, 0x01, 0x3C, 0x00};
    m.setBits(mbits);
    c.drawImageMasked({1, 1, 10, 7}, &own, &m, 0, 0);
    GrImage rgb;
    rgb.init(6, 5, kGrImageRGB);
    std::vector<uint8_t> op(6 * 5 * 3);
    for (size_t i = 0; i < op.size(); ++i) op[i] = uint8_t(i * 29);
    rgb.importPixels(op.data(), 3);
    // The left edge is at -2, so the first two columns of the picture are cut off and the other
    // four land in columns 0 to 3.
    c.drawImage({-2, 24, 4, 29}, &rgb, 0, 0);
    // The origin moves last, so that it shifts only the point and none of the shapes above.
    c.setOrigin(3, 1);
    c.setForeground(0xFF5555);
    c.drawPoint(44, 27);
}

TEST_F(PlanarTest, DrawingEqualsTheSixteenColourImage) {
    ASSERT_TRUE(OpenPlanar());
    // The hook has to be set before load(), so that the registry already reads through it.
    GrFontFiles::setHook(&FontFolder);
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    std::unique_ptr<GrFont> bitmapFont(GrFont::create("helvetica", 140, false, 400, true, true));
    std::unique_ptr<GrFont> smoothFont(GrFont::create("helvetica", 100, false, 600, true, true));
    ASSERT_TRUE(bitmapFont && bitmapFont->isUsable());
    ASSERT_TRUE(smoothFont && smoothFont->isUsable());
    DrawSequence(*GrScreen::screenContext, bitmapFont.get(), smoothFont.get());
    GrImage img;
    img.init(kW, kH, 0);
    ASSERT_EQ(img.depth, 4);
    std::unique_ptr<GrContext> ic(img.createContext());
    DrawSequence(*ic, bitmapFont.get(), smoothFont.get());
    const std::vector<uint8_t> s = Screen();
    // Each differing pixel is counted, but just the first nine are printed, which keeps the output
    // readable when a whole shape is off.
    int32_t differ = 0;
    for (int32_t i = 0; i < kW * kH; ++i)
        // The image inverts the whole byte; its colour is the low four bits.
        if (s[i] != (img.pixels[i] & 15) && ++differ < 10)
            ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": " << int(s[i]) << " not "
                          << int(img.pixels[i] & 15);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(vga_.outside, 0);
    EXPECT_TRUE(standin_->savePng(devicePath(), picturePath("planar-drawing")));
    // The fonts go before the registry is unloaded. Registry, font kind and hook are global state,
    // so they are undone here and do not reach into the next test.
    bitmapFont.reset();
    smoothFont.reset();
    GrFontRegistry::unload();
    GrFontRegistry::unregisterKind(kGrFontKindFT);
    GrFontFiles::setHook(nullptr);
}

TEST_F(PlanarTest, BlendingGoesOverTheBackgroundColour) {
    ASSERT_TRUE(OpenPlanar());
    GrImage rgba;
    rgba.init(16, 8, kGrImageAlpha);
    std::vector<uint8_t> px(16 * 8 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = uint8_t(i * 7), px[i + 1] = uint8_t(i * 3), px[i + 2] = uint8_t(255 - i);
        // The pixel number modulo 5 chooses the alpha: 0 is fully transparent, 1 fully opaque, and
        // the rest take wrapped values in between, such as 40 for pixel 2. Pixel 0 is therefore
        // transparent and lands at (4, 4), which the last check of the loop uses.
        px[i + 3] = (i / 4) % 5 == 0 ? 0 : (i / 4) % 5 == 1 ? 255 : uint8_t(i * 5);
    }
    rgba.importPixels(px.data(), 4);
    for (uint8_t dither : {0, 1}) {
        GrImage img;
        img.init(kW, kH, 0);
        std::unique_ptr<GrContext> ic(img.createContext());
        GrContext* sc = GrScreen::screenContext;
        // The targets are filled with one colour and the background is then set to another.
        // Blending over the pixels already there would thus give a different result from blending
        // over the background, and the comparison would notice.
        for (GrContext* c : {sc, ic.get()}) {
            c->setForeground(0x00AA00);
            c->fillRegion(GrRegion(GrRect{0, 0, kW, kH}));
            c->setBackground(0xAA00AA);
            c->setForeground(0x55FFFF);
        }
        // The screen is asked to blend over itself; it cannot read itself.
        const GrBlendMode overScreen{1, dither, 0, 0};
        const GrBlendMode overBackground{0, dither, 0, 0};
        sc->blendImage({4, 4, 20, 12}, &rgba, 0, 0, &overScreen);
        ic->blendImage({4, 4, 20, 12}, &rgba, 0, 0, &overBackground);
        const GrBlendMode fill{1, dither, 1, 100};
        const GrBlendMode fillBack{0, dither, 1, 100};
        sc->blendImage({30, 2, 50, 20}, nullptr, 0, 0, &fill);
        ic->blendImage({30, 2, 50, 20}, nullptr, 0, 0, &fillBack);
        const std::vector<uint8_t> s = Screen();
        // Nothing was inverted here, so the image bytes are compared whole, without cutting them
        // to four bits.
        for (int32_t i = 0; i < kW * kH; ++i)
            ASSERT_EQ(s[i], img.pixels[i]) << "dither " << int(dither) << " at " << i;
        // A fully transparent pixel is the background colour, not unchanged.
        EXPECT_EQ(s[4 * kW + 4], GrColors4::toPixel(0xAA00AA));
    }
}

TEST_F(PlanarTest, TheCursorSavesPastTheVisibleRows) {
    ASSERT_TRUE(OpenPlanar());
    GrContext* c = GrScreen::screenContext;
    // Sixteen stripes of four pixels show every palette entry once. Each byte spans two stripes,
    // so a byte restored wrongly or in the wrong place changes the picture.
    for (int32_t x = 0; x < kW; x += 4) {
        c->setForeground(GrColors4::kPalette[(x / 4) % 16]);
        c->fillRegion(GrRegion(GrRect{x, 0, x + 4, kH}));
    }
    const std::vector<uint8_t> before = Screen();
    auto* img = new GrImage;
    img->init(5, 4, 0);
    std::memset(img->pixels, 14, 20);
    auto* mask = new GrBitmap;
    mask->init(5, 4);
    // The mask is a hollow frame: 1F sets all five pixels, 11 just the first and the last. The
    // pixel at (1, 1) inside the cursor is clear and has to leave the screen as it was.
    const uint8_t bits[4] = {0x1F, 0x11, 0x11, 0x1F};
    mask->setBits(bits);
    GrCursor* cursor = GrCursor::create(img, mask, 0, 0);
    // This check also makes the static_cast further down valid.
    ASSERT_NE(dynamic_cast<GrMaskedCursor4*>(cursor), nullptr);
    GrCursor::startPointer();
    GrCursor::setCurrent(cursor);
    // At the centre (32, 16): bytes 4 of rows 16..19 saved, one after the
    // other, just past the visible rows.
    auto* c4 = static_cast<GrMaskedCursor4*>(cursor);
    // The cursor covers pixels 32 to 36, and the saved area is widened to whole bytes, 32 to 40.
    EXPECT_EQ(c4->savedBytes.x1, 32);
    EXPECT_EQ(c4->savedBytes.x2, 40);
    // 8 bytes times 32 rows gives 256, the first offset in a plane that is not displayed.
    const size_t area = size_t(kW / 8) * kH;
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t k = 0; k < 4; ++k) {
            uint8_t want = 0;
            // Bit k of eight neighbouring indexes makes up the byte of plane k, with the leftmost
            // pixel in bit 7. Pixels 32 to 35 hold 8 and 36 to 39 hold 9, so plane 0 gives 0F and
            // plane 3 gives FF.
            for (int32_t b = 0; b < 8; ++b)
                want = uint8_t(want | (((before[(16 + r) * kW + 32 + b] >> k) & 1) << (7 - b)));
            EXPECT_EQ(vga_.plane(k, area + size_t(r)), want) << r << "/" << k;
        }
    std::vector<uint8_t> s = Screen();
    EXPECT_EQ(s[16 * kW + 32], 14);
    EXPECT_EQ(s[17 * kW + 33], before[17 * kW + 33]);  // a clear mask bit
    // Drawing relies on write mode 2, so the cursor code has to leave the register that way.
    EXPECT_EQ(vga_.reg(5), 2);
    // A move always hides and shows; no trace is left.
    GrCursor::moveTo(35, 17);
    s = Screen();
    EXPECT_EQ(s[16 * kW + 32], before[16 * kW + 32]);
    EXPECT_EQ(s[17 * kW + 35], 14);
    // From 35 the five pixels end exactly at 40, so the same single byte column is enough.
    EXPECT_EQ(c4->savedBytes.x1, 32);
    EXPECT_EQ(c4->savedBytes.x2, 40);
    // Half outside the right edge: only the visible bytes.
    GrCursor::moveTo(62, 28);
    // Pixel 62 lies in the byte that starts at 56. The cursor would reach to 67, but the saved
    // area stops at the screen width.
    EXPECT_EQ(c4->savedBytes.x1, 56);
    EXPECT_EQ(c4->savedBytes.x2, 64);
    EXPECT_EQ(c4->savedBytes.y2, 32);
    GrCursor::stopPointer();
    EXPECT_EQ(Screen(), before);
    delete cursor;
    // The pointer was already stopped, so deleting the cursor must not put saved bytes back a
    // second time or draw anything.
    EXPECT_EQ(Screen(), before);
    EXPECT_EQ(vga_.outside, 0);
}

}  // namespace
