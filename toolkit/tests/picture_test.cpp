// Widgets painted on the stand-in screen in each of their states and
// compared with the reference pictures in tests/reference: the eight border
// styles, the three separator rules, group box titles, labels in their
// alignments and text forms, push buttons in their states, scroll bars.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_separator.h"

namespace {

using ToolkitTest::U;

// With these hints a widget keeps the position and size given to its constructor, so the packer's
// layout cannot shift it away from its reference picture.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// A case builds a holder, puts one widget into it, shows the holder and compares the widget with
// the picture of that name. The holder is then dropped, so that it does not cover or disturb the
// next one.
class Pictures : public WidgetKit::Stage {
protected:
    // A frame for one widget; the widget goes at (4, 4) inside it.
    FXPacker* holder() {
        auto* p = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        p->setBackColor(FXColorRef::makeColor(0xFF808080u));
        return p;
    }
    // Call this after adding the widgets. The holder sits at the root's corner, so the pointer
    // positions used in the tests are also positions within the holder.
    void show(FXPacker* p) { place(p, 0, 0, 200, 120); }
    void check(const std::string& name, FXWindow* w) {
        // Pending layout and repaints must be done before the widget is grabbed, or the picture
        // would show an earlier state.
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference(name, grab(w)));
    }
    // Checks the widget, then deletes its holder so the next case is on top.
    void checkAndDrop(const std::string& name, FXWindow* w) {
        // The widget must be a direct child of its holder, because it is the parent that gets
        // dropped, and the widget goes with it.
        check(name, w);
        drop(w->getParent());
    }
    // Draws the icon pixel by pixel, so the pictures depend on no image file: a one-pixel border
    // around diagonal bands two pixels wide. Inside, (1, 1) has the sum 2 and takes the first band
    // colour, and (2, 2) has the sum 4 and takes the second.
    FXImage* icon() {
        auto* img = new FXImage(app_.get(), nullptr, IMAGE_OWNED, 12, 12);
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 12; ++x)
                img->setPixel(x, y,
                              (x == 0 || y == 0 || x == 11 || y == 11) ? 0xFF000080u
                              : ((x + y) & 2)                          ? 0xFF00C0FFu
                                                                       : 0xFF208020u);
        // The labels get a plain pointer, so the fixture owns the image and keeps it until after
        // the labels are dropped.
        icons_.emplace_back(img);
        return img;
    }
    std::vector<std::unique_ptr<FXImage>> icons_;
};

TEST_F(Pictures, BorderStyles) {
    struct Case {
        const char* name;
        uint32_t style;
    } cases[] = {
        {"border-none", BORDER_NONE},
        {"border-sunken", BORDER_SUNKEN},
        {"border-raised", BORDER_RAISED},
        {"border-line", BORDER_LINE},
        {"border-groove", BORDER_GROOVE},
        {"border-thick-sunken", BORDER_THICK_SUNKEN},
        {"border-thick-raised", BORDER_THICK_RAISED},
        {"border-ridge", BORDER_RIDGE},
    };
    for (const Case& k : cases) {
        FXPacker* p = holder();
        auto* f = new FXFrame(p, k.style | kFixed, 4, 4, 24, 16);
        show(p);
        checkAndDrop(k.name, f);
    }
}

TEST_F(Pictures, SeparatorRules) {
    struct Case {
        const char* name;
        uint32_t rule;
        bool vertical;
    } cases[] = {
        {"separator-groove", RULE_GROOVE, false}, {"separator-ridge", RULE_RIDGE, false},
        {"separator-line", RULE_LINE, false},     {"separator-vgroove", RULE_GROOVE, true},
        {"separator-vridge", RULE_RIDGE, true},   {"separator-vline", RULE_LINE, true},
    };
    for (const Case& k : cases) {
        FXPacker* p = holder();
        FXWindow* s;
        // The rule runs along the longer side: 10 x 30 for a vertical separator and 30 x 10 for a
        // horizontal one.
        if (k.vertical)
            s = new FXVerticalSeparator(p, k.rule | kFixed, 4, 4, 10, 30);
        else
            s = new FXHorizontalSeparator(p, k.rule | kFixed, 4, 4, 30, 10);
        show(p);
        checkAndDrop(k.name, s);
    }
}

