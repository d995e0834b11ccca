// The objects of a mark-up document on the stand-in screen: the sizes they
// answer, lines along their block's rectangle, pictures with and without
// alpha, icons shaded, sunken and plain with their overlays, and controls
// placed, created and released.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/tests/kit/boxes.h"

namespace {

constexpr FXColor kWhite = 0xFFFFFFFFu, kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u,
                  kGreen = 0xFF00A000u, kGrey = 0xFF808080u, kBlack = 0xFF000000u;

// What one item of the view paints: a primitive at a rectangle, or (with no
// primitive) an icon drawn by the device itself for comparison.
struct Item {
    FXQPrimitive* primitive = nullptr;
    FXRectangle area;
    bool transparent = false;
    uint32_t blockFlags = 0;
    const FXIcon* icon = nullptr;
    const FXIcon* second = nullptr;
    int look = 0;  // 0 plain, 1 shaded, 2 sunken
};

// A white window that paints its items with the device's foreground blue
// and background white.
class PrimitiveView : public WidgetKit::Box {
public:
    PrimitiveView(FXWindow* parent, int32_t w, int32_t h) : Box(parent, w, h) {}
    void paint(FXPaintDevice* device, const FXRectangle& area) override {
        device->setForeground(kWhite);
        device->fillRectangle(area.x, area.y, area.w, area.h);
        for (const Item& item : items) {
            device->setForeground(kBlue);
            device->setBackground(kWhite);
            if (item.primitive) {
                item.primitive->paint(device, item.area, item.transparent, item.blockFlags);
                continue;
            }
            for (const FXIcon* i : {item.icon, item.second}) {
                if (!i) continue;
                if (item.look == 1)
                    device->drawIconShaded(i, item.area.x, item.area.y);
                else if (item.look == 2)
                    device->drawIconSunken(i, item.area.x, item.area.y);
                else
                    device->drawIcon(i, item.area.x, item.area.y);
            }
        }
    }
    std::vector<Item> items;
};

// RGBA pixels: a disc of the colour on clear (black) ground, or a square
// in the lower left corner.
std::vector<uint8_t> Disc(int32_t w, int32_t h, FXColor c, bool square = false) {
    std::vector<uint8_t> px(size_t(w * h * 4), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = 2 * x - w + 1, dy = 2 * y - h + 1;
            const bool in = square ? x < w / 2 && y >= h / 2 : dx * dx + dy * dy <= w * w;
            if (!in) continue;
            uint8_t* p = px.data() + size_t((y * w + x) * 4);
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
            p[3] = 255;
        }
    return px;
}

// A gradient's end bands come within a few steps of their colours.
::testing::AssertionResult Near(uint32_t pixel, FXColor want) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((pixel >> shift) & 0xFF) - int((want >> shift) & 0xFF);
        if (d < -4 || d > 4)
            return ::testing::AssertionFailure() << std::hex << pixel << " is not near " << want;
    }
    return ::testing::AssertionSuccess();
}

