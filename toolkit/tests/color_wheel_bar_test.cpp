// The colour wheel and bar: the wheel's geometry (centre, rim, both sides,
// a dial squeezed to its minimum), the dial's pixels against the colour of
// their hue and saturation, the setters' clamps, the bar's ends after its
// inset, the messages of a press and release with and without motion, the
// stream form with hostile numbers, and pictures plain and skinned. The
// colour conversions are checked on a grid against python3's colorsys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "kit/widget_kit.h"
#include "testkit/tools.h"
#include "toolkit/fx_color_bar.h"
#include "toolkit/fx_color_wheel.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

constexpr uint32_t kId = 73;

// The three floats a message carries, read when it arrives.
struct Heard {
    uint32_t type;
    float hue, saturation, value;
};

class ColorWheelBar : public WidgetKit::Stage {
protected:
    void SetUp() override {
        WidgetKit::Stage::SetUp();
        target_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
            if (id == kId && data && (type == MsgChanged || type == MsgCommand)) {
                const float* hsv = static_cast<const float*>(data);
                heard_.push_back({type, hsv[0], hsv[1], hsv[2]});
            }
            return 0;
        };
    }
    FXColorWheel* wheel(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t options = 0) {
        auto* c = keep(new FXColorWheel(root_, &target_, kId, options));
        place(c, x, y, w, h);
        return c;
    }
    FXColorBar* bar(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t options) {
        auto* c = keep(new FXColorBar(root_, &target_, kId, options));
        place(c, x, y, w, h);
        return c;
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const Heard& h : heard_) n += h.type == type;
        return n;
    }
    AppKit::Recorder target_;
    std::vector<Heard> heard_;
};

TEST_F(ColorWheelBar, WheelGeometryFromItsEdgeCases) {
    // 60 x 60 dial, no border: r = 30, dial at (0, 0) in the window.
    FXColorWheel* w = wheel(10, 10, 60, 60);
    ASSERT_EQ(w->getDialSide(), 60);
    const struct {
        int32_t x, y;
        bool inside;
        float hue, saturation;
    } cases[] = {
        {30, 30, false, 0.0f, 0.0f},    // the exact centre
        {45, 30, true, 180.0f, 0.5f},   // right of the centre
        {15, 30, true, 360.0f, 0.5f},   // left of it
        {30, 45, true, 270.0f, 0.5f},   // below (y grows downwards)
        {30, 15, true, 90.0f, 0.5f},    // above
        {90, 30, false, 180.0f, 1.0f},  // outside: saturation 1
        {0, 30, false, 360.0f, 1.0f},   // on the rim counts as outside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        float hue = -1.0f, saturation = -1.0f;
        EXPECT_EQ(w->hueSaturationAt(c.x, c.y, hue, saturation), c.inside);
        EXPECT_NEAR(hue, c.hue, 1e-3);
        EXPECT_NEAR(saturation, c.saturation, 1e-6);
    }
    // The setters clamp.
    w->changeHue(400.0f);
    EXPECT_EQ(w->getHue(), 360.0f);
    w->changeSaturation(-1.0f);
    EXPECT_EQ(w->getSaturation(), 0.0f);
    w->changeValue(2.0f);
    EXPECT_EQ(w->getValue(), 1.0f);
    // A wheel laid out into a 2-pixel-wide space keeps a 3 x 3 dial.
    FXColorWheel* tiny = wheel(100, 10, 2, 40);
    EXPECT_EQ(tiny->getDialSide(), 3);
    EXPECT_EQ(tiny->getDial()->getHeight(), 3);
}

TEST_F(ColorWheelBar, DialPixelsAreTheColoursOfTheirPoints) {
    FXColorWheel* w = wheel(10, 10, 60, 60);
    w->changeValue(0.75f);
    const FXImage* dial = w->getDial();
    int32_t checked = 0;
    for (int32_t y = 0; y < 60; y += 7) {
        for (int32_t x = 0; x < 60; x += 5) {
            float hue = 0.0f, saturation = 0.0f;
            const bool inside = w->hueSaturationAt(x, y, hue, saturation);
            const FXColor want = inside ? fxhsvtocolor(hue, saturation, 0.75f) : w->getBackColor();
            EXPECT_EQ(dial->getPixel(x, y), want) << x << "," << y;
            checked += inside;
        }
    }
    EXPECT_GT(checked, 50);
    // The centre pixel has no hue: it takes the background.
    EXPECT_EQ(dial->getPixel(30, 30), w->getBackColor());
}

