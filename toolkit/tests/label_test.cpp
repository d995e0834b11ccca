// Labels: marked texts ("&&" shows one '&', the hot-key index counts in the
// shown text), the icon and text positions of every alignment and icon
// placement, default and minimum sizes, shortened, cut and wrapped texts,
// the hot key moving the focus, and the tip and help queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;
using WidgetKit::Box;

// Tests here put a top composite on root_, hand it to keep, and add labels as its children, which
// the composite deletes. Rectangles are read after layoutContent or place has run, since no event
// loop does the layout for the tests that read them directly. Expected numbers come from measuring
// the application's font 0 at run time, so they hold for whatever font is loaded. Tests that look
// at pixels paint through pump and read the screen back with grab. Labels get plain pointers to
// pictures, so a picture has to outlive its label.
class Labels : public WidgetKit::Stage {
protected:
    // Hands out a borrowed pointer: icons_ owns the picture, so a caller must not delete it. The
    // pixels are opaque and alternate with the parity of x + y, so (0,0) is 0xFF20A020 and (1,0)
    // is 0xFF0000C0.
    FXImage* icon(int32_t w, int32_t h) {
        auto* img = new FXImage(app_.get(), nullptr, IMAGE_OWNED, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                img->setPixel(x, y, ((x + y) & 1) ? 0xFF0000C0u : 0xFF20A020u);
        icons_.emplace_back(img);
        return img;
    }
    // Measures with font 0 of the application. The expected positions rest on the labels using
    // that same font.
    int32_t width(const std::string& text) {
        return FXFont::getStringWidth(app_->getFont(0), U(text));
    }
    // GoogleTest runs TearDown before it destroys the fixture object, so these pictures still
    // exist while TearDown runs.
    std::vector<std::unique_ptr<FXImage>> icons_;
};

// A plain TEST without the stage: stripMarks is static and is given nothing but the text and the
// index to fill.
TEST(LabelMarks, AmpersandsAndTheHotKeyIndex) {
    // The index counts in the shown text, after the marks are taken out. In "a&&b&c" the shown
    // text is "a&bc", where the marked c stands at 3. A tab ends the shown text, and a lone '&' at
    // the end vanishes without marking a letter.
    struct Case {
        const char* marked;
        const char* shown;
        int32_t index;
    } cases[] = {
        {"&File", "File", 0},
        {"Backup && Restore", "Backup & Restore", -1},
        {"Backup && &Restore", "Backup & Restore", 9},
        {"a&&b&c", "a&bc", 3},
        {"Save &As\ttip", "Save As", 5},
        {"End&", "End", -1},
        {"&&", "&", -1},
        {"", "", -1},
    };
    for (const Case& k : cases) {
        // No row expects -2, so a call that left the index untouched would fail even in the rows
        // that want -1.
        int32_t index = -2;
        EXPECT_EQ(Utf8(FXLabel::stripMarks(U(k.marked), index)), k.shown) << k.marked;
        EXPECT_EQ(index, k.index) << k.marked;
    }
}

TEST_F(Labels, TextFieldsAndHotKey) {
    auto* top = keep(new FXVerticalFrame(root_));
    // Tabs split the one string into the shown text, the tip and the status help.
    auto* l = new FXLabel(top, U("&File\tOpens a file\tOpens a file from the disk"));
    EXPECT_EQ(Utf8(l->getText()), "File");
    EXPECT_EQ(Utf8(l->getTipText()), "Opens a file");
    EXPECT_EQ(Utf8(l->getStatusHelp()), "Opens a file from the disk");
    // The letter is kept in lower case although 'F' is marked. The modifier state sits in the
    // upper half: 0x8 shifted left by 16 gives 0x80000, the state the focus test below sends along
    // with 'n'.
    EXPECT_EQ(l->getHotKeyCode(), 0x80000u | 'f');
    EXPECT_EQ(l->getHotKeyIndex(), 0);
    // After "&&" the index still names the marked letter of the shown text.
    l->setText(U("Backup && &Restore"));
    EXPECT_EQ(Utf8(l->getText()), "Backup & Restore");
    EXPECT_EQ(l->getHotKeyIndex(), 9);
    // Ties the index to the string itself: "Backup & " takes places 0 to 8, so 9 is the R.
    EXPECT_EQ(l->getText().charAt(l->getHotKeyIndex()), u'R');
    EXPECT_EQ(l->getHotKeyCode(), 0x80000u | 'r');
    FXString got;
    // The query writes its answer into the string passed as the message data; it is the shown
    // text, without marks.
    l->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetStringValue), &got);
    EXPECT_EQ(Utf8(got), "Backup & Restore");
}

