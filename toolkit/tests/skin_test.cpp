// The skinned look: the stretched skin's corners, edges and centre, the
// cases that draw nothing, the picture table shared between themes, the
// built-in pictures' sizes and frame layouts, and the 16-pixel check and
// radio indicators; the progress bar's chunks and repaints and the drag
// corner.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/widget_kit.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_skin.h"

namespace {

// A source picture whose every pixel tells where it came from.
FXColor SourcePixel(int32_t x, int32_t y) {
    return FXRGB(uint32_t(x * 10), uint32_t(y * 10), 77);
}

// Paints white, then one skin from the source into an area.
class SkinWindow : public FXWindow {
public:
    SkinWindow(FXWindow* parent, const FXImage* source, FXRectangle dest, uint32_t flags)
        : FXWindow(parent, 0, 0, 0, 0, 0), source_(source), dest_(dest), flags_(flags) {}
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        d->setForeground(0xFFFFFFFFu);
        d->fillRectangle(area.x, area.y, area.w, area.h);
        d->setForeground(0xFF000000u);
        FXThemeXP::drawSkinRect(
            d, dest_, source_,
            FXRectangle(0, 0, int16_t(source_->getWidth()), int16_t(source_->getHeight())), flags_);
    }

private:
    const FXImage* source_;
    FXRectangle dest_;
    uint32_t flags_;
};

class Skin : public WidgetKit::Stage {
protected:
    void SetUp() override {
        WidgetKit::Stage::SetUp();
        source_ = std::make_unique<FXImage>(app_.get(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 20, 23);
        for (int32_t y = 0; y < 23; ++y)
            for (int32_t x = 0; x < 20; ++x) source_->setPixel(x, y, SourcePixel(x, y));
    }
    void TearDown() override {
        source_.reset();
        WidgetKit::Stage::TearDown();
    }
    WidgetKit::Picture paintSkin(FXRectangle dest, uint32_t flags) {
        auto* w = keep(new SkinWindow(root_, source_.get(), dest, flags));
        place(w, 0, 0, 50, 30);
        WidgetKit::Picture pic = grab(w);
        drop(w);
        return pic;
    }
    static uint32_t at(const WidgetKit::Picture& p, int32_t x, int32_t y) {
        return p.pixels[size_t(y * p.width + x)] & 0xFFFFFF;
    }
    std::unique_ptr<FXImage> source_;
};

TEST_F(Skin, StretchedSkinKeepsCornersStretchesEdgesAndFillsTheCentre) {
    // 40 x 20 from 20 x 23: corners of 10 x 10.
    const WidgetKit::Picture p = paintSkin(FXRectangle(5, 5, 40, 20), FXThemeXP::SkinAll);
    // Corners: the source's quadrants pixel for pixel.
    for (int32_t j = 0; j < 10; ++j)
        for (int32_t i = 0; i < 10; ++i) {
            ASSERT_EQ(at(p, 5 + i, 5 + j), SourcePixel(i, j) & 0xFFFFFF) << i << "," << j;
            ASSERT_EQ(at(p, 35 + i, 5 + j), SourcePixel(10 + i, j) & 0xFFFFFF);
            ASSERT_EQ(at(p, 5 + i, 15 + j), SourcePixel(i, 13 + j) & 0xFFFFFF);
            ASSERT_EQ(at(p, 35 + i, 15 + j), SourcePixel(10 + i, 13 + j) & 0xFFFFFF);
        }
    // 20 high: no room for the side edges and the centre; the top edge is
    // the average of source columns 10 and 11, the same all along.
    const FXColor top = FXRGB((100 + 110) / 2, 0, 77);
    for (int32_t x = 15; x < 35; ++x) EXPECT_EQ(at(p, x, 5), top & 0xFFFFFF) << x;
    EXPECT_EQ(at(p, 4, 5), 0xFFFFFFu);
    EXPECT_EQ(at(p, 45, 24), 0xFFFFFFu);
    EXPECT_EQ(at(p, 5, 25), 0xFFFFFFu);

    // A taller destination (corners 10 x 11): side edges from the average
    // of source rows 11 and 12, and a centre of the one pixel (10, 11).
    const WidgetKit::Picture q = paintSkin(FXRectangle(0, 0, 40, 28), FXThemeXP::SkinAll);
    const FXColor left = FXRGB(0, (110 + 120) / 2, 77);
    for (int32_t y = 11; y < 17; ++y) {
        EXPECT_EQ(at(q, 0, y), left & 0xFFFFFF) << y;
        EXPECT_EQ(at(q, 20, y), SourcePixel(10, 11) & 0xFFFFFF) << y;
    }
    EXPECT_EQ(at(q, 0, 17), SourcePixel(0, 12) & 0xFFFFFF);
}

TEST_F(Skin, SmallDestinationsAndEmptyCases) {
    // 6 x 6: corners of 3 x 3 and nothing between them.
    const WidgetKit::Picture p = paintSkin(FXRectangle(2, 2, 6, 6), FXThemeXP::SkinAll);
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(at(p, 2 + i, 2 + j), SourcePixel(i, j) & 0xFFFFFF);
            EXPECT_EQ(at(p, 5 + i, 5 + j), SourcePixel(17 + i, 20 + j) & 0xFFFFFF);
        }
    struct Case {
        const char* name;
        FXRectangle dest;
        uint32_t flags;
    };
    const Case empty[] = {
        {"flags 0", FXRectangle(0, 0, 40, 20), 0},
        {"one pixel high", FXRectangle(0, 0, 40, 1), FXThemeXP::SkinAll},
        {"no width", FXRectangle(0, 0, 0, 20), FXThemeXP::SkinAll},
    };
    for (const Case& c : empty) {
        SCOPED_TRACE(c.name);
        const WidgetKit::Picture e = paintSkin(c.dest, c.flags);
        for (uint32_t px : e.pixels) ASSERT_EQ(px & 0xFFFFFF, 0xFFFFFFu);
    }
}

