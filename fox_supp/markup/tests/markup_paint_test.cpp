// A laid-out mark-up document painted on the stand-in screen and driven by
// scripted pointer events: pictures of a page, a hovered link and a
// selection; hover of a link of several blocks, disabled links, keyboard
// steps between links, points of text positions and the plain text of a
// selection.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/resource_archive.h"
#include "file/zip_file.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/string.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_png.h"
#include "toolkit/tests/kit/boxes.h"

namespace {

std::string Show(const std::u16string& s) {
    std::string out;
    Processor::String(s.data(), int32_t(s.size())).toUTF8String(out);
    return out;
}

// A window showing one layout; pointer motion hovers it.
class MarkupView : public WidgetKit::Box {
public:
    MarkupView(FXWindow* parent, int32_t w, int32_t h) : Box(parent, w, h), layout(this) {}
    void paint(FXPaintDevice* device, const FXRectangle& area) override {
        if (opacity == 0) {
            // A see-through document over the view's own backdrop; the
            // foreground is what the layout's backdrop fills with.
            device->setForeground(0xFF0000FFu);
            device->fillRectangle(area.x, area.y, area.w, area.h);
            device->setForeground(0xFFFF0000u);
        }
        layout.paint(device, area, opacity, options);
    }
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        const auto* e = static_cast<const FXEventRecord*>(data);
        if (FXSELTYPE(sel) == MsgMotion && e) {
            clickable = layout.hoverAt(e->winX, e->winY);
            if (dragging) layout.extendTo(e->winX, e->winY);
            ++motions;
            return 1;
        }

        return Box::onDefault(sender, sel, data);
    }
    FXQTextLayout layout;
    bool clickable = false;
    bool dragging = false;
    int32_t motions = 0;
    uint8_t opacity = 255;
    uint32_t options = 0;
};

// The view's target: the buttons the window hands on start and end a drag
// selection.
class Selector : public FXObject {
public:
    explicit Selector(MarkupView* view) : view_(view) { view->setTarget(this); }
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        const auto* e = static_cast<const FXEventRecord*>(data);
        if (!e) return 0;
        if (FXSELTYPE(sel) == MsgLeftButtonPress) {
            view_->dragging = view_->layout.selectAt(e->winX, e->winY);
            return 1;
        }
        if (FXSELTYPE(sel) == MsgLeftButtonRelease) {
            if (view_->dragging) view_->layout.extendTo(e->winX, e->winY);
            view_->dragging = false;
            return 1;
        }
        return 0;
    }

private:
    MarkupView* view_;
};

const char16_t kPage[] =
    u"<table width=100% bgcolor=#3060C0 bgcolor-gradient-2=#A0C0F0><tr><td>"
    u"<textcolor value=#FFFFFF><b>Back up the disk</b></textcolor></td></tr></table>\n"
    u"The archive <b>Monday</b> holds <i>3 volumes</i> and "
    u"<textcolor value=#C00000>one damaged file</textcolor>.\n"
    u"<shadow>Shadowed text</shadow> and <u>underlined text</u>.\n"
    u"<hr type=gradient color=#008000 height=3>"
    u"<table width=100% cellpadding=2px cellspacing=2px bgcolor=#E0E0E0>"
    u"<tr><td width=30% bgcolor=#FFFFC0>30%</td><td width=70% bgcolor=#C0FFC0>70%</td></tr>"
    u"<tr><td colspan=2 bgcolor=#C0E0FF>spanning both columns</td></tr></table>"
    u"<link format=flat verb=open>Open the log</link>";

class MarkupPaint : public QKit::Stage {
protected:
    MarkupView* show(const std::u16string& markup, int32_t w = 300, int32_t h = 200) {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new MarkupView(top, w, h);
        place(top, 0, 0, w, h);
        view->layout.setText(markup);
        view->layout.createResources();
        view->layout.layout(w);
        view->update();
        pump();
        return view;
    }
};

class MarkupPaint16 : public MarkupPaint {
protected:
    uint32_t bitsPerPixel() const override { return 16; }
};