TEST_F(Labels, IconAndTextPositionsForEveryAlignmentAndPlacement) {
    auto* top = keep(new FXPacker(root_));
    FXImage* ic = icon(16, 12);
    const int32_t W = 120, Ht = 50;
    // With no border and zero paddings the inner area is the whole label, so the tables below can
    // start at 0 and end at W and Ht.
    auto* l = new FXLabel(top, U("Text"), ic, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    place(top, 0, 0, 200, 100);
    // Comes after place, whose layout gives the label a rectangle of the packer's choosing; the
    // tables need exactly 120 x 50.
    l->position(0, 0, W, Ht);
    const int32_t tw = width("Text"), th = app_->getFont(0)->getFontHeight();
    // s is the gap between icon and text when they stand side by side.
    const int32_t iw = 16, ih = 12, s = 4;
    const int32_t l0 = 0, r = W, aw = W, t = 0, b = Ht, ah = Ht;
    // With a text 24 wide, the centred pair starts at (120 - 24 - 16 - 4) / 2 = 38, so a left icon
    // sits at 38 and the text at 38 + 16 + 4 = 58. Placement 0 aligns icon and text independently,
    // so they may overlap. Left and right together push the two to opposite edges, unless the
    // placement is 0, when both go to the left.
    struct H {
        uint32_t align, place;
        int32_t ix, tx;
    } horizontal[] = {
        {0, LABEL_ICON_LEFT, l0 + (aw - tw - iw - s) / 2, l0 + (aw - tw - iw - s) / 2 + iw + s},
        {0, LABEL_ICON_RIGHT, l0 + (aw - tw - iw - s) / 2 + tw + s, l0 + (aw - tw - iw - s) / 2},
        {0, 0, l0 + (aw - iw) / 2, l0 + (aw - tw) / 2},
        {LABEL_ALIGN_LEFT, LABEL_ICON_LEFT, l0, l0 + iw + s},
        {LABEL_ALIGN_LEFT, LABEL_ICON_RIGHT, l0 + tw + s, l0},
        {LABEL_ALIGN_LEFT, 0, l0, l0},
        {LABEL_ALIGN_RIGHT, LABEL_ICON_LEFT, r - tw - iw - s, r - tw},
        {LABEL_ALIGN_RIGHT, LABEL_ICON_RIGHT, r - iw, r - iw - tw - s},
        {LABEL_ALIGN_RIGHT, 0, r - iw, r - tw},
        {LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT, LABEL_ICON_LEFT, l0, r - tw},
        {LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT, LABEL_ICON_RIGHT, r - iw, l0},
        {LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT, 0, l0, l0},
    };
    for (const H& k : horizontal) {
        l->setAlignment(k.align);
        l->setIconPlacement(k.place);
        // The rectangles are read straight after the setters with no pump between, so the layout
        // is run by hand.
        l->layoutContent(W);
        EXPECT_EQ(l->iconRect().x, k.ix) << std::hex << k.align << " " << k.place;
        EXPECT_EQ(l->textRect().x, k.tx) << std::hex << k.align << " " << k.place;
    }
    // Stacked icon and text have no gap, unlike the side-by-side case. With a font 14 high the
    // centred pair starts at (50 - 14 - 12) / 2 = 12, so an icon above sits at 12 and the text at
    // 24.
    struct V {
        uint32_t align, place;
        int32_t iy, ty;
    } vertical[] = {
        {0, LABEL_ICON_ABOVE, t + (ah - th - ih) / 2, t + (ah - th - ih) / 2 + ih},
        {0, LABEL_ICON_BELOW, t + (ah - th - ih) / 2 + th, t + (ah - th - ih) / 2},
        {0, 0, t + (ah - ih) / 2, t + (ah - th) / 2},
        {LABEL_ALIGN_TOP, LABEL_ICON_ABOVE, t, t + ih},
        {LABEL_ALIGN_TOP, LABEL_ICON_BELOW, t + th, t},
        {LABEL_ALIGN_TOP, 0, t, t},
        {LABEL_ALIGN_BOTTOM, LABEL_ICON_ABOVE, b - th - ih, b - th},
        {LABEL_ALIGN_BOTTOM, LABEL_ICON_BELOW, b - ih, b - ih - th},
        {LABEL_ALIGN_BOTTOM, 0, b - ih, b - th},
        {LABEL_ALIGN_TOP | LABEL_ALIGN_BOTTOM, LABEL_ICON_ABOVE, t, b - th},
        {LABEL_ALIGN_TOP | LABEL_ALIGN_BOTTOM, LABEL_ICON_BELOW, b - ih, t},
        {LABEL_ALIGN_TOP | LABEL_ALIGN_BOTTOM, 0, t, t},
    };
    for (const V& k : vertical) {
        l->setAlignment(k.align);
        l->setIconPlacement(k.place);
        // The argument is a width; the height the vertical positions depend on is the 50 given by
        // position above.
        l->layoutContent(W);
        EXPECT_EQ(l->iconRect().y, k.iy) << std::hex << k.align << " " << k.place;
        EXPECT_EQ(l->textRect().y, k.ty) << std::hex << k.align << " " << k.place;
    }
}

TEST_F(Labels, DefaultAndMinimumSizes) {
    auto* top = keep(new FXPacker(root_));
    FXImage* ic = icon(16, 12);
    const int32_t tw = width("Some text"), fh = app_->getFont(0)->getFontHeight();
    auto* l = new FXLabel(top, U("Some text"), ic, LABEL_ICON_LEFT, 0, 0, 0, 0, 0, 0, 0, 0);
    // Side by side, the widths add up with the gap of 4, while the height is that of the taller
    // one.
    EXPECT_EQ(l->getDefaultWidth(), 16 + 4 + tw);
    EXPECT_EQ(l->getDefaultHeight(1000), std::max(12, fh));
    l->setIconPlacement(LABEL_ICON_ABOVE);
    // Stacked, it is the other way round: the wider one decides the width, and the heights add up
    // without a gap.
    EXPECT_EQ(l->getDefaultWidth(), std::max(16, tw));
    EXPECT_EQ(l->getDefaultHeight(1000), 12 + fh);
    // Asked for a narrower width, the words wrap.
    EXPECT_EQ(l->getDefaultHeight(std::max(width("Some"), width("text")) + 2), 12 + 2 * fh);
    // Paddings and a border add on; a multi-line text's minimum is its
    // widest word, its default the longest line.
    auto* m = new FXLabel(top, U("one two\nthree"), nullptr, BORDER_RAISED, 0, 0, 0, 0, 1, 2, 3, 4);
    // The bit for the word layout is already set by the constructor, before any layout has run.
    EXPECT_TRUE(m->labelState() & 0x4u);
    EXPECT_EQ(m->getDefaultWidth(), 3 + 2 + std::max(width("one two"), width("three")));
    // A word is measured with the space that follows it, so "one " counts its space, while "two"
    // is ended by the line break and has none.
    EXPECT_EQ(m->getMinimumWidth(),
              3 + 2 + std::max({width("one "), width("two"), width("three")}));
    EXPECT_EQ(m->getDefaultHeight(1000), 7 + 2 + 2 * fh);
}

// A picture with transparent pixels shows the label's own background
// through them, not what the screen held there before the label painted;
// its opaque pixels stay the picture's.
TEST_F(Labels, TransparentPicturePixelsShowTheLabelsBackground) {
    auto* top = keep(new FXPacker(root_));
    auto* pic = new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_ALPHA, 8, 8);
    icons_.emplace_back(pic);
    // Columns 0 to 3 are fully transparent and 4 to 7 opaque, so one picture tests both halves of
    // the rule.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) pic->setPixel(x, y, x < 4 ? 0x00000000u : 0xFF20A020u);
    // Paddings of 4 around an 8 x 8 picture fill the 16 x 16 label exactly, which puts the picture
    // at (4,4).
    auto* l = new FXLabel(top, FXString(), pic, 0, 0, 0, 0, 0, 4, 4, 4, 4);
    l->setBackColor(FXColorRef::makeColor(0xFF80C0E0u));
    place(top, 0, 0, 40, 40);
    l->position(0, 0, 16, 16);
    pump();
    // Something else on the screen where the label is, then its repaint.
    FXPaintDevice* d = FXPaintDevice::openWindow(l);
    // A colour found neither in the picture nor in the background, so a pixel that was not
    // repainted shows up.
    d->setForeground(0xFF0000FFu);
    d->fillRectangle(0, 0, 16, 16);
    FXPaintDevice::close(d);
    // Asks for the repaint; the painting itself happens in the pump that follows.
    l->update();
    pump();
    const FXRectangle at = l->iconRect();
    // The pixel loop below has this place written into its bounds, so a different one ends the
    // test here.
    ASSERT_EQ(at.x, 4);
    ASSERT_EQ(at.y, 4);
    const WidgetKit::Picture p = grab(l);
    ASSERT_EQ(p.width, 16);
    // The picture's own pixels may be one step darker per channel: a
    // picture with an alpha plane is stored premultiplied.
    const auto near = [](uint32_t got, uint32_t want) {
        // Goes through the three colour bytes and allows a difference of -1 or 0: a wanted 0x20
        // may read 0x1F, but not 0x21 or 0x1E.
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t d = int32_t((got >> shift) & 0xFF) - int32_t((want >> shift) & 0xFF);
            if (d < -1 || d > 0) return false;
        }
        return true;
    };
    const uint32_t background = 0x0080C0E0u, green = 0x0020A020u;
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const uint32_t got = p.pixels[size_t(y * 16 + x)] & 0xFFFFFFu;
            // The opaque half starts at 4 + 4 = 8 and ends before 4 + 8 = 12; the rows run from 4
            // to 11.
            if (x >= 8 && x < 12 && y >= 4 && y < 12)
                EXPECT_TRUE(near(got, green)) << x << "," << y << ": " << std::hex << got;
            else
                EXPECT_EQ(got, background) << x << "," << y;
        }
}