TEST_F(Skin, ThemesShareOnePictureTable) {
    const int32_t before = FXThemeXP::useCount();
    auto* first = new FXThemeXP(app_.get());
    FXImage* radio = FXThemeXP::picture(FXThemeXP::RadioPicture);
    ASSERT_NE(radio, nullptr);
    auto* second = new FXThemeXP(app_.get());
    EXPECT_EQ(FXThemeXP::useCount(), before + 2);
    EXPECT_EQ(FXThemeXP::picture(FXThemeXP::RadioPicture), radio);
    delete first;
    EXPECT_EQ(FXThemeXP::picture(FXThemeXP::RadioPicture), radio);
    delete second;
    EXPECT_EQ(FXThemeXP::useCount(), before);
    if (before == 0) {
        EXPECT_EQ(FXThemeXP::picture(FXThemeXP::RadioPicture), nullptr);
    }
}

TEST_F(Skin, BuiltInPicturesHaveTheLooksSizesAndFrames) {
    struct Size {
        int32_t number, width, height, frames;
    };
    const Size sizes[] = {
        {0, 11, 62, 2},    {1, 66, 58, 2},   {2, 66, 58, 2},   {3, 21, 168, 8},  {4, 21, 168, 8},
        {5, 21, 168, 8},   {6, 21, 168, 8},  {7, 16, 128, 8},  {8, 16, 192, 12}, {9, 10, 160, 16},
        {10, 17, 272, 16}, {11, 17, 68, 4},  {12, 17, 68, 4},  {13, 15, 88, 4},  {14, 22, 60, 4},
        {15, 8, 32, 4},    {16, 8, 32, 4},   {18, 10, 12, 1},  {19, 12, 18, 1},  {20, 18, 90, 5},
        {21, 4, 17, 1},    {22, 66, 38, 2},  {23, 13, 104, 8}, {24, 13, 104, 8}, {25, 13, 104, 8},
        {26, 32, 17, 1},   {27, 15, 64, 4},  {28, 22, 20, 1},  {29, 7, 7, 1},    {30, 21, 55, 5},
        {31, 21, 55, 5},   {32, 11, 105, 5}, {33, 11, 105, 5},
    };
    FXThemeXP theme(app_.get());
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.number);
        const FXImage* p = FXThemeXP::picture(s.number);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->hasPixels());
        EXPECT_EQ(p->getWidth(), s.width);
        EXPECT_EQ(p->getHeight(), s.height);
        EXPECT_EQ(p->getHeight() % s.frames, 0);
    }
    // The logo and the window-menu pictures: 15 x 14.
    ASSERT_NE(FXThemeXP::picture(FXThemeXP::LogoPicture), nullptr);
    EXPECT_TRUE(FXThemeXP::picture(FXThemeXP::LogoPicture)->hasPixels());
    for (const char* name : {"menu_close", "menu_maximize", "menu_minimize", "menu_restore"}) {
        const FXSkinPictureData* d = FXThemeXP::builtInPicture(name);
        ASSERT_NE(d, nullptr) << name;
        FXPNGImage img(app_.get(), d->data, d->size);
        EXPECT_EQ(img.getWidth(), 15) << name;
        EXPECT_EQ(img.getHeight(), 14) << name;
    }
    // The push button's own sets: 5 and 6 frames of 20 x 23.
    for (const auto& [name, frames] : {std::pair<const char*, int32_t>{"button_normal", 5},
                                       std::pair<const char*, int32_t>{"button_toolbar", 6}}) {
        const FXSkinPictureData* d = FXThemeXP::builtInPicture(name);
        ASSERT_NE(d, nullptr) << name;
        FXPNGImage img(app_.get(), d->data, d->size);
        EXPECT_EQ(img.getWidth(), 20) << name;
        EXPECT_EQ(img.getHeight(), 23 * frames) << name;
    }
    int32_t side = 0;
    EXPECT_TRUE(theme.getIndicatorSize(side, 1));
    EXPECT_EQ(side, 16);
}