TEST_F(ColorWheelBar, WheelPressesMoveTheSpotAndReport) {
    FXColorWheel* w = wheel(10, 10, 60, 60);
    // A press outside the disc, at the dial's upper left corner: the spot
    // sits on the rim at that angle (hue 45), saturation 1.
    press(10, 10);
    EXPECT_NEAR(w->getHue(), 45.0f, 1e-3);
    EXPECT_EQ(w->getSaturation(), 1.0f);
    EXPECT_EQ(w->getSpotX(), 9);
    EXPECT_EQ(w->getSpotY(), 9);
    release(10, 10);
    // Press and release without motion: changed once, command once.
    EXPECT_EQ(count(MsgChanged), 1);
    EXPECT_EQ(count(MsgCommand), 1);
    heard_.clear();
    // A drag to the centre gives hue and saturation 0 on the way.
    press(10 + 45, 10 + 30);
    motion(10 + 30, 10 + 30);
    release(10 + 30, 10 + 30);
    ASSERT_EQ(count(MsgChanged), 2);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_NEAR(heard_[0].saturation, 0.5f, 1e-6);
    EXPECT_EQ(heard_.back().hue, 0.0f);
    EXPECT_EQ(heard_.back().saturation, 0.0f);
    EXPECT_EQ(heard_.back().value, 1.0f);
    // Motion without a press reports nothing.
    heard_.clear();
    motion(10 + 20, 10 + 20);
    EXPECT_TRUE(heard_.empty());
}

TEST_F(ColorWheelBar, BarValueAtItsEndsAndItsMessages) {
    // Vertical, no border or paddings, 20 x 104: the image is 16 x 100 at
    // (2, 2) in the window; values run over 96 pixels.
    FXColorBar* v = bar(10, 10, 20, 104, COLORBAR_VERTICAL);
    ASSERT_EQ(v->getBar()->getHeight(), 100);
    float value = -1.0f;
    const struct {
        int32_t y;
        float value;
    } cases[] = {
        {2 + 100 - 2, 0.0f},      // 2 pixels above the image's bottom
        {2 + 100, 0.0f},          // clamped below
        {2, 1.0f},                // the top
        {0, 1.0f},                // clamped above
        {2 + 50, 48.0f / 96.0f},  // 50 up from the bottom, 2 of them inset
        {2 + 100 - 3, 1.0f / 96.0f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(v->valueAt(5, c.y, value));
        EXPECT_FLOAT_EQ(value, c.value) << c.y;
    }
    // A press where the value already is and a release: no message.
    v->changeValue(1.0f);
    press(15, 10 + 2);
    release(15, 10 + 2);
    EXPECT_TRUE(heard_.empty());
    // A press lower down changes the value at once, the release commits it.
    press(15, 10 + 100);
    release(15, 10 + 100);
    ASSERT_EQ(count(MsgChanged), 1);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(heard_.back().value, 0.0f);
    EXPECT_EQ(v->getValue(), 0.0f);
    // The strip: value 1 at the top row, 0 at the bottom, in the bar's hue.
    v->changeHue(120.0f);
    v->changeSaturation(1.0f);
    EXPECT_EQ(v->getBar()->getPixel(3, 0), FXRGB(0, 255, 0));
    EXPECT_EQ(v->getBar()->getPixel(3, 99), FXRGB(0, 0, 0));
    // A bar too short to run keeps its value.
    FXColorBar* flat = bar(100, 10, 6, 6, 0);
    EXPECT_FALSE(flat->valueAt(3, 3, value));
    EXPECT_EQ(flat->getDefaultWidth(), 5);
    EXPECT_EQ(flat->getDefaultHeight(0), 34);
}

TEST_F(ColorWheelBar, StreamHoldsHostileNumbersToTheirRanges) {
    auto* from = keep(new FXColorWheel(root_));
    from->changeHue(200.0f);
    from->changeSaturation(0.25f);
    from->changeValue(0.5f);
    from->setTipText(FXString(u"tip"));
    auto* copy = keep(new FXColorWheel(root_));
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), from)));
    EXPECT_EQ(copy->getHue(), 200.0f);
    EXPECT_EQ(copy->getSaturation(), 0.25f);
    EXPECT_EQ(copy->getValue(), 0.5f);
    EXPECT_EQ(copy->getTipText(), FXString(u"tip"));
    // The three floats stand after the frame part and the picture
    // reference; a stream with NaN, 1e9 and -3 in them loads held.
    std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), from);
    const float stored[3] = {200.0f, 0.25f, 0.5f};
    const float hostile[3] = {std::numeric_limits<float>::quiet_NaN(), 1e9f, -3.0f};
    auto at = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(stored),
                          reinterpret_cast<const uint8_t*>(stored) + sizeof stored);
    ASSERT_NE(at, bytes.end());
    std::memcpy(&*at, hostile, sizeof hostile);
    auto* held = keep(new FXColorWheel(root_));
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), held, bytes));
    EXPECT_EQ(held->getHue(), 0.0f);
    EXPECT_EQ(held->getSaturation(), 1.0f);
    EXPECT_EQ(held->getValue(), 0.0f);
}

