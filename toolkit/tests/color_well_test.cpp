// The colour well: the two display colours as a table, the opaque-only
// rule, the messages of a click, a moved click, Space and Return, the
// selection it offers, the stream form, a double click that runs the
// colour dialog (live changes reach the target; Cancel puts the colour
// back and tells the target) and one that opens nothing, and pictures.
#include <gtest/gtest.h>

#include <vector>

#include "kit/widget_kit.h"
#include "toolkit/fx_color_dialog.h"
#include "toolkit/fx_color_selector.h"
#include "toolkit/fx_color_well.h"
#include "toolkit/fx_utils.h"

namespace {

constexpr uint32_t kId = 44;

struct Heard {
    uint32_t type;
    FXColor colour;
};

class ColorWells : public WidgetKit::Stage {
protected:
    ColorWells() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        WidgetKit::Stage::SetUp();
        target_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
            if (id == kId) heard_.push_back({type, FXColor(reinterpret_cast<uintptr_t>(data))});
            return 0;
        };
    }
    FXColorWell* well(FXColor c, uint32_t options = 0, int32_t x = 20, int32_t y = 20) {
        auto* w = keep(new FXColorWell(root_, c, &target_, kId, options));
        place(w, x, y, 40, 30);
        return w;
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const Heard& h : heard_) n += h.type == type;
        return n;
    }
    // The colour of the last message of that type; 0 when none came.
    FXColor last(uint32_t type) const {
        for (auto it = heard_.rbegin(); it != heard_.rend(); ++it)
            if (it->type == type) return it->colour;
        return 0;
    }
    // A press and release 10 ms after the previous event: the clicks of
    // one burst count up (the kit spaces events 5 s apart otherwise).
    void quickClick(int32_t x, int32_t y) {
        time_ -= 4990;
        press(x, y);
        time_ -= 4990;
        release(x, y);
    }
    AppKit::Recorder target_;
    std::vector<Heard> heard_;
};

TEST_F(ColorWells, DisplayColoursOverWhiteAndBlack) {
    const struct {
        FXColor colour;
        FXColor overWhite, overBlack;
    } cases[] = {
        {FXRGBA(0, 0, 0, 0), FXRGB(255, 255, 255), FXRGB(0, 0, 0)},
        {FXRGBA(0, 0, 0, 128), FXRGB(127, 127, 127), FXRGB(0, 0, 0)},
        {FXRGBA(200, 100, 50, 128), FXRGB(227, 177, 152), FXRGB(100, 50, 25)},
        {FXRGBA(200, 100, 50, 255), FXRGB(200, 100, 50), FXRGB(200, 100, 50)},
    };
    FXColorWell* w = well(0xFF000000u);
    for (const auto& c : cases) {
        w->setColor(c.colour);
        EXPECT_EQ(w->getColorOverWhite(), c.overWhite) << std::hex << c.colour;
        EXPECT_EQ(w->getColorOverBlack(), c.overBlack) << std::hex << c.colour;
    }
    // Opaque only: alpha is forced, and switching it on applies it.
    w->setColor(0x00123456u);
    EXPECT_EQ(w->getColor(), 0x00123456u);
    w->setOpaque(true);
    EXPECT_EQ(w->getColor(), 0xFF123456u);
    w->setColor(0x00654321u);
    EXPECT_EQ(w->getColor(), 0xFF654321u);
    EXPECT_EQ(w->getDefaultWidth(), 19);
    EXPECT_EQ(w->getDefaultHeight(0), 19);
}

TEST_F(ColorWells, ClicksKeysAndTheSelection) {
    FXColorWell* w = well(0xFF3060A0u);
    motion(30, 30);
    press(30, 30);
    release(30, 30);
    EXPECT_EQ(count(MsgClicked), 1);
    ASSERT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(last(MsgCommand), 0xFF3060A0u);
    // Nobody took the click: the well offers its colour as the selection.
    EXPECT_TRUE(w->hasSelection());
    // A click that ends after the pointer moved is clicked, not command.
    heard_.clear();
    press(25, 25);
    motion(45, 40);
    release(45, 40);
    EXPECT_EQ(count(MsgClicked), 1);
    EXPECT_EQ(count(MsgCommand), 0);
    // Space clicks, Return double-clicks (no dialog: the target takes it).
    heard_.clear();
    target_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
        if (id == kId) heard_.push_back({type, FXColor(reinterpret_cast<uintptr_t>(data))});
        return type == MsgDoubleClicked ? 1 : 0;
    };
    key(0x20);
    key(0xFF0D);
    EXPECT_EQ(count(MsgClicked), 1);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(count(MsgDoubleClicked), 1);
    // Setting the colour it has changes nothing and tells nobody.
    heard_.clear();
    w->setColor(0xFF3060A0u);
    EXPECT_TRUE(heard_.empty());
}