// A windowless-free check box stand-in: paints its back colour and the
// indicator at (2, 2).
class IndicatorWindow : public FXWindow {
public:
    IndicatorWindow(FXWindow* parent, bool isCheck, int32_t state)
        : FXWindow(parent, 0, 0, 0, 0, 0), isCheck_(isCheck), state_(state) {
        setBackColor(FXColorRef::makeColor(FXRGB(10, 200, 30)));
    }
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        d->setForeground(getBackColor());
        d->fillRectangle(area.x, area.y, area.w, area.h);
        drawn = FXThemeXP::drawIndicator(d, this, 2, 2, isCheck_, state_, false);
    }
    bool drawn = false;

private:
    bool isCheck_;
    int32_t state_;
};

TEST_F(Skin, IndicatorsShowTheirFramesOverTheBackColour) {
    {
        // Without a skinned theme the button draws its plain indicator.
        auto* w = keep(new IndicatorWindow(root_, true, 1));
        place(w, 0, 0, 20, 20);
        EXPECT_FALSE(w->drawn);
        drop(w);
    }
    FXThemeXP theme(app_.get());
    const FXImage* radio = FXThemeXP::picture(FXThemeXP::RadioPicture);
    for (int32_t checked : {0, 1}) {
        SCOPED_TRACE(checked);
        auto* w = keep(new IndicatorWindow(root_, false, checked));
        place(w, 0, 0, 20, 20);
        EXPECT_TRUE(w->drawn);
        const WidgetKit::Picture p = grab(w);
        // The radio's corner is transparent: the back colour shows.
        EXPECT_EQ(at(p, 2, 2), FXRGB(10, 200, 30) & 0xFFFFFF);
        // Its middle is the frame's own opaque pixel.
        const FXColor mid = radio->getPixel(8, (checked ? 4 : 0) * 16 + 8);
        ASSERT_EQ(FXALPHAVAL(mid), 255u);
        EXPECT_EQ(at(p, 10, 10), mid & 0xFFFFFF);
        drop(w);
    }
}

