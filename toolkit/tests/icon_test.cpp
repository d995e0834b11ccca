// Picture transforms (scale, mirror, rotate, crop), option changes, pictures
// saved into and loaded from streams (raw and PNG forms), and icons: state
// height, the transparent colour guessed from the corners, the masks made at
// render, and the plain, shaded and sunken drawing on the stand-in screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/image.h"
#include "kit/app_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_window.h"

namespace {

// A picture of three channels whose pixels are given as 0xBBGGRR words.
std::unique_ptr<FXImage> Picture(int32_t w, int32_t h, const std::vector<uint32_t>& colours) {
    auto img = std::make_unique<FXImage>(nullptr, nullptr, IMAGE_OWNED, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            img->setPixel(x, y, 0xFF000000u | colours[size_t(y) * size_t(w) + size_t(x)]);
    return img;
}

std::vector<uint32_t> Pixels(const FXImage& img) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < img.getHeight(); ++y)
        for (int32_t x = 0; x < img.getWidth(); ++x) out.push_back(img.getPixel(x, y) & 0xFFFFFFu);
    return out;
}

TEST(ImageTransforms, MirrorRotateAndCrop) {
    const std::vector<uint32_t> p = {1, 2, 3, 4, 5, 6};  // 3 x 2
    auto both = Picture(3, 2, p);
    both->mirror(true, true);
    auto turned = Picture(3, 2, p);
    turned->rotate(180);
    EXPECT_EQ(Pixels(*both), Pixels(*turned)) << "mirrored both ways is turned half round";
    EXPECT_EQ(Pixels(*both), (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));

    auto h = Picture(3, 2, p);
    h->mirror(true, false);
    EXPECT_EQ(Pixels(*h), (std::vector<uint32_t>{3, 2, 1, 6, 5, 4}));
    auto v = Picture(3, 2, p);
    v->mirror(false, true);
    EXPECT_EQ(Pixels(*v), (std::vector<uint32_t>{4, 5, 6, 1, 2, 3}));

    // 4 x 2, counter-clockwise by 90: the right column becomes the top row.
    const std::vector<uint32_t> q = {1, 2, 3, 4, 5, 6, 7, 8};
    auto left = Picture(4, 2, q);
    left->rotate(90);
    EXPECT_EQ(left->getWidth(), 2);
    EXPECT_EQ(left->getHeight(), 4);
    EXPECT_EQ(Pixels(*left), (std::vector<uint32_t>{4, 8, 3, 7, 2, 6, 1, 5}));
    auto minus = Picture(4, 2, q);
    minus->rotate(-90);
    auto right = Picture(4, 2, q);
    right->rotate(270);
    EXPECT_EQ(minus->getWidth(), 2);
    EXPECT_EQ(Pixels(*minus), Pixels(*right));
    EXPECT_EQ(Pixels(*right), (std::vector<uint32_t>{5, 1, 6, 2, 7, 3, 8, 4}));
    // Four quarter turns give the picture back.
    auto round = Picture(4, 2, q);
    for (int i = 0; i < 4; ++i) round->rotate(90);
    EXPECT_EQ(Pixels(*round), q);

    testing::internal::CaptureStderr();
    auto odd = Picture(4, 2, q);
    odd->rotate(45);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rotation by 45 degrees"),
              std::string::npos);
    EXPECT_EQ(Pixels(*odd), q);

    auto cut = Picture(4, 2, q);
    cut->crop(1, 0, 2, 2);
    EXPECT_EQ(Pixels(*cut), (std::vector<uint32_t>{2, 3, 6, 7}));
    auto one = Picture(1, 1, {9});
    one->crop(0, 0, 0, 0);
    EXPECT_EQ(one->getWidth(), 1);
    EXPECT_EQ(Pixels(*one), (std::vector<uint32_t>{9}));
}

TEST(ImageTransformsDeathTest, CropOutsideThePictureIsFatal) {
    auto img = Picture(4, 4, std::vector<uint32_t>(16, 7));
    EXPECT_DEATH(img->crop(5, 0, 1, 1), "crop: rectangle outside of image");
}