TEST_F(MarkupPaint, APage) {
    MarkupView* view = show(kPage);
    const FXQTextLayout& l = view->layout;
    // Shadow on white: every channel 255 / 3 * 2 = 170 one pixel down and
    // right of some text pixel.
    bool shadow = false;
    const WidgetKit::Picture p = grab(view);
    for (uint32_t px : p.pixels)
        if ((px & 0xFFFFFF) == 0xAAAAAA) shadow = true;
    EXPECT_TRUE(shadow);
    // The title bar runs from its colour towards the second.
    const Block& title = *l.root().children[0];
    EXPECT_EQ(title.rect.w, 300);
    const uint32_t left = grab(title.rect.x, title.rect.y, 1, 1).pixels[0] & 0xFFFFFF;
    EXPECT_NEAR(int(left & 0xFF), 0x30, 6);
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_page_32", p));
}

// The skinned look leaves mark-up as it is: the same picture.
class MarkupPaintSkinned : public MarkupPaint {
protected:
    MarkupPaintSkinned() { skinned_ = true; }
};

TEST_F(MarkupPaintSkinned, APage) {
    MarkupView* view = show(kPage);
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_page_32", grab(view)));
}

TEST_F(MarkupPaint16, APage) {
    MarkupView* view = show(kPage);
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_page_16", grab(view)));
}

// A PNG of the given size: a disc of the colour on clear ground, or (for
// a watermark) a soft diagonal wash.
void WritePng(const std::string& path, int32_t w, int32_t h, uint32_t rgb, bool wash) {
    std::vector<uint8_t> px(size_t(w * h * 4), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = px.data() + size_t((y * w + x) * 4);
            const int32_t dx = 2 * x - w + 1, dy = 2 * y - h + 1;
            if (wash) {
                const int v = 255 - ((x + y) % 32);
                p[0] = p[1] = uint8_t(v);
                p[2] = 255;
                p[3] = 255;
            } else if (dx * dx + dy * dy <= w * w) {
                p[0] = uint8_t(rgb >> 16);
                p[1] = uint8_t(rgb >> 8);
                p[2] = uint8_t(rgb);
                p[3] = 255;
            }
        }
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(FXPngEncode(px.data(), w, h, png, error)) << error;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// A help-like page: a gradient title bar table, a watermark behind the
// document and bullet icons from a resource archive, one of them disabled.
// It needs zip for its archive.
using MarkupPaintIntegration = MarkupPaint;

TEST_F(MarkupPaintIntegration, AHelpLikePage) {
    if (!TestSupport::RequireTool("zip")) return;
    TestSupport::TempDir tmp;
    const std::string content = tmp.File("content");
    std::filesystem::create_directories(content + "/help");
    WritePng(content + "/help/bullet.png", 8, 8, 0x2050C0, false);
    WritePng(content + "/help/water.png", 300, 200, 0, true);
    const std::string zipPath = tmp.File("res.zip");
    const Platform::RunResult r = TestSupport::RunTool(
        {"env", "-C", content, TestSupport::FindTool("zip"), "-q", "-X", "-r", zipPath, "help"});
    ASSERT_EQ(r.status, 0) << r.err;
    OpenedArchive opened = OpenProgramArchive(Processor::Widen(zipPath.c_str()).c_str());
    ASSERT_NE(opened.archive, nullptr);
    {
        auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* view = new MarkupView(top, 300, 200);
        place(top, 0, 0, 300, 200);
        FXQTextLayout& l = view->layout;
        l.setPictureArchive(opened.archive);
        l.setText(std::u16string(
            u"<waterimage src=help/water.png/>"
            u"<table width=100% bgcolor=#204080 bgcolor-gradient-2=#80A0E0><tr><td>"
            u"<textcolor value=#FFFFFF><b>Restoring an archive</b></textcolor></td></tr></table>\n"
            u"<icon src=help/bullet.png/> Choose the archive\n"
            u"<icon src=help/bullet.png/> Choose the disk\n"
            u"<icon src=help/bullet.png enabled=false/> Not yet: the options\n"
            u"<shadow>Read the log when it is done.</shadow>"));
        ASSERT_NE(l.waterImage(), nullptr);
        l.createResources();
        l.layout(300);
        view->update();
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference("markup_help_page", grab(view)));
        drop(top);
    }
    {
        // A named style gives the blocks of its class its background picture.
        FXQTextLayout l;
        l.setPictureArchive(opened.archive);
        l.setText(
            std::u16string(u"<style name=banner bgimage=help/bullet.png bgimage-align=left "
                           u"bgimage-valign=top/><table class=banner><tr><td>x</td></tr>"
                           u"</table><table><tr><td>y</td></tr></table>"));
        const FXQNamedStyle* banner = l.findStyle(u".banner");
        ASSERT_NE(banner, nullptr);
        ASSERT_NE(banner->backImage, nullptr);
        const Block& first = *l.root().children[0];
        ASSERT_NE(first.backImage, nullptr);
        EXPECT_EQ(first.backImage->image, banner->backImage->image);
        EXPECT_EQ(first.backImage->placement, FXQBackImage::Left | FXQBackImage::Top);
        EXPECT_EQ(l.root().children[1]->backImage, nullptr);
    }
    delete opened.archive;
    delete opened.file;
}