TEST_F(ColorWheelBar, Pictures) {
    FXColorWheel* w = wheel(10, 10, 64, 64, BORDER_SUNKEN);
    w->changeHue(300.0f);
    w->changeSaturation(0.6f);
    FXColorBar* v = bar(90, 10, 24, 64, COLORBAR_VERTICAL | BORDER_SUNKEN);
    v->changeHue(300.0f);
    v->changeSaturation(0.6f);
    v->changeValue(0.3f);
    FXColorBar* h = bar(10, 90, 104, 24, BORDER_SUNKEN);
    h->changeHue(40.0f);
    h->changeSaturation(1.0f);
    h->changeValue(0.8f);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("color_wheel_plain", grab(w)));
    EXPECT_TRUE(WidgetKit::MatchesReference("color_bar_plain_vertical", grab(v)));
    EXPECT_TRUE(WidgetKit::MatchesReference("color_bar_plain_horizontal", grab(h)));
}

class SkinnedColorWheelBar : public WidgetKit::SkinnedStage {};

TEST_F(SkinnedColorWheelBar, Pictures) {
    auto* w = keep(new FXColorWheel(root_, nullptr, 0, BORDER_SUNKEN));
    w->changeHue(120.0f);
    w->changeSaturation(0.8f);
    place(w, 10, 10, 64, 64);
    auto* v = keep(new FXColorBar(root_, nullptr, 0, COLORBAR_VERTICAL | BORDER_SUNKEN));
    v->changeHue(120.0f);
    v->changeSaturation(0.8f);
    v->changeValue(0.6f);
    place(v, 90, 10, 24, 64);
    EXPECT_TRUE(WidgetKit::MatchesReference("color_wheel_skinned", grab(w)));
    EXPECT_TRUE(WidgetKit::MatchesReference("color_bar_skinned_vertical", grab(v)));
}

// The toolkit's conversions and python3's colorsys on one grid.
TEST(ColorConversionIntegration, AgreeWithColorsys) {
    REQUIRE_TOOL("python3");
    std::ostringstream grid;
    std::vector<float> rgb;
    for (int r = 0; r <= 255; r += 51)
        for (int g = 0; g <= 255; g += 17)
            for (int b = 0; b <= 255; b += 85) {
                rgb.push_back(float(r) / 255.0f);
                rgb.push_back(float(g) / 255.0f);
                rgb.push_back(float(b) / 255.0f);
            }
    for (float c : rgb) grid << c << "\n";
    const char* script =
        "import sys, colorsys\n"
        "v = [float(x) for x in sys.stdin.read().split()]\n"
        "for i in range(0, len(v), 3):\n"
        "    h, s, w = colorsys.rgb_to_hsv(v[i], v[i+1], v[i+2])\n"
        "    r, g, b = colorsys.hsv_to_rgb(h, s, w)\n"
        "    print(h * 360, s, w, r, g, b)\n";
    const Platform::RunResult r = TestSupport::RunTool({"python3", "-c", script}, grid.str());
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        double h = 0, s = 0, v = 0, r2 = 0, g2 = 0, b2 = 0;
        ASSERT_TRUE(out >> h >> s >> v >> r2 >> g2 >> b2) << i;
        float fh = 0, fs = 0, fv = 0;
        fxrgbtohsv(fh, fs, fv, rgb[i], rgb[i + 1], rgb[i + 2]);
        SCOPED_TRACE(std::to_string(rgb[i]) + " " + std::to_string(rgb[i + 1]) + " " +
                     std::to_string(rgb[i + 2]));
        EXPECT_NEAR(fh, h, 1e-3);
        EXPECT_NEAR(fs, s, 1e-5);
        EXPECT_NEAR(fv, v, 1e-6);
        float fr = -1, fg = -1, fb = -1;
        fxhsvtorgb(fr, fg, fb, fh, fs, fv);
        EXPECT_NEAR(fr, r2, 1e-5);
        EXPECT_NEAR(fg, g2, 1e-5);
        EXPECT_NEAR(fb, b2, 1e-5);
    }
}

}  // namespace
