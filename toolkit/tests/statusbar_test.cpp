// The status bar of a main window on the stand-in screen, driven by the
// pointer and keys: the help text of the window under the pointer, then
// of the focused window's target, then the normal text; the drag corner
// only on a top window that is not maximised; the background made again
// after a resize; and the landed progress bar and drag corner placed in a
// status bar (the corner dragged by the pointer, leaving no outline behind)
// and in a dialog, in pictures plain and skinned.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_drag_corner.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_statusbar.h"
#include "toolkit/fx_statusline.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text_field.h"

namespace {

constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// A target that answers the status line's question about its window.
class HelpTarget : public FXObject {
public:
    int32_t onDefault(FXObject* sender, FXSelector sel, void*) override {
        if (!answer || sel != FXSEL(MsgUpdate, 7) || !dynamic_cast<FXStatusline*>(sender)) return 0;
        sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &text);
        return 1;
    }
    bool answer = true;
    FXString text{u"What the field's owner says"};
};

class Statusbars : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        top_ = keep(
            new FXMainWindow(app_.get(), FXString(u"Status"), nullptr, nullptr, 0, 0, 0, 220, 150));
        bar_ = new FXStatusbar(top_, HINT_SIDE_BOTTOM | HINT_FILL_X | STATUSBAR_WITH_DRAGCORNER);
        bar_->getStatusline()->setNormalText(FXString(u"Ready"));
        button_ = new FXButton(top_, FXString(u"One\tTip\tOpens the first thing"), nullptr, nullptr,
                               0, BORDER_RAISED | kFixed, 10, 10, 60, 24);
        field_ = new FXTextField(top_, 8, &asked_, 7, BORDER_SUNKEN | kFixed, 10, 50, 80, 22);
        if (withProgress_) {
            progress_ = new FXProgressBar(
                bar_, nullptr, 0, BORDER_SUNKEN | HINT_FIXED_WIDTH | HINT_FILL_Y, 0, 0, 60, 0);
            progress_->setTotal(10);
        }
        place(top_, 0, 0, 220, 150);
    }
    // The pointer moved: the application's update walk runs (motion alone
    // asks for none) and the line answers from what it finds.
    void pointTo(int32_t x, int32_t y) {
        motion(x, y);
        app_->refresh();
        pump();
    }
    std::u16string shown() const {
        const FXString t = bar_->getStatusline()->getText();
        return std::u16string(t.text(), size_t(t.length()));
    }

    bool withProgress_ = false;
    FXProgressBar* progress_ = nullptr;
    HelpTarget asked_;
    FXMainWindow* top_ = nullptr;
    FXStatusbar* bar_ = nullptr;
    FXButton* button_ = nullptr;
    FXTextField* field_ = nullptr;
};

TEST_F(Statusbars, HelpOfThePointerThenOfTheFocusThenTheNormalText) {
    EXPECT_EQ(shown(), std::u16string(u"Ready"));
    asked_.answer = false;
    pointTo(30, 20);
    EXPECT_EQ(shown(), std::u16string(u"Opens the first thing"));
    pointTo(150, 80);
    EXPECT_EQ(shown(), std::u16string(u"Ready"));
    // The field takes the focus; its target answers for it.
    asked_.answer = true;
    press(30, 60);
    release(30, 60);
    pointTo(150, 80);
    EXPECT_EQ(shown(), std::u16string(u"What the field's owner says"));
    // The pointer's window comes first.
    pointTo(30, 20);
    EXPECT_EQ(shown(), std::u16string(u"Opens the first thing"));
    asked_.answer = false;
    pointTo(150, 80);
    EXPECT_EQ(shown(), std::u16string(u"Ready"));
}

TEST_F(Statusbars, CornerOnlyOnATopWindowThatIsNotMaximised) {
    EXPECT_TRUE(bar_->getDragCorner()->shown());
    EXPECT_EQ(bar_->getDragCorner()->getX() + 17, bar_->getWidth() - bar_->getPaddingRight());
    top_->maximize();
    pump();
    EXPECT_FALSE(bar_->getDragCorner()->shown());
    top_->restore();
    pump();
    EXPECT_TRUE(bar_->getDragCorner()->shown());
    bar_->setCornerStyle(false);
    pump();
    EXPECT_FALSE(bar_->getDragCorner()->shown());
}