// Pointer over one of the three blocks of a link lights all three; a
// disabled link lights nothing and is not clickable.
TEST_F(MarkupPaint, HoverLightsTheWholeLink) {
    MarkupView* view = show(
        u"<link format=flat verb=go font-color-hover=#C00000 bgcolor-hover=#FFE0A0>"
        u"<table><tr><td>one</td><td>two</td><td>three</td></tr></table></link>\n"
        u"<link format=flat verb=off><table state=disabled><tr><td>off</td></tr></table>"
        u"</link>\nplain");
    const FXQTextLayout& l = view->layout;
    const Block& table = *l.root().children[0];
    const Block& row = *table.children[0];
    ASSERT_EQ(row.children.size(), 3u);
    const FXQBox& two = row.children[1]->rect;
    motion(two.x + 2, two.y + 2);
    pump();
    ASSERT_GT(view->motions, 0);
    EXPECT_TRUE(view->clickable);
    for (const auto& cell : row.children) EXPECT_TRUE(cell->flags & FXQBlockFlag::Hovered);
    ASSERT_NE(l.hoveredLink(), nullptr);
    EXPECT_EQ(Show(l.hoveredLink()->verb), "go");
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_hovered_link", grab(view)));
    // The disabled one.
    const FXQBox& off = l.root().children[1]->rect;
    motion(off.x + 2, off.y + 2);
    pump();
    EXPECT_FALSE(view->clickable);
    EXPECT_EQ(l.hovered(), nullptr);
    EXPECT_EQ(l.clickableAt(off.x + 2, off.y + 2), nullptr);
    for (const auto& cell : row.children) EXPECT_FALSE(cell->flags & FXQBlockFlag::Hovered);
}

// Next and previous in document order, and the four directions in a grid
// of links; one link alone does not move.
TEST_F(MarkupPaint, KeyboardStepsBetweenLinks) {
    MarkupView* view = show(
        u"<table><tr><td><link format=flat verb=a><p>A</p></link></td>"
        u"<td><link format=flat verb=b><p>B</p></link></td></tr>"
        u"<tr><td><link format=flat verb=c><p>C</p></link></td>"
        u"<td><link format=flat verb=d><p>D</p></link></td></tr></table>");
    FXQTextLayout& l = view->layout;
    auto verb = [&]() { return l.hoveredLink() ? Show(l.hoveredLink()->verb) : std::string("-"); };
    EXPECT_TRUE(l.nextLink());
    EXPECT_EQ(verb(), "a");
    EXPECT_TRUE(l.nextLink());
    EXPECT_EQ(verb(), "b");
    EXPECT_TRUE(l.previousLink());
    EXPECT_EQ(verb(), "a");
    struct Step {
        uint32_t direction;
        std::string to;
    };
    const Step steps[] = {{4, "b"}, {8, "d"}, {2, "c"}, {1, "a"}, {1, "a"}, {2, "a"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.direction);
        l.moveLink(s.direction, 1);
        EXPECT_EQ(verb(), s.to);
    }
    EXPECT_TRUE(l.moveLink(4, 1));
    EXPECT_TRUE(l.moveLink(8, 1));
    EXPECT_EQ(verb(), "d");
    // Past the end nothing is hovered.
    EXPECT_FALSE(l.nextLink());
    EXPECT_EQ(verb(), "-");
    EXPECT_TRUE(l.restoreLink());
    EXPECT_EQ(verb(), "d");
    // The rectangles of the links form the grid.
    const FXQBox a = l.linkRect(l.links()[0]), d = l.linkRect(l.links()[3]);
    EXPECT_LT(a.x, d.x);
    EXPECT_LT(a.y, d.y);

    FXQTextLayout one;
    one.setText(std::u16string(u"<link format=flat verb=x><p>only</p></link>"));
    one.layout(200);
    EXPECT_FALSE(one.nextLink());
    EXPECT_EQ(one.hovered(), nullptr);
}