class MarkupPrimitives : public QKit::Stage {
protected:
    PrimitiveView* makeView() {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new PrimitiveView(top, 312, 150);
        place(top, 0, 0, 312, 150);
        return view;
    }
    // The primitive's block, placed as the layout would.
    static Block BlockAt(int32_t x, int32_t w, uint32_t align = 0) {
        Block b;
        b.rect = FXQBox{x, 0, w, 10};
        b.align = align;
        return b;
    }
    // Columns of a screen row that differ from white.
    std::pair<int32_t, int32_t> inkedColumns(int32_t y) {
        const WidgetKit::Picture row = grab(0, y, 312, 1);
        int32_t first = -1, last = -1;
        for (int32_t x = 0; x < row.width; ++x)
            if ((row.pixels[size_t(x)] & 0xFFFFFF) != 0xFFFFFF) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
};

TEST_F(MarkupPrimitives, SizesTheyAnswer) {
    FXQTextLayout layout;
    // A pad of 2 units in an HTML block is 2 pixels high; without a block
    // the units are pixels and the width is the whole extent.
    Block html;
    html.flags = FXQBlockFlag::Html;
    FXQVerticalPad pad;
    pad.units = 2;
    pad.layout = &layout;
    EXPECT_EQ(pad.height(), 2);
    EXPECT_EQ(pad.width(), INT32_MIN);
    pad.block = &html;
    EXPECT_EQ(pad.height(), 2);
    EXPECT_EQ(pad.width(), 0);
    EXPECT_TRUE(pad.resizable());
    EXPECT_EQ(pad.wantedHeight(0), 2);

    // A line without a block asks for the whole extent; with one, for the
    // block's width value.
    FXQLinePrimitive line;
    line.lineHeight = 3;
    EXPECT_EQ(line.width(), INT32_MIN);
    Block sized;
    sized.widthValue = 120;
    line.block = &sized;
    EXPECT_EQ(line.width(), 120);
    EXPECT_EQ(line.wantedWidth(0), 120);
    EXPECT_EQ(line.naturalHeight(), 3);
    EXPECT_FALSE(line.transparent());
    EXPECT_FALSE(line.ownLine());

    // A stacked icon reports one state; an image its whole height.
    const std::vector<uint8_t> px = Disc(8, 24, kRed);
    FXIcon stacked(app_.get(), px.data(), 0, IMAGE_ALPHA | ICON_THREE_STATES, 8, 24);
    FXQIconPrimitive icon;
    icon.icon = &stacked;
    EXPECT_EQ(icon.height(), 8);
    EXPECT_EQ(icon.width(), 8);
    EXPECT_EQ(icon.defaultHeight(), 8);
    FXImage tall(app_.get(), px.data(), IMAGE_ALPHA, 8, 24);
    FXQImagePrimitive image;
    image.image = &tall;
    EXPECT_EQ(image.height(), 24);
    EXPECT_TRUE(image.transparent());

    // A control that is not resizable wants no width unless asked with one.
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    FXQControlPrimitive control(new WidgetKit::Box(top, 40, 18));
    EXPECT_FALSE(control.resizable());
    EXPECT_EQ(control.wantedWidth(0), 0);
    EXPECT_EQ(control.wantedHeight(0), 0);
    EXPECT_EQ(control.wantedWidth(7), 40);
    EXPECT_EQ(control.wantedHeight(7), 18);
    control.flags |= FXQPrimitive::Resizable;
    EXPECT_EQ(control.wantedWidth(0), 40);
    EXPECT_EQ(control.naturalWidth(), 40);
}

// A control is created with the document's resources, moved to its place
// and gone after a release.
TEST_F(MarkupPrimitives, ControlsArePlacedCreatedAndReleased) {
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    place(top, 0, 0, 200, 100);
    FXQTextLayout layout(top);
    layout.setText(std::u16string(u"a<control standard=button title=Go verb=go>b"));
    ASSERT_EQ(layout.primitives().size(), 1u);
    auto* control = dynamic_cast<FXQControlPrimitive*>(layout.primitives().begin()->second.get());
    ASSERT_NE(control, nullptr);
    FXWindow* window = control->window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isCreated());
    EXPECT_TRUE(control->transparent());
    layout.createResources();
    EXPECT_TRUE(window->isCreated());
    EXPECT_FALSE(control->transparent());
    control->place(30, 40, 70, 25);
    EXPECT_EQ(window->getX(), 30);
    EXPECT_EQ(window->getY(), 40);
    EXPECT_EQ(window->getWidth(), 70);
    EXPECT_EQ(window->getHeight(), 25);
    EXPECT_EQ(control->width(), 70);
    EXPECT_EQ(control->height(), 25);
    layout.releaseResources();
    EXPECT_EQ(control->window(), nullptr);
    EXPECT_EQ(top->numChildren(), 0);
    EXPECT_TRUE(control->transparent());
}

// The layout places a control at its segment, standing on its line.
TEST_F(MarkupPrimitives, TheLayoutPlacesControlsOnTheirLines) {
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    place(top, 0, 0, 300, 100);
    FXQTextLayout layout(top);
    layout.setText(std::u16string(u"first line\nab <control standard=button title=Go verb=go>"));
    layout.createResources();
    layout.layout(300);
    auto* control = dynamic_cast<FXQControlPrimitive*>(layout.primitives().begin()->second.get());
    ASSERT_NE(control, nullptr);
    FXWindow* w = control->window();
    const FXQSegment* seg = nullptr;
    const FXQLine* on = nullptr;
    for (const FXQLine& line : layout.lines())
        for (int32_t k = line.first; k <= line.last; ++k)
            if (layout.segments()[size_t(k)].flags & FXQSegment::Object) {
                seg = &layout.segments()[size_t(k)];
                on = &line;
            }
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(w->getX(), seg->x);
    EXPECT_EQ(w->getWidth(), w->getDefaultWidth());
    EXPECT_EQ(w->getY() + w->getHeight(), on->bottom);
    EXPECT_GE(on->height, w->getHeight());
    // Scrolled, it moves with the text.
    layout.setScroll(0, 5);
    layout.layout(300);
    EXPECT_EQ(w->getY() + w->getHeight(), on->bottom - 5);
}