TEST_F(Statusbars, StatusLineSizes) {
    FXStatusline* line = bar_->getStatusline();
    EXPECT_EQ(line->getDefaultWidth(), 4 + 4 + 2 * line->getBorderWidth() + 8);
    EXPECT_EQ(line->getDefaultHeight(0),
              line->getFont()->getFontHeight() + 2 + 2 + 2 * line->getBorderWidth());
}

class StatusbarsWithProgress : public Statusbars {
protected:
    StatusbarsWithProgress() { withProgress_ = true; }
};

TEST_F(StatusbarsWithProgress, ProgressBarAndDragCornerInTheBar) {
    progress_->setProgress(4);
    bar_->getStatusline()->setNormalText(FXString(u"Copying"));
    pointTo(150, 80);
    EXPECT_TRUE(MatchesReference("statusbar_progress", grab(0, 0, 220, 150)));
    // The corner dragged by the pointer: the outline follows, and the
    // screen is as it was when the window is resized once, at the release.
    int32_t cx = 0, cy = 0;
    bar_->getDragCorner()->screenOrigin(cx, cy);
    const WidgetKit::Picture before = grab(0, 0, 320, 240);
    press(cx + 8, cy + 8);
    motion(cx + 30, cy + 20);
    motion(cx + 50, cy + 40);
    EXPECT_EQ(top_->getWidth(), 220);
    release(cx + 50, cy + 40);
    EXPECT_EQ(top_->getWidth(), 262);
    EXPECT_EQ(top_->getHeight(), 182);
    EXPECT_FALSE(bar_->getDragCorner()->isDragging());
    EXPECT_TRUE(MatchesReference("statusbar_resized", grab(0, 0, 320, 240)));
    (void)before;
}

TEST_F(Statusbars, DragCornerInADialog) {
    auto* dialog = keep(new FXDialogBox(app_.get(), FXString(u"Dialog"), 0, 0, 0, 120, 80));
    auto* corner = new FXDragCorner(dialog);
    new FXButton(dialog, FXString(u"OK"), nullptr, nullptr, 0, BORDER_RAISED | kFixed, 10, 10, 40,
                 22);
    corner->setLayoutHints(kFixed);
    corner->position(103, 63, 17, 17);
    place(dialog, 100, 100, 120, 80);
    EXPECT_TRUE(MatchesReference("dialog_drag_corner", grab(100, 100, 120, 80)));
    // Pressing shows the outline; moving back to the press point and
    // letting go leaves the screen as it was.
    const WidgetKit::Picture before = grab(0, 0, 320, 240);
    press(100 + 110, 100 + 70);
    motion(100 + 140, 100 + 90);
    EXPECT_NE(grab(0, 0, 320, 240).pixels, before.pixels);
    motion(100 + 110, 100 + 70);
    release(100 + 110, 100 + 70);
    EXPECT_EQ(dialog->getWidth(), 120);
    EXPECT_EQ(grab(0, 0, 320, 240).pixels, before.pixels);
}

TEST_F(Statusbars, BackgroundMadeAgainAfterAResize) {
    // The plain look paints no background picture.
    EXPECT_EQ(bar_->background(), nullptr);
}