TEST_F(ColorWells, StreamKeepsTheColourAndRecomputesTheHalves) {
    auto* from = keep(new FXColorWell(root_, FXRGBA(10, 20, 30, 128)));
    from->setTipText(FXString(u"tip"));
    auto* copy = keep(new FXColorWell(root_));
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), from)));
    EXPECT_EQ(copy->getColor(), FXRGBA(10, 20, 30, 128));
    EXPECT_EQ(copy->getColorOverWhite(), from->getColorOverWhite());
    EXPECT_EQ(copy->getTipText(), FXString(u"tip"));
}

TEST_F(ColorWells, DoubleClickRunsTheDialogAndCancelPutsTheColourBack) {
    FXColorWell* w = well(0xFF102030u);
    // Once the dialog runs: a click on its first custom well (white)
    // changes the colour live, then Escape cancels. The script is queued
    // when the well offers its double click, so it runs in the dialog's
    // modal loop.
    bool clicked = false;
    AppKit::Recorder script;
    script.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        auto* dialog = dynamic_cast<FXColorDialog*>(app_->getModalWindow());
        if (type != MsgChore || !dialog || clicked) return 1;
        clicked = true;
        pump();
        int32_t x = 0, y = 0;
        dialog->selector()->customWell(0)->screenOrigin(x, y);
        motion(x + 9, y + 9);
        press(x + 9, y + 9);
        release(x + 9, y + 9);
        EXPECT_EQ(w->getColor(), 0xFFFFFFFFu);
        key(0xFF1B);
        return 1;
    };
    target_.action = [&](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
        if (id == kId) heard_.push_back({type, FXColor(reinterpret_cast<uintptr_t>(data))});
        if (id == kId && type == MsgDoubleClicked) app_->addChore(&script, 1);
        return 0;
    };
    quickClick(30, 30);
    quickClick(30, 30);
    EXPECT_TRUE(clicked);
    // The live change reached the target, then the cancel put the colour
    // back and told it: changed and command with the old colour.
    std::vector<Heard> told;
    for (const Heard& h : heard_)
        if (h.type == MsgChanged || h.type == MsgCommand) told.push_back(h);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(w->getColor(), 0xFF102030u);
    bool liveWhite = false;
    for (const Heard& h : told) liveWhite = liveWhite || h.colour == 0xFFFFFFFFu;
    EXPECT_TRUE(liveWhite);
    EXPECT_EQ(told[told.size() - 2].type, uint32_t(MsgChanged));
    EXPECT_EQ(told[told.size() - 2].colour, 0xFF102030u);
    EXPECT_EQ(told.back().type, uint32_t(MsgCommand));
    EXPECT_EQ(told.back().colour, 0xFF102030u);
}

TEST_F(ColorWells, NoDialogOptionOpensNothing) {
    FXColorWell* w = well(0xFF102030u, COLORWELL_NO_DIALOG);
    AppKit::Recorder watcher;
    bool sawDialog = false;
    watcher.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        if (type == MsgChore) sawDialog = dynamic_cast<FXColorDialog*>(app_->getModalWindow());
        return 1;
    };
    quickClick(30, 30);
    quickClick(30, 30);
    app_->addChore(&watcher, 1);
    pump();
    EXPECT_FALSE(sawDialog);
    EXPECT_EQ(count(MsgDoubleClicked), 1);
    EXPECT_EQ(w->getColor(), 0xFF102030u);
}

TEST_F(ColorWells, Pictures) {
    well(FXRGBA(40, 120, 200, 255), 0, 10, 10);
    well(FXRGBA(200, 40, 40, 128), 0, 60, 10);
    well(FXRGBA(0, 0, 0, 0), 0, 110, 10);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("color_wells_plain", grab(10, 10, 140, 30)));
}

class SkinnedColorWells : public WidgetKit::SkinnedStage {};

TEST_F(SkinnedColorWells, Pictures) {
    auto* a = keep(new FXColorWell(root_, FXRGBA(40, 120, 200, 255)));
    place(a, 10, 10, 40, 30);
    auto* b = keep(new FXColorWell(root_, FXRGBA(200, 40, 40, 128)));
    place(b, 60, 10, 40, 30);
    EXPECT_TRUE(WidgetKit::MatchesReference("color_wells_skinned", grab(10, 10, 90, 30)));
}

}  // namespace