TEST_F(Pictures, GroupBoxTitles) {
    struct Case {
        const char* name;
        uint32_t caption;
        bool enabled;
    } cases[] = {
        {"groupbox-left", GROUPBOX_CAPTION_LEFT, true},
        {"groupbox-centre", GROUPBOX_CAPTION_CENTRE, true},
        {"groupbox-right", GROUPBOX_CAPTION_RIGHT, true},
        {"groupbox-left-disabled", GROUPBOX_CAPTION_LEFT, false},
        {"groupbox-centre-disabled", GROUPBOX_CAPTION_CENTRE, false},
        {"groupbox-right-disabled", GROUPBOX_CAPTION_RIGHT, false},
    };
    for (const Case& k : cases) {
        FXPacker* p = holder();
        auto* g = new FXGroupBox(p, U("Title"), k.caption | BORDER_GROOVE | kFixed, 4, 4, 100, 50);
        // Disabled before it is shown, so it is never painted in the enabled state first.
        if (!k.enabled) g->disable();
        show(p);
        checkAndDrop(k.name, g);
    }
    FXPacker* p = holder();
    auto* line = new FXGroupBox(p, U("Cut corners"), BORDER_LINE | kFixed, 4, 4, 100, 50);
    show(p);
    check("groupbox-line", line);
}

TEST_F(Pictures, Labels) {
    struct Case {
        const char* name;
        const char* text;
        bool withIcon;
        uint32_t options;
        uint32_t style;
        int32_t w, h;
        bool enabled;
    } cases[] = {
        {"label-centre", "Label", true, 0, LABEL_TEXT_CLIP, 90, 30, true},
        {"label-left-icon-left", "Label", true, LABEL_ALIGN_LEFT | LABEL_ICON_LEFT, LABEL_TEXT_CLIP,
         90, 30, true},
        {"label-right-icon-right", "Label", true, LABEL_ALIGN_RIGHT | LABEL_ICON_RIGHT,
         LABEL_TEXT_CLIP, 90, 30, true},
        {"label-both-icon-left", "Label", true,
         LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT | LABEL_ICON_LEFT, LABEL_TEXT_CLIP, 90, 30, true},
        {"label-icon-above", "Label", true, LABEL_ICON_ABOVE, LABEL_TEXT_CLIP, 60, 40, true},
        {"label-icon-below-bottom", "Label", true, LABEL_ICON_BELOW | LABEL_ALIGN_BOTTOM,
         LABEL_TEXT_CLIP, 60, 44, true},
        {"label-top-left", "Label", false, LABEL_ALIGN_TOP | LABEL_ALIGN_LEFT, LABEL_TEXT_CLIP, 90,
         30, true},
        {"label-dots", "A label far too long", false, LABEL_ALIGN_LEFT, LABEL_TEXT_ELLIPSIS, 70, 20,
         true},
        {"label-path", "/usr/local/share/data/file.txt", false, LABEL_ALIGN_LEFT,
         LABEL_TEXT_PATH | LABEL_TEXT_CLIP, 120, 20, true},
        {"label-wrapped", "Words that wrap\nand a second line", false, LABEL_ALIGN_LEFT, 0, 90, 70,
         true},
        {"label-hotkey", "Backup && &Restore", false, LABEL_ALIGN_LEFT, LABEL_TEXT_CLIP, 120, 20,
         true},
        {"label-disabled", "Disabled", false, BORDER_SUNKEN, LABEL_TEXT_CLIP, 90, 24, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FXPacker* p = holder();
        auto* l = new FXLabel(p, U(k.text), k.withIcon ? icon() : nullptr, k.options | kFixed, 4, 4,
                              k.w, k.h);
        // The text style is not part of the constructor's options and has to be set separately.
        // The wrapped case passes 0, that is, neither clipping, ellipsis nor path shortening.
        l->setTextStyle(k.style);
        if (!k.enabled) l->disable();
        show(p);
        checkAndDrop(k.name, l);
    }
}

TEST_F(Pictures, ButtonStates) {
    struct Case {
        const char* name;
        uint32_t options;
        // An empty function marks the cases that need the pointer over the button. It has to be
        // tested before the call, since calling an empty std::function throws.
        std::function<void(FXButton*)> prepare;
    } cases[] = {
        {"button-up", BORDER_RAISED, [](FXButton*) {}},
        {"button-down", BORDER_RAISED,
         [](FXButton* b) {
             // The message carries its value in the pointer argument itself; the 1 is not an
             // address and must not be dereferenced.
             b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetValue),
                              reinterpret_cast<void*>(1));
         }},
        {"button-engaged", BORDER_RAISED,
         [](FXButton* b) {
             b->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Check), nullptr);
         }},
        {"button-default", BORDER_RAISED | BUTTON_CAN_DEFAULT, [](FXButton*) {}},
        {"button-focused", BORDER_RAISED, [](FXButton* b) { b->setFocus(); }},
        {"button-disabled", BORDER_RAISED, [](FXButton* b) { b->disable(); }},
        {"button-thick", BORDER_THICK_RAISED, [](FXButton*) {}},
        {"button-flat", BORDER_RAISED | BUTTON_FLAT, [](FXButton*) {}},
        {"button-flat-hot", BORDER_RAISED | BUTTON_FLAT, nullptr},
        {"button-link-hot", BUTTON_LINK, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FXPacker* p = holder();
        auto* b =
            new FXButton(p, U("Button"), nullptr, nullptr, 0, k.options | kFixed, 4, 4, 70, 24);
        show(p);
        if (k.prepare)
            k.prepare(b);
        else
            motion(30, 14);  // the pointer over the button
        check(k.name, b);
        // Moves the pointer off the button while it still exists. (190, 110) lies within the
        // holder but far from the button's columns 4 to 73, so the next button does not start out
        // under the pointer.
        motion(190, 110);
        drop(p);
    }
}