// Lines run along their block's rectangle: a share of it, moved by the
// block's alignment; a line of no colour draws in the device's colours.
TEST_F(MarkupPrimitives, LinesAlongTheirBlock) {
    PrimitiveView* view = makeView();
    struct Case {
        uint32_t kind;
        int32_t width;  // of the line
        bool percentage;
        int32_t blockX, blockWidth;
        uint32_t align;
        FXColor color, second;
        int32_t first, last;  // inked columns of the first row
    };
    const Case cases[] = {
        {0, 0, false, 4, 150, 0, kRed, 0, 4, 153},
        // 50 % of 301 pixels is 150; centred: 75 pixels in.
        {0, 50, true, 4, 301, 2, kGreen, 0, 79, 228},
        // Right: the whole free space.
        {0, 100, false, 4, 301, 1, kRed, 0, 205, 304},
        // Justify counts as centre (bit 0x2).
        {0, 101, false, 4, 301, 3, kRed, 0, 104, 204},
        {1, 0, false, 4, 200, 0, 0, 0, 4, 203},
        {2, 0, false, 4, 200, 0, kGreen, 0, 4, 203},
        {3, 0, false, 4, 200, 0, kBlack, kGrey, 4, 204},
    };
    std::vector<Block> blocks;
    std::vector<FXQLinePrimitive> lines(std::size(cases));
    blocks.reserve(std::size(cases));
    int16_t y = 4;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        blocks.push_back(BlockAt(c.blockX, c.blockWidth, c.align));
        FXQLinePrimitive& line = lines[i];
        line.kind = c.kind;
        line.lineWidth = c.width;
        line.widthFlags = c.percentage ? FXQLinePrimitive::Percentage : 0;
        line.lineHeight = c.kind == 3 ? 2 : 6;
        line.color = c.color;
        line.secondColor = c.second;
        line.block = &blocks.back();
        // Placed at the block's left edge, the layout's coordinates 1000
        // lower than the view's.
        line.place(c.blockX, 1000 + y, c.blockWidth, line.lineHeight);
        view->items.push_back({&line, FXRectangle(int16_t(c.blockX), y, int16_t(c.blockWidth),
                                                  int16_t(line.lineHeight))});
        y = int16_t(y + 12);
    }
    view->update();
    pump();
    y = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width);
        const auto [first, last] = inkedColumns(y);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        y = int16_t(y + 12);
    }
    // The solid line in its colour; the gradient of no colour starts at the
    // device's blue; the cycle gradient starts at the background; the
    // sunken line is grey over black.
    EXPECT_EQ(grab(10, 4, 1, 1).pixels[0] & 0xFFFFFF, kRed & 0xFFFFFF);
    EXPECT_TRUE(Near(grab(4, 52, 1, 1).pixels[0], kBlue));
    EXPECT_TRUE(Near(grab(203, 52, 1, 1).pixels[0], kWhite));
    EXPECT_TRUE(Near(grab(4, 64, 1, 1).pixels[0], kWhite));
    EXPECT_TRUE(Near(grab(104, 64, 1, 1).pixels[0], kGreen));
    EXPECT_TRUE(Near(grab(203, 64, 1, 1).pixels[0], kWhite));
    EXPECT_EQ(grab(10, 76, 1, 1).pixels[0] & 0xFFFFFF, kGrey & 0xFFFFFF);
    EXPECT_EQ(grab(10, 77, 1, 1).pixels[0] & 0xFFFFFF, kBlack & 0xFFFFFF);
    EXPECT_EQ(grab(10, 78, 1, 1).pixels[0] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_primitive_lines", grab(view)));
}