TEST(ImageTransforms, ScaleAveragesByArea) {
    const struct {
        std::vector<uint32_t> row;
        int32_t to;
        std::vector<uint32_t> expected;
    } cases[] = {
        {{10, 20}, 4, {10, 10, 20, 20}},
        {{0, 255, 0, 255}, 2, {127, 127}},
        {{0, 30, 60}, 2, {10, 50}},  // 2/3 and 1/3 of the middle pixel
        {{5}, 3, {5, 5, 5}},
    };
    for (const auto& c : cases) {
        auto img = Picture(int32_t(c.row.size()), 1, c.row);
        img->scale(c.to, 1);
        ASSERT_EQ(img->getWidth(), c.to);
        std::vector<uint32_t> red;
        for (uint32_t v : Pixels(*img)) red.push_back(v & 0xFF);
        EXPECT_EQ(red, c.expected);
    }
    // Columns are scaled the same way.
    auto column = Picture(1, 2, {10, 20});
    column->scale(1, 4);
    EXPECT_EQ(Pixels(*column), (std::vector<uint32_t>{10, 10, 20, 20}));
    // A picture without pixels only changes its size.
    FXImage bare(nullptr, nullptr, 0, 3, 3);
    bare.scale(0, 5);
    EXPECT_EQ(bare.getWidth(), 1);
    EXPECT_EQ(bare.getHeight(), 5);
    EXPECT_FALSE(bare.hasPixels());
}

TEST(ImageOptions, AlphaAddedAndDropped) {
    auto img = Picture(2, 1, {0x102030, 0x405060});
    EXPECT_EQ(img->getChannels(), 3);
    img->setOptions(IMAGE_ALPHA);
    EXPECT_EQ(img->getChannels(), 4);
    EXPECT_EQ(img->getPixel(0, 0), 0xFF102030u);
    EXPECT_EQ(img->getPixel(1, 0), 0xFF405060u);
    EXPECT_TRUE(img->getOptions() & IMAGE_OWNED);
    img->setPixel(0, 0, 0x80112233u);
    img->setOptions(0);
    EXPECT_EQ(img->getChannels(), 3);
    EXPECT_EQ(img->getPixel(0, 0), 0xFF112233u);
    // Ownership is never taken from the caller's options.
    FXImage bare(nullptr, nullptr, 0, 1, 1);
    bare.setOptions(IMAGE_OWNED | IMAGE_KEEP);
    EXPECT_EQ(bare.getOptions(), IMAGE_KEEP);
}

TEST(ImageStreams, RawAndPngFormsRoundTrip) {
    auto img = Picture(3, 2, {1, 2, 3, 4, 5, 6});
    FXMemoryStream out;
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    img->save(out);
    ASSERT_EQ(out.status(), FXStreamOK);
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    out.close();
    FXMemoryStream in;
    ASSERT_TRUE(in.open(data, size, FXStreamLoad));
    FXImage back(nullptr, nullptr, 0, 1, 1);
    back.load(in);
    EXPECT_EQ(in.status(), FXStreamOK);
    EXPECT_EQ(back.getWidth(), 3);
    EXPECT_EQ(Pixels(back), Pixels(*img));
    in.close();
    free(data);

    // The PNG form: the PNG file as it is, found to its end chunk, so what
    // follows in the stream stays readable.
    std::vector<uint8_t> rgba(4 * 5 * 3);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(FXPngEncode(rgba.data(), 4, 3, png, error));
    FXPNGIcon icon(nullptr, png.data(), png.size(), 0, ICON_GUESS_TRANSPARENT);
    ASSERT_TRUE(icon.hasPixels()) << icon.lastError();
    FXMemoryStream s;
    ASSERT_TRUE(s.open(nullptr, FXStreamSave));
    icon.save(s);
    s.saveUInt32(0xCAFEF00Du);
    s.takeBuffer(data, size);
    s.close();
    FXMemoryStream l;
    ASSERT_TRUE(l.open(data, size, FXStreamLoad));
    FXPNGIcon loaded(nullptr, nullptr, 0);
    loaded.load(l);
    uint32_t after = 0;
    l.loadUInt32(after);
    EXPECT_EQ(l.status(), FXStreamOK);
    EXPECT_EQ(after, 0xCAFEF00Du);
    ASSERT_TRUE(loaded.hasPixels());
    EXPECT_EQ(loaded.getWidth(), 4);
    EXPECT_EQ(loaded.getPixel(3, 2), icon.getPixel(3, 2));
    EXPECT_EQ(loaded.getTransparentColor(), icon.guessTransparentColor());
    l.close();
    free(data);

    // A chunk length that runs past what the stream holds is refused.
    std::vector<uint8_t> lying(png.begin(), png.begin() + 16);
    lying[8] = 0x7F;  // the header chunk claims about 2 GiB
    FXMemoryStream bad;
    ASSERT_TRUE(bad.open(lying.data(), lying.size(), FXStreamLoad));
    FXPNGImage none(nullptr, nullptr, 0);
    none.loadPixels(bad);
    EXPECT_NE(bad.status(), FXStreamOK);
    EXPECT_FALSE(none.hasPixels());
    bad.close();
}