TEST_F(Pictures, Scrollbars) {
    FXPacker* p = holder();
    auto* v = new FXScrollbar(p, nullptr, 0, kFixed, 4, 4, 15, 80);
    auto* h = new FXScrollbar(p, nullptr, 0, BAR_HORIZONTAL | kFixed, 30, 4, 100, 15);
    show(p);
    // The same values go to both bars, so the two pictures show the same state in either
    // direction: a page of a quarter of the range, with the position at 30.
    for (FXScrollbar* b : {v, h}) {
        b->setRange(100);
        b->setPage(25);
        b->setPosition(30);
    }
    check("scrollbar-vertical", v);
    check("scrollbar-horizontal", h);
    // The held increasing arrow and a thumb too large for its track.
    press(11, 80);
    // The picture has to be taken between press and release, as the arrow is drawn held only while
    // the button is down. The point (11, 80) is near the lower end of the bar, which covers rows 4
    // to 83.
    check("scrollbar-vertical-arrow-held", v);
    release(11, 80);
    auto* shortBar = new FXScrollbar(p, nullptr, 0, kFixed, 60, 30, 15, 36);
    // The holder is already created and laid out, so a child added now must be created by itself,
    // and the holder's layout has to be worked out again by hand.
    shortBar->create();
    p->recalc();
    p->layout();
    shortBar->setRange(100);
    shortBar->setPage(90);
    check("scrollbar-no-room", shortBar);
}

TEST_F(Pictures, WindowlessChildrenPaintedByTheirComposite) {
    FXPacker* p = holder();
    auto* box = new FXVerticalFrame(p, BORDER_GROOVE | kFixed, 4, 4, 110, 60, 4, 4, 4, 4, 2, 2);
    auto* label = new FXLabel(box, U("Inside"), nullptr, LABEL_TEXT_CLIP);
    auto* frame = new FXFrame(box, BORDER_SUNKEN | HINT_FILL_X | HINT_FILL_Y);
    // Marked before the holder is shown, so that neither child has a record of its own when the
    // frame first paints them.
    label->markWindowless();
    frame->markWindowless();
    show(p);
    EXPECT_EQ(label->record(), nullptr) << "drawn into the frame's record";
    EXPECT_TRUE(box->getFlags() & WINFLAG_HAS_WINDOWLESS);
    check("windowless-children", box);
    // A windowless child's repaint damages its parent's record.
    label->setText(U("Changed"));
    // The new text needs a different width, and the label has no fixed size, so the frame must
    // place its children again before the comparison.
    box->layout();
    check("windowless-children-changed", box);
}

}  // namespace