// Paints white, then the source tiled into an area.
class TileWindow : public FXWindow {
public:
    TileWindow(FXWindow* parent, const FXImage* source, FXRectangle area, FXRectangle part)
        : FXWindow(parent, 0, 0, 0, 0, 0), source_(source), area_(area), part_(part) {}
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        d->setForeground(0xFFFFFFFFu);
        d->fillRectangle(area.x, area.y, area.w, area.h);
        FXThemeXP::drawTiled(d, area_, source_, part_);
    }

private:
    const FXImage* source_;
    FXRectangle area_, part_;
};

TEST_F(Skin, TiledPictureRepeatsTheSourceInRowsOfThePicturesHeight) {
    struct Case {
        const char* name;
        FXRectangle part;
    };
    const Case cases[] = {{"four columns", FXRectangle(2, 0, 4, 23)},
                          {"one column", FXRectangle(3, 0, 1, 23)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = keep(new TileWindow(root_, source_.get(), FXRectangle(1, 1, 30, 26), c.part));
        place(w, 0, 0, 40, 30);
        const WidgetKit::Picture p = grab(w);
        for (int32_t y = 1; y < 27; ++y)
            for (int32_t x = 1; x < 31; ++x) {
                const int32_t sx = c.part.x + (c.part.w >= 2 ? (x - 1) % c.part.w : 0);
                const int32_t sy = (y - 1) % 23;
                ASSERT_EQ(at(p, x, y), SourcePixel(sx, sy) & 0xFFFFFF) << x << "," << y;
            }
        EXPECT_EQ(at(p, 31, 5), 0xFFFFFFu);
        EXPECT_EQ(at(p, 5, 27), 0xFFFFFFu);
        drop(w);
    }
}

// A progress bar stand-in for the look: value and total, painted by the
// skinned look, every painted area noted.
class ProgressWindow : public FXWindow, public FXProgressView {
public:
    ProgressWindow(FXWindow* parent, FXThemeXP* theme)
        : FXWindow(parent, 0, 0, 0, 0, 0), theme_(theme) {}
    uint32_t progressValue() const override { return value; }
    uint32_t progressTotal() const override { return total; }
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        painted.push_back(area);
        d->setForeground(0xFFFFFFFFu);
        d->fillRectangle(area.x, area.y, area.w, area.h);
        EXPECT_TRUE(theme_->paintProgressBar(d, this));
    }
    void paintsItself() { options_ |= 0x8000; }
    uint32_t value = 0, total = 100;
    std::vector<FXRectangle> painted;

private:
    FXThemeXP* theme_;
};