TEST(Icons, StateHeightAndTransparentGuess) {
    FXIcon three(nullptr, nullptr, 0, ICON_THREE_STATES, 10, 47);
    EXPECT_EQ(three.getStateHeight(), 15);
    FXIcon plain(nullptr, nullptr, 0, 0, 10, 47);
    EXPECT_EQ(plain.getStateHeight(), 47);
    EXPECT_EQ(plain.guessTransparentColor(), 0xFFC0C0C0u) << "no pixels";

    const uint32_t red = 0x0000FF, blue = 0xFF0000, green = 0x00FF00, grey = 0x808080;
    const struct {
        uint32_t corners[4];  // top-left, top-right, bottom-left, bottom-right
        uint32_t expected;
    } cases[] = {
        {{red, red, blue, blue}, red},
        {{red, green, blue, grey}, red},
        {{green, blue, blue, red}, blue},
        {{grey, red, red, red}, red},
    };
    for (const auto& c : cases) {
        auto img = std::make_unique<FXIcon>(nullptr, nullptr, 0, IMAGE_OWNED, 3, 3);
        img->setPixel(0, 0, c.corners[0]);
        img->setPixel(2, 0, c.corners[1]);
        img->setPixel(0, 2, c.corners[2]);
        img->setPixel(2, 2, c.corners[3]);
        EXPECT_EQ(img->guessTransparentColor(), 0xFF000000u | c.expected);
    }
}

// Icons drawn on a window of the 32-bit stand-in screen.
class IconStage : public ::testing::Test {
protected:
    static constexpr uint32_t kW = 48, kH = 32;
    void SetUp() override {
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(kW, kH, 32));
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
        window_ = new FXWindow(app_->getRootWindow(), 0, 0, 0, 48, 32);
        window_->setBackColor(FXColorRef::makeColor(0xFFFFFFFFu));
        window_->create();
        window_->show();
        AppKit::Pump(*app_);
    }
    void TearDown() override {
        delete window_;
        app_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    uint32_t at(int32_t x, int32_t y) {
        std::vector<uint32_t> s =
            stage_->standin().colours(stage_->standin().memory(stage_->dir().File("dev/fb0")));
        return s[size_t(y) * kW + size_t(x)] & 0xFFFFFFu;
    }
    // A 4 x 4 icon: a dark 2 x 2 square in the middle of a light frame of
    // the transparent colour.
    std::unique_ptr<FXIcon> square(uint32_t options) {
        auto icon = std::make_unique<FXIcon>(app_.get(), nullptr, 0xFFC0C0C0u,
                                             IMAGE_OWNED | IMAGE_KEEP | options, 4, 4);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
                icon->setPixel(
                    x, y,
                    inside ? 0xFF102030u : (options & IMAGE_ALPHA ? 0x00C0C0C0u : 0xFFC0C0C0u));
            }
        icon->create();
        return icon;
    }
    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<FXApp> app_;
    FXWindow* window_ = nullptr;
};