TEST_F(Labels, CutWithDotsAndShortenedPaths) {
    auto* top = keep(new FXPacker(root_));
    const FXFont* font = app_->getFont(0);
    auto* cut = new FXLabel(top, U("A rather long text for a narrow label"), nullptr, 0, 0, 0, 0, 0,
                            0, 0, 0, 0);
    cut->setTextStyle(LABEL_TEXT_ELLIPSIS);
    place(top, 0, 0, 300, 100);
    cut->position(0, 0, 60, 20);
    cut->layoutContent(60);
    const int32_t dots = width("...");
    // The checks below measure kept + 1 characters, which makes sense only if the text was really
    // cut.
    ASSERT_TRUE(cut->labelState() & 0x1u) << "dots appended";
    const int32_t kept = cut->shownCount();
    const FXString text = cut->getText();
    // The prefix must be narrower than the room left beside the dots, and one more character must
    // not be. shownCount therefore counts characters of the text without the dots.
    EXPECT_LT(font->getTextWidth(text.text(), kept), 60 - dots);
    EXPECT_GE(font->getTextWidth(text.text(), kept + 1), 60 - dots) << "the longest prefix";
    EXPECT_EQ(cut->textRect().w, font->getTextWidth(text.text(), kept) + dots);
    // Wide enough again: the whole text, no dots.
    cut->layoutContent(1000);
    EXPECT_FALSE(cut->labelState() & 0x1u);
    EXPECT_EQ(cut->shownCount(), text.length());

    const std::string path = "/usr/local/share/data/file.txt";
    auto* p = new FXLabel(top, U(path), nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    p->setTextStyle(LABEL_TEXT_PATH | LABEL_TEXT_CLIP);
    // Exactly as wide as the expected result, so a candidate that fits with no pixel to spare is
    // accepted.
    const int32_t room = width("/usr/.../data/file.txt");
    p->position(0, 30, room, 20);
    p->layoutContent(room);
    EXPECT_EQ(Utf8(p->getText()), "/usr/.../data/file.txt") << "the label text itself changes";
    // Nothing but the last part fits: the shortest candidate stays.
    int32_t w = 0;
    // The fourth argument receives the width of the text returned, which may be larger than the
    // room of 1 that was asked for.
    EXPECT_EQ(Utf8(FXLabel::shortenPath(U(path), font, 1, w)), "/.../file.txt");
    EXPECT_EQ(w, width("/.../file.txt"));
    EXPECT_EQ(Utf8(FXLabel::shortenPath(U("/a/b"), font, 1, w)), "/a/b") << "fewer than three";
}

TEST_F(Labels, LineBreaksAlwaysWrap) {
    auto* top = keep(new FXPacker(root_));
    auto* l = new FXLabel(top, U("first line\nsecond"), nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The ellipsis style asks for a single cut line, but the line break in the text overrules it.
    l->setTextStyle(LABEL_TEXT_ELLIPSIS);
    EXPECT_TRUE(l->labelState() & 0x4u) << "a line break keeps the word layout";
    place(top, 0, 0, 300, 100);
    l->position(0, 0, 200, 60);
    l->layoutContent(200);
    // The height covers both lines, while the width is that of the longer line and not the 200 on
    // offer.
    EXPECT_EQ(l->textRect().h, 2 * app_->getFont(0)->getFontHeight());
    EXPECT_EQ(l->textRect().w, width("first line"));
}

TEST_F(Labels, HotKeyFocusesTheFirstFocusableWindowAfterTheLabel) {
    FXAccelTable table;
    auto* top = keep(new FXVerticalFrame(root_));
    top->setAccelTable(&table);
    // Stands before the label and takes the focus first, so the hot key has to move it forward.
    auto* first = new Box(top, 20, 10, 0, true);
    new FXLabel(top, U("&Name"));
    auto* group = new FXGroupBox(top, U("Group"));
    // Cannot take the focus, so the search has to pass over it to reach the next box in the group.
    new Box(group, 20, 10, 0, false);
    auto* inside = new Box(group, 20, 10, 0, true);
    auto* after = new Box(top, 20, 10, 0, true);
    place(top, 0, 0, 200, 150);
    first->setFocus();
    key('n', 0x8);
    EXPECT_EQ(app_->getFocusWindow(), inside) << "inside the group box";
    EXPECT_FALSE(after->hasFocus());
    // The table lives on the stack, while top lives until TearDown, so the two are parted before
    // the table goes.
    top->setAccelTable(nullptr);
}

TEST_F(Labels, TipAndHelpOnlyWhileHovering) {
    auto* top = keep(new FXVerticalFrame(root_));
    auto* l = new FXLabel(top, U("Label\tThe tip\tThe help"));
    place(top, 0, 0, 100, 40);
    AppKit::Recorder asker;
    // True if the label answered 1 and sent the asker exactly one SetStringValue command. The
    // recorder is cleared first because messages from an earlier question would spoil the count.
    auto ask = [&](uint32_t id) {
        asker.received.clear();
        const int32_t answer = l->handleMessage(&asker, FXSEL(MsgUpdate, id), nullptr);
        return answer == 1 && asker.received.size() == 1 && asker.received[0].type == MsgCommand &&
               asker.received[0].id == FXWindow::SetStringValue;
    };
    // The pointer has not been over the label yet, so both questions go unanswered.
    EXPECT_FALSE(ask(FXWindow::QueryTip));
    EXPECT_FALSE(ask(FXWindow::QueryStatusHelp));
    int32_t x = 0, y = 0;
    // Posted events use screen coordinates, so the label's corner is translated before the pointer
    // is moved 2 pixels inside it.
    l->screenOrigin(x, y);
    motion(x + 2, y + 2);
    EXPECT_TRUE(ask(FXWindow::QueryTip));
    EXPECT_TRUE(ask(FXWindow::QueryStatusHelp));
    l->setTipText(U("Another tip"));
    EXPECT_FALSE(ask(FXWindow::QueryTip)) << "setting the tip clears the hover mark";
    // Outside the 100 x 40 of top, so the pointer has left the label.
    motion(150, 150);
    EXPECT_FALSE(ask(FXWindow::QueryStatusHelp));
}

}  // namespace

namespace {

// A 4 x 4 icon: a dark 2 x 2 square in a light frame of its transparent
// colour.
std::unique_ptr<FXIcon> DarkSquare(FXApp* app) {
    // The third argument is the transparent colour. The frame pixels are written in the same
    // value, so the label's background shows there.
    auto icon = std::make_unique<FXIcon>(app, nullptr, 0xFFC0C0C0u, IMAGE_OWNED | IMAGE_KEEP, 4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            icon->setPixel(x, y, inside ? 0xFF102030u : 0xFFC0C0C0u);
        }
    return icon;
}

}  // namespace

// An enabled label or button shows its icon's picture; a disabled one shows
// it sunken: the dark pixels in the shadow colour with the highlight one
// pixel to the lower right, and none of the picture's own colours.
TEST_F(Labels, DisabledIconIsDrawnSunken) {
    const uint32_t square = 0x102030u;
    // Both colours are taken from the application's table, so the test follows whatever look is in
    // force.
    const uint32_t shadow = app_->getColor(3).color() & 0xFFFFFFu;
    const uint32_t hilite = app_->getColor(2).color() & 0xFFFFFFu;
    struct Case {
        const char* what;
        bool button;
    };
    for (const Case c : {Case{"label", false}, Case{"button", true}}) {
        // Lives for one round of the loop, and the label has only a plain pointer to it. That is
        // why top is dropped at the end of the round, before the icon goes.
        auto icon = DarkSquare(app_.get());
        auto* top = keep(new FXPacker(root_));
        FXLabel* l = c.button ? new FXButton(top, FXString(), icon.get(), nullptr, 0, 0)
                              : new FXLabel(top, FXString(), icon.get(), 0);
        l->setBackColor(FXColorRef::makeColor(0xFF80C0E0u));
        place(top, 0, 0, 40, 40);
        l->position(0, 0, 20, 20);
        pump();
        const FXRectangle at = l->iconRect();
        // Takes coordinates within the icon and adds the icon's place in the label; the top byte
        // is masked off for the comparison.
        auto pixel = [&](const WidgetKit::Picture& p, int32_t x, int32_t y) {
            return p.pixels[size_t((at.y + y) * p.width + at.x + x)] & 0xFFFFFFu;
        };
        WidgetKit::Picture p = grab(l);
        EXPECT_EQ(pixel(p, 1, 1), square) << c.what;
        EXPECT_EQ(pixel(p, 2, 2), square) << c.what;
        l->disable();
        pump();
        p = grab(l);
        EXPECT_EQ(pixel(p, 1, 1), shadow) << c.what;
        // (2,2) is a dark pixel and also the place where the highlight of (1,1) would fall; the
        // shadow wins.
        EXPECT_EQ(pixel(p, 2, 2), shadow) << c.what;
        // A frame pixel of the icon, reached only by the highlight of (2,2) moved one to the right
        // and down.
        EXPECT_EQ(pixel(p, 3, 3), hilite) << c.what;
        // Scans the whole label, not just the icon's place, for a leftover of the picture's own
        // colour.
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x)
                EXPECT_NE(p.pixels[size_t(y * p.width + x)] & 0xFFFFFFu, square)
                    << c.what << " " << x << "," << y;
        l->enable();
        pump();
        p = grab(l);
        EXPECT_EQ(pixel(p, 1, 1), square) << c.what;
        drop(top);
    }
}