TEST_F(Skin, ProgressChunkArithmetic) {
    const struct {
        int32_t n;
        uint32_t value, total;
        int32_t filled;
    } cases[] = {
        {10, 0, 100, 0},
        {10, 50, 100, 5},
        {10, 99, 100, 9},
        {10, 100, 100, 10},
        {10, 150, 100, 10},
        {10, 5, 0, 0},
        {19, 0xFFFFFFFFu, 0xFFFFFFFFu, 19},
        {19, 0x80000000u, 0xFFFFFFFFu, 9},
        {0, 5, 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FXThemeXP::filledChunks(c.n, c.value, c.total), c.filled)
            << c.n << " " << c.value << "/" << c.total;
    EXPECT_EQ(FXThemeXP::chunkEdge(3, 192, 19), 30);
    EXPECT_EQ(FXThemeXP::chunkEdge(19, 192, 19), 192);
    EXPECT_EQ(FXThemeXP::chunkEdge(1, 10, 0), 0);
}

TEST_F(Skin, ProgressBarPaintsChunksAndRepaintsOnlyWhatChanged) {
    FXThemeXP theme(app_.get());
    theme.create();
    auto* bar = keep(new ProgressWindow(root_, &theme));
    // 200 wide: inner 192, 19 chunks of 10.
    bar->value = 50;
    place(bar, 10, 10, 200, 18);
    EXPECT_TRUE(WidgetKit::MatchesReference("progress_skinned_half", grab(bar)));
    // Within one chunk: no repaint asked.
    bar->painted.clear();
    bar->value = 52;
    EXPECT_TRUE(theme.progressChanged(bar, 52, 50));
    pump();
    EXPECT_TRUE(bar->painted.empty());
    // Two chunks more (9 to 11): the span between their edges.
    bar->value = 60;
    EXPECT_TRUE(theme.progressChanged(bar, 60, 52));
    pump();
    ASSERT_EQ(bar->painted.size(), 1u);
    const int32_t e9 = FXThemeXP::chunkEdge(9, 192, 19), e11 = FXThemeXP::chunkEdge(11, 192, 19);
    EXPECT_EQ(bar->painted[0].x, e9 + 4);
    EXPECT_EQ(bar->painted[0].w, e11 - e9);
    EXPECT_EQ(bar->painted[0].y, 3);
    EXPECT_EQ(bar->painted[0].h, 18 - 6);
    // Back to 0: the whole bar.
    bar->painted.clear();
    bar->value = 0;
    EXPECT_TRUE(theme.progressChanged(bar, 0, 60));
    pump();
    ASSERT_EQ(bar->painted.size(), 1u);
    EXPECT_EQ(bar->painted[0].w, 200);
    EXPECT_EQ(bar->painted[0].h, 18);
    // The bar that paints itself (option 0x8000) is left to it.
    bar->paintsItself();
    FXPaintDevice* none = nullptr;
    EXPECT_FALSE(theme.paintProgressBar(none, bar));
}

class CornerWindow : public FXWindow {
public:
    CornerWindow(FXWindow* parent, FXThemeXP* theme)
        : FXWindow(parent, 0, 0, 0, 0, 0), theme_(theme) {}
    void paint(FXPaintDevice* d, const FXRectangle&) override {
        EXPECT_TRUE(theme_->paintDragCorner(d, this));
    }

private:
    FXThemeXP* theme_;
};

TEST_F(Skin, DragCornerShowsTheLeftHalfOfItsDotsCentred) {
    FXThemeXP theme(app_.get());
    theme.create();
    auto* corner = keep(new CornerWindow(root_, &theme));
    corner->setBackColor(FXColorRef::makeColor(0xFFC8D0D4u));
    place(corner, 10, 10, 20, 21);
    EXPECT_TRUE(WidgetKit::MatchesReference("drag_corner_skinned", grab(corner)));
}

// A menu title stand-in for the look: its text, font and colours.
class TitleWindow : public FXWindow, public FXMenuTitleView {
public:
    TitleWindow(FXWindow* parent, FXThemeXP* theme)
        : FXWindow(parent, 0, 0, 0, 0, 0), theme_(theme) {}
    FXFont* titleFont() const override { return getApp()->getFont(0); }
    FXIcon* titleIcon() const override { return nullptr; }
    FXString titleText() const override { return FXString(u"File"); }
    int32_t titleHotKeyOffset() const override { return 0; }
    FXColor titleShadowColour() const override { return 0xFF808080u; }
    FXColor titleTextColour() const override { return 0xFF202020u; }
    bool titleActive() const override { return active; }
    void paint(FXPaintDevice* d, const FXRectangle&) override {
        EXPECT_TRUE(theme_->paintMenuTitle(d, this));
    }
    bool active = false;

private:
    FXThemeXP* theme_;
};

TEST_F(Skin, MenuTitleNormalActiveAndDisabled) {
    FXThemeXP theme(app_.get());
    theme.create();
    auto* title = keep(new TitleWindow(root_, &theme));
    title->setBackColor(FXColorRef::makeColor(0xFFF0F0F0u));
    place(title, 10, 10, 40, 20);
    EXPECT_TRUE(WidgetKit::MatchesReference("menu_title_skinned_normal", grab(title)));
    title->active = true;
    title->update();
    pump();
    WidgetKit::Picture hot = grab(title);
    EXPECT_TRUE(WidgetKit::MatchesReference("menu_title_skinned_active", hot));
    // The outline and the fill of the hot title (0x00BBGGRR).
    EXPECT_EQ(at(hot, 0, 0), 0xC56A31u);
    EXPECT_EQ(at(hot, 2, 2), 0xEED2C1u);
    title->disable();
    title->update();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("menu_title_skinned_disabled", grab(title)));
    // Nothing to paint for a window that is no menu title.
    auto* other = keep(new FXWindow(root_, 0, 0, 0, 0, 0));
    FXPaintDevice* none = nullptr;
    EXPECT_FALSE(theme.paintMenuTitle(none, other));
}