TEST_F(IconStage, MasksFollowTheShapeAndTheDarkPixels) {
    for (uint32_t options : {0u, uint32_t(IMAGE_ALPHA)}) {
        auto icon = square(options);
        ASSERT_TRUE(icon->shapeMask() && icon->darkMask());
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
                EXPECT_EQ(icon->shapeMask()->bit(x, y), inside) << options << " " << x << y;
                // 0xC0 x 3 = 576 is light; the square's 0x10+0x20+0x30 is dark.
                EXPECT_EQ(icon->darkMask()->bit(x, y), inside) << x << y;
            }
    }
    // Clear pixels count for neither mask, whatever their colour: a clear
    // black frame around a light square.
    auto icon = std::make_unique<FXIcon>(app_.get(), nullptr, 0,
                                         IMAGE_OWNED | IMAGE_KEEP | IMAGE_ALPHA, 4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            icon->setPixel(x, y, inside ? 0xFF102030u : 0x00000000u);
        }
    icon->create();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(icon->shapeMask()->bit(x, y), inside) << x << y;
            EXPECT_EQ(icon->darkMask()->bit(x, y), inside) << x << y;
        }
}

TEST_F(IconStage, PlainShadedAndSunkenDrawing) {
    auto icon = square(0);
    FXPaintDevice* d = FXPaintDevice::openWindow(window_);
    d->drawIcon(icon.get(), 2, 2);
    d->drawIconShaded(icon.get(), 12, 2);
    d->drawIconSunken(icon.get(), 22, 2);
    // Only the area (40, 4)-(42, 6) of an icon drawn at (38, 2): one pixel
    // of its square.
    d->drawIcon(FXRectangle{40, 4, 1, 1}, icon.get(), 2, 2);
    FXPaintDevice::close(d);
    // Plain: the square, and the frame's transparent colour left alone.
    EXPECT_EQ(at(3, 3), 0x102030u);
    EXPECT_EQ(at(2, 2), 0xFFFFFFu);
    // Shaded: the checkerboard of colour 7 over part of the square.
    const uint32_t sel = app_->getColor(7).color() & 0xFFFFFFu;
    int32_t checked = 0;
    for (int32_t y = 3; y <= 4; ++y)
        for (int32_t x = 13; x <= 14; ++x) {
            EXPECT_TRUE(at(x, y) == sel || at(x, y) == 0x102030u) << x << "," << y;
            if (at(x, y) == sel) ++checked;
        }
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(at(12, 2), 0xFFFFFFu);
    // Sunken: the dark pixels in the shadow colour, the highlight one pixel
    // to the lower right; the picture itself is not drawn.
    const uint32_t shadow = app_->getColor(3).color() & 0xFFFFFFu;
    const uint32_t hilite = app_->getColor(2).color() & 0xFFFFFFu;
    EXPECT_EQ(at(23, 3), shadow);
    EXPECT_EQ(at(25, 5), hilite);
    EXPECT_EQ(at(22, 2), 0xFFFFFFu);
    // The area form drew one pixel and nothing around it.
    EXPECT_EQ(at(40, 4), 0x102030u);
    EXPECT_EQ(at(41, 4), 0xFFFFFFu);
    EXPECT_EQ(at(40, 5), 0xFFFFFFu);
}

TEST_F(IconStage, ThreeStateIconsDrawTheirStates) {
    auto icon = std::make_unique<FXIcon>(app_.get(), nullptr, 0,
                                         IMAGE_OWNED | IMAGE_KEEP | ICON_THREE_STATES, 2, 6);
    const uint32_t state[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 2; ++x) icon->setPixel(x, y, state[y / 2]);
    icon->create();
    FXPaintDevice* d = FXPaintDevice::openWindow(window_);
    d->drawIconShaded(icon.get(), 2, 20);
    d->drawIconSunken(icon.get(), 6, 20);
    FXPaintDevice::close(d);
    EXPECT_EQ(at(2, 20), 0x00FF00u);
    EXPECT_EQ(at(3, 21), 0x00FF00u);
    EXPECT_EQ(at(2, 22), 0xFFFFFFu) << "one state high";
    EXPECT_EQ(at(6, 20), 0xFF0000u);
}

}  // namespace