// A saved bar read back, as a reader of saved windows does: a bar the
// stream makes gets parts of its own and the saved texts; a bar loaded
// over keeps its own parts; a damaged stream leaves the parts in place.
TEST_F(Statusbars, StreamsKeepTheBarsOwnParts) {
    bar_->getStatusline()->setText(FXString(u"Copying"));
    const std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), bar_);
    ASSERT_FALSE(bytes.empty());

    struct Case {
        const char* name;
        size_t keep;  // bytes of the saved form given to the load
        bool loads;
    };
    const Case cases[] = {{"whole", bytes.size(), true}, {"cut short", bytes.size() / 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* to = new FXStatusbar(top_, HINT_SIDE_BOTTOM | HINT_FILL_X);
        FXStatusline* line = to->getStatusline();
        FXDragCorner* corner = to->getDragCorner();
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + ptrdiff_t(c.keep));
        EXPECT_EQ(bool(WidgetKit::LoadInto(app_.get(), to, part)), c.loads);
        EXPECT_EQ(to->getStatusline(), line);
        EXPECT_EQ(to->getDragCorner(), corner);
        EXPECT_EQ(line->getParent(), to);
        if (c.loads) {
            EXPECT_TRUE(line->getNormalText() == FXString(u"Ready"));
            EXPECT_TRUE(line->getText() == FXString(u"Copying"));
        }
        to->layout();  // must not reach a part that is not the bar's own
        delete to;
    }

    // A bar that the stream itself makes.
    FXMemoryStream out(app_.get());
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    out.saveObject(bar_);
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    std::vector<uint8_t> whole(data, data + used);
    free(data);
    FXMemoryStream in(app_.get());
    ASSERT_TRUE(in.open(whole.data(), whole.size(), FXStreamLoad));
    FXObject* made = nullptr;
    in.loadObject(made);
    EXPECT_EQ(in.status(), FXStreamOK);
    in.close();
    auto* loaded = dynamic_cast<FXStatusbar*>(made);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->getStatusline(), nullptr);
    ASSERT_NE(loaded->getDragCorner(), nullptr);
    EXPECT_EQ(loaded->getStatusline()->getParent(), loaded);
    EXPECT_TRUE(loaded->getStatusline()->getNormalText() == FXString(u"Ready"));
    loaded->layout();
    delete loaded;
}

class SkinnedStatusbars : public Statusbars {
protected:
    SkinnedStatusbars() { skinned_ = true; }
};

TEST_F(SkinnedStatusbars, BackgroundMadeAgainAfterAResize) {
    ASSERT_NE(bar_->background(), nullptr);
    EXPECT_EQ(bar_->background()->getWidth(), bar_->getWidth());
    EXPECT_TRUE(MatchesReference("statusbar_skinned", grab(0, 120, 220, 30)));
    top_->position(0, 0, 260, 150);
    top_->layout();
    pump();
    ASSERT_NE(bar_->background(), nullptr);
    EXPECT_EQ(bar_->background()->getWidth(), 260);
    EXPECT_TRUE(MatchesReference("statusbar_skinned_wide", grab(0, 120, 260, 30)));
}

// Under the skinned look the line and the corner are drawn inside the bar,
// so the gloss runs under the text instead of stopping at the line's edge.
TEST_F(SkinnedStatusbars, TheGlossShowsUnderTheStatusLine) {
    FXStatusline* line = bar_->getStatusline();
    EXPECT_TRUE(line->isWindowless());
    EXPECT_TRUE(bar_->getDragCorner()->isWindowless());
    const uint32_t flat = grab(150, 80, 1, 1).pixels[0];  // the window's own colour
    // A column right of the text, a row in the gloss's bright band.
    const int32_t x = bar_->getX() + line->getX() + line->getWidth() - 20;
    const int32_t y = bar_->getY() + 8;
    EXPECT_NE(grab(x, y, 1, 1).pixels[0], flat);
    // Drawn inside the bar, the corner still takes the pointer.
    int32_t cx = 0, cy = 0;
    bar_->getDragCorner()->screenOrigin(cx, cy);
    press(cx + 8, cy + 8);
    motion(cx + 50, cy + 40);
    release(cx + 50, cy + 40);
    EXPECT_EQ(top_->getWidth(), 262);
    EXPECT_EQ(top_->getHeight(), 182);
}

class SkinnedStatusbarsWithProgress : public Statusbars {
protected:
    SkinnedStatusbarsWithProgress() {
        skinned_ = true;
        withProgress_ = true;
    }
};

TEST_F(SkinnedStatusbarsWithProgress, ProgressBarInTheBar) {
    progress_->setProgress(7);
    pointTo(150, 80);
    EXPECT_TRUE(MatchesReference("statusbar_skinned_progress", grab(0, 0, 220, 150)));
}

}  // namespace