// A header stand-in for the look: four items, the second hidden; each
// item notes where it was asked to draw and marks a line wider than itself.
class HeaderWindow : public FXWindow, public FXHeaderView {
public:
    HeaderWindow(FXWindow* parent, FXThemeXP* theme, uint32_t options)
        : FXWindow(parent, options, 0, 0, 0, 0), theme_(theme) {}
    int32_t headerItemCount() const override { return 4; }
    int32_t headerItemOffset() const override { return 6; }
    bool headerItemVisible(int32_t i) const override { return i != 1; }
    int32_t headerItemWidth(int32_t i) const override { return 30 + 10 * i; }
    void headerItemDraw(int32_t i, FXPaintDevice* d, int32_t x, int32_t y, int32_t w,
                        int32_t h) override {
        drawn.push_back({i, x, y, w, h});
        d->setForeground(0xFF0000FFu);
        d->fillRectangle(x - 3, h / 2, w + 6, 1);
    }
    int32_t headerPressedItem() const override { return 2; }
    bool headerPressed() const override { return true; }
    void paint(FXPaintDevice* d, const FXRectangle&) override {
        EXPECT_TRUE(theme_->paintHeader(d, this));
    }
    struct Drawn {
        int32_t index, x, y, w, h;
    };
    std::vector<Drawn> drawn;

private:
    FXThemeXP* theme_;
};

TEST_F(Skin, HeaderItemsFillerAndThePressedItem) {
    FXThemeXP theme(app_.get());
    theme.create();
    auto* header = keep(new HeaderWindow(root_, &theme, 0x8000));
    place(header, 10, 10, 200, 20);
    // Items 0, 2 and 3 at 6, 36 and 86; the filler from 146.
    ASSERT_GE(header->drawn.size(), 3u);
    const HeaderWindow::Drawn last[] = {{0, 6, 0, 30, 20}, {2, 36, 0, 50, 20}, {3, 86, 0, 60, 20}};
    const size_t from = header->drawn.size() - 3;
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(header->drawn[from + k].index, last[k].index);
        EXPECT_EQ(header->drawn[from + k].x, last[k].x);
        EXPECT_EQ(header->drawn[from + k].w, last[k].w);
        EXPECT_EQ(header->drawn[from + k].h, last[k].h);
    }
    const WidgetKit::Picture p = grab(header);
    EXPECT_TRUE(WidgetKit::MatchesReference("header_skinned_pressed", p));
    // Each item drew inside its own span: the line stops at the filler.
    EXPECT_EQ(at(p, 145, 10), 0x0000FFu);
    EXPECT_NE(at(p, 147, 10), 0x0000FFu);
    // A header that paints itself is left to it.
    auto* own = keep(new HeaderWindow(root_, &theme, 0x10000));
    FXPaintDevice* none = nullptr;
    EXPECT_FALSE(theme.paintHeader(none, own));
}

}  // namespace