// The selection is painted inverted; its plain text keeps tabs, line
// feeds, a blank after each cell and a line feed after each row.
TEST_F(MarkupPaint, SelectionAndItsText) {
    MarkupView* view = show(
        u"first\tsecond\nthird line\n"
        u"<table><tr><td>c1</td><td>c2</td></tr><tr><td>c3</td></tr></table>"
        u"tail");
    FXQTextLayout& l = view->layout;
    l.select(0, int32_t(l.text().size()));
    pump();
    EXPECT_EQ(Show(l.selectedText()), "first\tsecond\nthird line\nc1 c2 \nc3 \ntail");
    EXPECT_EQ(Show(l.plainText(6, 12)), "second");
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_selection", grab(view)));
    // The point of a text position and the position at a point.
    int32_t x = 0, y = 0;
    ASSERT_TRUE(l.pointOf(6, 0, x, y));
    EXPECT_EQ(x, l.segments()[1].x);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(l.pointOf(6, 2, x, y));
    EXPECT_EQ(y, app_->getFont0()->getFontHeight());
    EXPECT_EQ(l.positionAt(l.segments()[1].x + 1, 2), 6);
    EXPECT_EQ(l.positionAt(1000, 1000), -1);
}

// A link of plain text has no block: the pointer over it reports a
// clickable place whose verb the owner fires and nothing is lit; the
// keyboard still steps onto it (it once passed such links by, so the task
// pages' links could never be reached by Tab).
TEST_F(MarkupPaint, ALinkWithoutBlocks) {
    MarkupView* view = show(
        u"<link verb=first>first words</link> and "
        u"<link format=flat verb=a><p>A</p></link>"
        u"<link format=flat verb=b><p>B</p></link>");
    FXQTextLayout& l = view->layout;
    ASSERT_EQ(l.links().size(), 3u);
    EXPECT_EQ(l.links()[0].firstBlock, -1);
    motion(3, 3);
    pump();
    EXPECT_TRUE(view->clickable);
    EXPECT_EQ(l.hovered(), nullptr);
    const int32_t p = l.positionAt(3, 3);
    ASSERT_GE(p, 0);
    EXPECT_EQ(Show(l.styleAt(p).linkTarget), "first");
    // The keys still reach it: it has no block to light, but its text's
    // box (for the view's focus frame) and its verb (for Return).
    EXPECT_TRUE(l.nextLink());
    ASSERT_NE(l.hoveredLink(), nullptr);
    EXPECT_EQ(Show(l.hoveredLink()->verb), "first");
    EXPECT_EQ(l.hovered(), nullptr);
    const FXQBox box = l.linkRect(*l.hoveredLink());
    EXPECT_GT(box.w, 0);
    EXPECT_GT(box.h, 0);
    EXPECT_EQ(l.positionAt(box.x + 1, box.y + box.h / 2), l.links()[0].start);
    EXPECT_TRUE(l.nextLink());
    EXPECT_EQ(Show(l.hoveredLink()->verb), "a");
    EXPECT_TRUE(l.previousLink());
    EXPECT_EQ(Show(l.hoveredLink()->verb), "first");
    EXPECT_FALSE(l.previousLink());
    EXPECT_EQ(l.hoveredLink(), nullptr);
    EXPECT_EQ(l.hovered(), nullptr);
}

// A block that is constant along y stays where it is when the rest scrolls,
// for the pointer as for the picture.
TEST_F(MarkupPaint, ConstantBlocksDoNotScroll) {
    std::u16string text =
        u"<table width=100% constant_y=true bgcolor=#E0E0FF><tr><td>header</td></tr>"
        u"</table>";
    for (int i = 0; i < 40; ++i) text += u"line\n";
    MarkupView* view = show(text, 200, 100);
    FXQTextLayout& l = view->layout;
    const Block* header = l.root().children[0].get();
    l.setScroll(0, 50);
    view->update();
    pump();
    EXPECT_EQ(l.blockAt(5, 3), header->children[0]->children[0].get());
    EXPECT_EQ(grab(150, 3, 1, 1).pixels[0] & 0xFFFFFF, 0xFFE0E0u);
    ASSERT_EQ(l.nonScrolling().size(), 1u);
    EXPECT_EQ(l.nonScrolling()[0].w, 200);
    EXPECT_EQ(l.nonScrolling()[0].h, header->rect.h);
}