// Pictures: the opaque option follows the transparent argument; icons
// take the shaded look in a hovered block and the sunken look when
// anything about them is disabled, their overlays the same.
TEST_F(MarkupPrimitives, PicturesAndIcons) {
    PrimitiveView* view = makeView();
    const std::vector<uint8_t> disc = Disc(16, 16, kBlue), square = Disc(16, 16, kRed, true);
    std::vector<uint8_t> rgb(16 * 16 * 3, 0);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i + 1] = 0xC0;
    FXImage alpha(app_.get(), disc.data(), IMAGE_ALPHA | IMAGE_KEEP, 16, 16);
    FXImage plain(app_.get(), rgb.data(), IMAGE_KEEP, 16, 16);
    FXIcon icon(app_.get(), disc.data(), 0, IMAGE_ALPHA | IMAGE_KEEP, 16, 16);
    FXIcon overlay(app_.get(), square.data(), 0, IMAGE_ALPHA | IMAGE_KEEP, 16, 16);
    FXIcon twin(app_.get(), disc.data(), 0, IMAGE_ALPHA | IMAGE_KEEP, 16, 16);
    FXIcon twinOverlay(app_.get(), square.data(), 0, IMAGE_ALPHA | IMAGE_KEEP, 16, 16);
    twin.create();
    twinOverlay.create();

    FXQImagePrimitive withAlpha, without;
    withAlpha.image = &alpha;
    without.image = &plain;
    EXPECT_TRUE(withAlpha.transparent());
    EXPECT_FALSE(without.transparent());
    Block disabledBlock;
    disabledBlock.flags = FXQBlockFlag::Disabled;
    // plain, hovered, painted in a disabled block, own block disabled,
    // disabled itself, disabled but hovered (hover wins).
    struct IconCase {
        uint32_t blockFlags;
        bool ownBlockDisabled, disabled;
        int look;
    };
    const IconCase iconCases[] = {
        {0, false, false, 0}, {0x10, false, false, 1}, {FXQBlockFlag::Disabled, false, false, 2},
        {0, true, false, 2},  {0, false, true, 2},     {0x10, false, true, 1},
    };
    std::vector<FXQIconPrimitive> icons(std::size(iconCases));
    view->items.push_back({&withAlpha, FXRectangle(4, 4, 16, 16), true});
    view->items.push_back({&without, FXRectangle(24, 4, 16, 16), false});
    for (size_t i = 0; i < std::size(iconCases); ++i) {
        const IconCase& c = iconCases[i];
        FXQIconPrimitive& p = icons[i];
        p.icon = &icon;
        p.overlay = &overlay;
        p.block = c.ownBlockDisabled ? &disabledBlock : nullptr;
        p.setEnabled(!c.disabled);
        const int16_t x = int16_t(4 + 24 * i);
        view->items.push_back({&p, FXRectangle(x, 30, 16, 16), true, c.blockFlags});
        // The same looks drawn by the device itself, one row lower.
        Item twinItem;
        twinItem.area = FXRectangle(x, 56, 16, 16);
        twinItem.icon = &twin;
        twinItem.second = &twinOverlay;
        twinItem.look = c.look;
        view->items.push_back(twinItem);
    }
    view->update();
    pump();
    EXPECT_FALSE(alpha.getOptions() & IMAGE_OPAQUE);
    EXPECT_TRUE(plain.getOptions() & IMAGE_OPAQUE);
    EXPECT_TRUE(alpha.isCreated());
    EXPECT_EQ(overlay.getOptions(), icon.getOptions());
    for (size_t i = 0; i < std::size(iconCases); ++i) {
        SCOPED_TRACE(i);
        const int32_t x = int32_t(4 + 24 * i);
        EXPECT_EQ(grab(x, 30, 16, 16).pixels, grab(x, 56, 16, 16).pixels);
    }
    // The plain, hovered and sunken looks differ from each other.
    EXPECT_NE(grab(4, 30, 16, 16).pixels, grab(28, 30, 16, 16).pixels);
    EXPECT_NE(grab(4, 30, 16, 16).pixels, grab(52, 30, 16, 16).pixels);
    // An image drawn without alpha covers its whole square.
    EXPECT_EQ(grab(24, 4, 1, 1).pixels[0] & 0xFFFFFF, 0x00C000u);
    EXPECT_EQ(grab(4, 4, 1, 1).pixels[0] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_primitive_pictures", grab(view)));
}

}  // namespace