// A drag of the pointer selects the text between press and release; a
// tooltip is found under the pointer.
TEST_F(MarkupPaint, DraggingSelectsAndTooltipsAreFound) {
    MarkupView* view = show(
        u"alpha beta gamma\n"
        u"<link format=flat verb=x tooltip=hello><p>tip here</p></link>");
    FXQTextLayout& l = view->layout;
    Selector selector(view);
    const FXQSegment& beta = l.segments()[1];
    const FXQSegment& gamma = l.segments()[2];
    press(beta.x + 1, 3);
    motion(gamma.x + 2, 3);
    release(gamma.x + gamma.width - 1, 3);
    pump();
    EXPECT_TRUE(l.hasSelection());
    EXPECT_EQ(Show(l.selectedText()), "beta gamm");
    const Block& p = *l.root().children[0];
    const FXQTooltip* t = l.tooltipAt(p.rect.x + 2, p.rect.y + 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Show(t->text), "hello");
    EXPECT_EQ(l.tooltipAt(2, 2), nullptr);
    l.selectAll();
    EXPECT_EQ(Show(l.selectedText()), "alpha beta gamma\ntip here");
    l.clearSelection();
    EXPECT_FALSE(l.hasSelection());
    view->setTarget(nullptr);
}

// A page taller than 32,767 pixels: the bottom is hit, painted and its
// last line found at the point.
TEST_F(MarkupPaint, TheBottomOfATallPage) {
    std::u16string text;
    for (int i = 0; i < 3000; ++i) text += u"line " + Processor::Widen(std::to_string(i)) + u"\n";
    text += u"<link format=flat verb=end>the end</link>";
    MarkupView* view = show(text, 300, 100);
    FXQTextLayout& l = view->layout;
    ASSERT_GT(l.contentHeight(), 40000);
    const FXQLine& last = l.lines().back();
    l.setScroll(0, last.bottom - 50);
    view->update();
    pump();
    const int32_t y = last.top() - (last.bottom - 50) + 2;
    const int32_t p = l.positionAt(l.segments()[size_t(last.first)].x + 1, y);
    EXPECT_EQ(p, l.segments()[size_t(last.first)].start);
    EXPECT_NE(l.clickableAt(3, y), nullptr);
    // Something of the last line reached the screen.
    const WidgetKit::Picture row = grab(0, y, 100, 8);
    bool ink = false;
    for (uint32_t px : row.pixels)
        if ((px & 0xFFFFFF) != (l.backColor() & 0xFFFFFF)) ink = true;
    EXPECT_TRUE(ink);
}

}  // namespace

// A picture of the given colours, one per pixel, rows top first; kept in
// memory so that stretching and frames can sample it.
std::unique_ptr<FXImage> Picture(int32_t w, int32_t h, const std::vector<uint32_t>& rgb) {
    auto img =
        std::make_unique<FXImage>(FXApp::instance(), nullptr, IMAGE_OWNED | IMAGE_KEEP, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = rgb[size_t(y * w + x)];
            // The toolkit's colour word holds red in its low byte.
            img->setPixel(x, y, 0xFF000000u | (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16);
        }
    img->create();
    return img;
}

// Background pictures of blocks in their modes: a frame around the block
// (corners kept, edges stretched, the inside the block's colour), stretched
// over the block (three stacked states, the second when hovered), tiled
// from the aligned tile outwards.
TEST_F(MarkupPaint, BackgroundPictureModes) {
    MarkupView* view = show(
        u"<table width=100%><tr><td> \n \n </td></tr></table>"
        u"<table width=100%><tr><td> \n \n </td></tr></table>"
        u"<table width=100%><tr><td> </td></tr></table>",
        100, 120);
    FXQTextLayout& l = view->layout;
    ASSERT_EQ(l.root().children.size(), 3u);
    // The pictures go to the cells, which paint over their tables.
    auto cell = [&](size_t i) -> Block& { return *l.root().children[i]->children[0]->children[0]; };
    Block& framed = cell(0);
    Block& stretched = cell(1);
    Block& tiled = cell(2);
    // The colour of the blocks only (text runs paint their own style's).
    for (Block* b : {&framed, &stretched, &tiled}) b->backColor = b->backHoverColor = 0xFF00FFFFu;
    // Frame: green corners, red edges, a blue centre the frame leaves out.
    const uint32_t G = 0x00C000, R = 0xC00000, B = 0x0000C0, W = 0xFFFFFF, K = 0x000000;
    // The edges are stretched from the middle two rows and columns.
    auto frame = Picture(6, 6, {G, G, G, R, R, G, G, G, G, R, R, G, G, G, G, R, R, G,
                                R, R, R, B, B, R, R, R, R, B, B, R, G, G, G, R, R, G});
    // Stretch: three 2 x 2 states stacked; each state has four quadrants.
    auto states = Picture(2, 6, {R, G, B, W, G, G, G, G, K, K, K, K});
    // Tile: an 8-pixel tile whose columns tell their own index.
    std::vector<uint32_t> columns;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) columns.push_back(uint32_t(x * 0x20) << 16);
    auto tile = Picture(8, 8, columns);
    framed.backImage = std::make_unique<FXQBackImage>();
    framed.backImage->image = frame.get();
    framed.backImage->placement = FXQBackImage::Border;
    stretched.backImage = std::make_unique<FXQBackImage>();
    stretched.backImage->image = states.get();
    stretched.backImage->placement = FXQBackImage::Stretch;
    tiled.backImage = std::make_unique<FXQBackImage>();
    tiled.backImage->image = tile.get();
    tiled.backImage->placement = FXQBackImage::Tile;  // right and bottom aligned
    view->update();
    pump();
    // As 0xRRGGBB: the grabbed word holds red in its low byte.
    auto at = [&](int32_t x, int32_t y) {
        const uint32_t c = grab(x, y, 1, 1).pixels[0];
        return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    };
    {
        const FXQBox r = framed.rect;
        ASSERT_GE(r.w, 20);
        ASSERT_GE(r.h, 12);
        EXPECT_EQ(at(r.x, r.y), G);
        EXPECT_EQ(at(r.x + r.w - 1, r.y + r.h - 1), G);
        EXPECT_EQ(at(r.x + r.w / 2, r.y), R);
        EXPECT_EQ(at(r.x + r.w / 2, r.y + r.h - 1), R);
        EXPECT_EQ(at(r.x, r.y + r.h / 2), R);
        EXPECT_EQ(at(r.x + r.w - 1, r.y + r.h / 2), R);
        EXPECT_EQ(at(r.x + r.w / 2, r.y + r.h / 2), 0xFFFF00u);
    }
    const FXQBox s = stretched.rect;
    const int32_t qx = s.w / 4, qy = s.h / 4;
    {
        EXPECT_EQ(at(s.x + qx, s.y + qy), R);
        EXPECT_EQ(at(s.x + s.w - qx, s.y + qy), G);
        EXPECT_EQ(at(s.x + qx, s.y + s.h - qy), B);
        EXPECT_EQ(at(s.x + s.w - qx, s.y + s.h - qy), W);
        // The halves meet in the block's middle, the last pixels are the
        // picture's last.
        EXPECT_EQ(at(s.x + s.w / 2 - 1, s.y), R);
        EXPECT_EQ(at(s.x + s.w / 2, s.y), G);
        EXPECT_EQ(at(s.x + s.w - 1, s.y + s.h - 1), W);
    }
    {
        // Tiles are right aligned: the block's right pixel is the tile's
        // last column, its left pixel the column its width leaves over.
        const FXQBox t = tiled.rect;
        EXPECT_EQ(at(t.x + t.w - 1, t.y), uint32_t(7 * 0x20) << 16);
        EXPECT_EQ(at(t.x, t.y), uint32_t(((8 - t.w % 8) % 8) * 0x20) << 16);
    }
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_picture_modes", grab(view)));
    // Hovered, the stretched block shows its second state.
    stretched.flags |= FXQBlockFlag::Hovered;
    view->update();
    pump();
    EXPECT_EQ(at(s.x + qx, s.y + qy), G);
    EXPECT_EQ(at(s.x + s.w - qx, s.y + s.h - qy), G);
    stretched.flags &= ~FXQBlockFlag::Hovered;
}

// The opacity and options of a paint: opaque, the root's colour and the
// watermark lie behind the document; see-through, the owner's backdrop shows
// inside the document (blocks with their own colour still paint it) and the
// layout's backdrop (watermark, else the device's colour) fills only what the
// document leaves; printing leaves the watermark out.
TEST_F(MarkupPaint, OpacityAndOptions) {
    MarkupView* view = show(
        u"plain words\n<table width=50% bgcolor=#C0FFC0><tr><td>cell</td></tr></table>", 200, 100);
    FXQTextLayout& l = view->layout;
    ASSERT_EQ(l.root().rect.w, 200);
    ASSERT_LT(l.root().rect.h, 60);
    const Block& cell = *l.root().children[0]->children[0]->children[0];
    auto water = Picture(200, 100, std::vector<uint32_t>(200 * 100, 0xFF00FF));
    // As 0xRRGGBB.
    auto at = [&](int32_t x, int32_t y) {
        const uint32_t c = grab(x, y, 1, 1).pixels[0];
        return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    };
    constexpr uint32_t Red = 0xFF0000, Blue = 0x0000FF, White = 0xFFFFFF, Magenta = 0xFF00FF;
    const struct {
        uint8_t opacity;
        uint32_t options;
        bool water;
        uint32_t inside, below;
    } cases[] = {
        {255, 0, false, White, White},
        {255, 0, true, Magenta, Magenta},
        {255, FXQTextLayout::PaintPrinting, true, White, White},
        {0, 0, false, Red, Blue},
        {0, 0, true, Red, Magenta},
        {0, FXQTextLayout::PaintPrinting, true, Red, Blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "opacity " << int(c.opacity) << " options " << c.options
                                        << " water " << c.water);
        view->opacity = c.opacity;
        view->options = c.options;
        l.setWaterImage(c.water ? water.get() : nullptr);
        view->update();
        pump();
        EXPECT_EQ(at(195, 3), c.inside);
        EXPECT_EQ(at(100, 95), c.below);
        EXPECT_EQ(at(cell.rect.x + cell.rect.w - 2, cell.rect.y + 2), 0xC0FFC0u);
        // The text is drawn either way.
        bool dark = false;
        for (uint32_t px : grab(0, 0, 60, 16).pixels)
            if ((px & 0xFFFFFF) == 0) dark = true;
        EXPECT_TRUE(dark);
        if (c.opacity == 0 && !c.water) {
            EXPECT_TRUE(WidgetKit::MatchesReference("markup_see_through", grab(view)));
        }
    }
    l.setWaterImage(nullptr);
}

// Tables side by side in a div, the lower ones moved to the tallest one's
// middle or bottom.
TEST_F(MarkupPaint, DivChildrenAligned) {
    const std::u16string three =
        u"<table bgcolor=#C0C0FF><tr><td>one\ntwo\nthree</td></tr></table>"
        u"<table bgcolor=#FFC0C0><tr><td>low</td></tr></table>";
    MarkupView* view =
        show(u"<div valign=bottom>" + three + u"</div><div valign=center>" + three + u"</div>", 200,
             100);
    const Block& bottom = *view->layout.root().children[0];
    const Block& centre = *view->layout.root().children[1];
    EXPECT_EQ(bottom.children[1]->rect.y + bottom.children[1]->rect.h,
              bottom.children[0]->rect.y + bottom.children[0]->rect.h);
    EXPECT_EQ(centre.children[1]->rect.y - centre.children[0]->rect.y,
              (centre.children[0]->rect.h - centre.children[1]->rect.h) / 2);
    EXPECT_TRUE(WidgetKit::MatchesReference("markup_div_aligned", grab(view)));
}

// A block taller than the 16-bit range of the device: its picture, at the
// far bottom, is not drawn at the top of the view where its wrapped place
// would fall, and a tiled picture still covers the view.
TEST_F(MarkupPaint, PicturesOfATallBlock) {
    FXFont* font = app_->getFont0();
    const int32_t n = (65536 + 40) / font->getFontHeight();
    std::u16string lines;
    for (int32_t i = 0; i < n; ++i) lines += u"x\n";
    MarkupView* view =
        show(u"<table width=100%><tr><td>" + lines + u"</td></tr></table>", 100, 100);
    Block& cell = *view->layout.root().children[0]->children[0]->children[0];
    const int32_t wrapped = int32_t(int16_t(cell.rect.y + cell.rect.h - 8));
    ASSERT_GE(wrapped, 0);
    ASSERT_LT(wrapped, 92);
    auto red = Picture(8, 8, std::vector<uint32_t>(64, 0xFF0000));
    cell.backImage = std::make_unique<FXQBackImage>();
    cell.backImage->image = red.get();
    cell.backImage->placement = FXQBackImage::Left;  // and bottom
    view->update();
    pump();
    for (uint32_t px : grab(view).pixels) ASSERT_NE(px & 0xFFFFFF, 0x0000FFu);
    cell.backImage->placement = FXQBackImage::Tile | FXQBackImage::Left | FXQBackImage::Top;
    view->update();
    pump();
    EXPECT_EQ(grab(95, 95, 1, 1).pixels[0] & 0xFFFFFF, 0x0000FFu);
    cell.backImage.reset();
}

namespace {

// A block that does not scroll covers what scrolls under it: the blocks
// after it are painted below it, and the pointer finds it first.
TEST_F(MarkupPaint, ScrolledBlocksPassUnderAConstantOne) {
    std::u16string text =
        u"<table width=100% constant_y=true bgcolor=#E0E0FF><tr><td>header</td></tr></table>"
        u"<table width=100% bgcolor=#C0FFC0><tr><td>";
    for (int i = 0; i < 40; ++i) text += u"line<br/>";
    text += u"</td></tr></table>";
    MarkupView* view = show(text, 200, 100);
    FXQTextLayout& l = view->layout;
    const Block* header = l.root().children[0].get();
    const Block* body = l.root().children[1].get();
    const int32_t headerH = header->rect.h;
    ASSERT_GT(headerH, 4);
    for (const int32_t scroll : {0, 50, 200}) {
        SCOPED_TRACE("scrolled by " + std::to_string(scroll));
        l.setScroll(0, scroll);
        view->update();
        pump();
        EXPECT_EQ(grab(150, 2, 1, 1).pixels[0] & 0xFFFFFF, 0xFFE0E0u);
        EXPECT_EQ(grab(150, headerH - 1, 1, 1).pixels[0] & 0xFFFFFF, 0xFFE0E0u);
        // Just below it the scrolled table shows.
        EXPECT_EQ(grab(150, headerH + 1, 1, 1).pixels[0] & 0xFFFFFF, 0xC0FFC0u);
        EXPECT_EQ(l.blockAt(150, 2), header->children[0]->children[0].get());
        EXPECT_EQ(l.blockAt(150, headerH + 1), body->children[0]->children[0].get());
    }
    // The header's text is still drawn over the scrolled lines' place.
    l.setScroll(0, 50);
    view->update();
    pump();
    const auto pixels = grab(0, 0, 60, headerH).pixels;
    int dark = 0;
    for (uint32_t p : pixels)
        if ((p & 0xFF) < 0x80) ++dark;
    EXPECT_GT(dark, 0);
}

// The link run at a point: the outermost block inside the link around the
// block under the pointer, none outside a link and none when disabled.
TEST_F(MarkupPaint, TheLinkRunAtAPoint) {
    MarkupView* view = show(
        u"<link format=flat verb=a><table width=100px><tr><td>one</td></tr>"
        u"<tr><td>two</td></tr></table></link>"
        u"<table width=100px><tr><td>plain</td></tr></table>"
        u"<link format=flat verb=b><table width=100px disabled=true><tr><td>off</td></tr>"
        u"</table></link>");
    const FXQTextLayout& l = view->layout;
    ASSERT_EQ(l.root().children.size(), 3u);
    const Block& linked = *l.root().children[0];
    const Block& plain = *l.root().children[1];
    const Block& off = *l.root().children[2];
    const struct {
        const Block* under;  // a point inside this block's first cell
        const Block* run;
    } cases[] = {
        {&linked, &linked},
        {linked.children[1].get(), &linked},
        {&plain, nullptr},
        {&off, nullptr},
    };
    for (const auto& c : cases) {
        const Block* cell = c.under;
        while (!cell->children.empty()) cell = cell->children[0].get();
        const int32_t x = cell->rect.x + 2, y = cell->rect.y + 2;
        SCOPED_TRACE("at " + std::to_string(x) + "," + std::to_string(y));
        ASSERT_EQ(l.blockAt(x, y), cell);
        EXPECT_EQ(l.linkRunAt(x, y), c.run);
    }
}

}  // namespace
