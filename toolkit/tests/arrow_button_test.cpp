// Arrow buttons on the driven clock: a quick click sends one command at the
// release; a held auto-repeat button sends one at the scroll delay and one
// every scroll-speed interval after, none at the release; released outside
// it sends none. Pictures of the looks in the four directions, plain and
// skinned; the skin pictures shared by all arrow buttons and freed with the
// last one; save and load.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_theme.h"

namespace {

constexpr uint32_t kId = 41;
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class Arrows : public WidgetKit::Stage {
protected:
    FXArrowButton* make(uint32_t options, int32_t x = 10, int32_t y = 10, int32_t w = 20,
                        int32_t h = 20) {
        if (!top_) top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* a = new FXArrowButton(top_, &target_, kId, options | kFixed, x, y, w, h);
        place(top_, 0, 0, 200, 60);
        return a;
    }
    int32_t commands() const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == MsgCommand && m.id == kId;
        return n;
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

TEST_F(Arrows, ClickHoldAndReleaseOutside) {
    AppKit::DrivenClock clock;
    FXArrowButton* a = make(0x3000 | ARROWBTN_UP | ARROWBTN_REPEAT);
    // A quick click: one command, at the release.
    motion(20, 20);
    press(20, 20);
    clock.advance(100);
    pump();
    EXPECT_EQ(commands(), 0);
    release(20, 20);
    EXPECT_EQ(commands(), 1);
    // Held for the delay plus three intervals: four commands, none more at
    // the release.
    target_.received.clear();
    press(20, 20);
    clock.advance(600);
    pump();
    for (int i = 0; i < 3; ++i) {
        clock.advance(80);
        pump();
    }
    EXPECT_EQ(commands(), 4);
    release(20, 20);
    EXPECT_EQ(commands(), 4);
    EXPECT_FALSE(a->repeatRunning());
    // Released outside: nothing.
    target_.received.clear();
    press(20, 20);
    motion(150, 50);
    EXPECT_FALSE(a->getPressedLook());
    release(150, 50);
    EXPECT_EQ(commands(), 0);
    EXPECT_FALSE(a->getFlags() & WINFLAG_PRESSED);
}

// Leaving while held drops the pressed look, coming back restores it, and
// a release there is a click.
TEST_F(Arrows, ComingBackWhileHeldMakesTheReleaseAClick) {
    FXArrowButton* a = make(0x3000 | ARROWBTN_LEFT);
    motion(20, 20);
    press(20, 20);
    EXPECT_TRUE(a->getPressedLook());
    motion(150, 50);
    EXPECT_FALSE(a->getPressedLook());
    motion(22, 21);
    EXPECT_TRUE(a->getPressedLook());
    release(22, 21);
    EXPECT_EQ(commands(), 1);
    EXPECT_FALSE(a->getPressedLook());
}

// The underlined-letter key of a button's label reaches it through the
// accelerator table: the press holds it, the release clicks it.
TEST_F(Arrows, HotKeyPressesAndReleaseClicks) {
    FXAccelTable table;
    FXArrowButton* a = make(0x3000 | ARROWBTN_RIGHT);
    FXArrowButton* other = make(0x3000 | ARROWBTN_LEFT, 40);
    other->setFocus();
    top_->setAccelTable(&table);
    const uint32_t altR = FXAccelTable::keyOf('r', 0x8);
    a->addHotKey(altR);
    ASSERT_EQ(table.targetOfAccel(altR), a);
    keyPress('r', 0x8);
    pump();
    EXPECT_TRUE(a->getPressedLook());
    EXPECT_TRUE(a->getFlags() & WINFLAG_PRESSED);
    EXPECT_TRUE(a->hasFocus());
    EXPECT_EQ(commands(), 0);
    keyRelease('r', 0x8);
    pump();
    EXPECT_EQ(commands(), 1);
    EXPECT_FALSE(a->getFlags() & WINFLAG_PRESSED);
    a->remHotKey(altR);
    top_->setAccelTable(nullptr);
}

// A button whose update nobody answers disables or hides itself; one whose
// target answers stays as it is.
TEST_F(Arrows, UnansweredUpdatesDisableOrHide) {
    const struct {
        const char* name;
        uint32_t option;
        int32_t answer;
        bool enabled, shown;
    } cases[] = {
        {"auto-disable, unanswered", ARROWBTN_AUTO_DISABLE, 0, false, true},
        {"auto-hide, unanswered", ARROWBTN_AUTO_HIDE, 0, true, false},
        {"auto-disable, answered", ARROWBTN_AUTO_DISABLE, 1, true, true},
        {"neither, unanswered", 0, 0, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        target_.answer = k.answer;
        FXArrowButton* a = make(0x3000 | ARROWBTN_UP | k.option);
        app_->refresh();
        pump();
        EXPECT_EQ((a->getFlags() & WINFLAG_ENABLED) != 0, k.enabled);
        EXPECT_EQ(a->shown(), k.shown);
        delete a;
    }
    target_.answer = 0;
}

TEST_F(Arrows, SpaceBarPressesLikeTheMouse) {
    FXArrowButton* a = make(0x3000 | ARROWBTN_DOWN);
    a->setFocus();
    key(0x20);
    EXPECT_EQ(commands(), 1);
    key('x');
    EXPECT_EQ(commands(), 1);
}

TEST_F(Arrows, Pictures) {
    const struct {
        const char* name;
        uint32_t options;
    } looks[] = {
        {"up", ARROWBTN_UP},
        {"down", ARROWBTN_DOWN},
        {"left", ARROWBTN_LEFT},
        {"right", ARROWBTN_RIGHT},
        {"none", 0},
    };
    int32_t x = 10;
    std::vector<std::pair<std::string, FXArrowButton*>> made;
    for (const auto& l : looks) {
        made.push_back({l.name, make(0x3000 | l.options, x, 10, 17, 17)});
        x += 20;
    }
    FXArrowButton* pressed = make(0x3000 | ARROWBTN_UP, 10, 35, 17, 17);
    pressed->setPressedLook(true);
    FXArrowButton* flat = make(0x3000 | ARROWBTN_FLAT | ARROWBTN_LEFT, 30, 35, 17, 17);
    FXArrowButton* off = make(0x3000 | ARROWBTN_RIGHT, 50, 35, 17, 17);
    off->disable();
    pump();
    for (auto& [name, b] : made) EXPECT_TRUE(MatchesReference("arrow_raised_" + name, grab(b)));
    EXPECT_TRUE(MatchesReference("arrow_pressed_up", grab(pressed)));
    EXPECT_TRUE(MatchesReference("arrow_flat_left", grab(flat)));
    EXPECT_TRUE(MatchesReference("arrow_disabled_right", grab(off)));
}

// The skinned paint choice for one test, put back however it ends.
struct SkinnedChoice {
    SkinnedChoice() { FXTheme::setPaintChoice(FXPaintChoice::Skinned); }
    ~SkinnedChoice() { FXTheme::setPaintChoice(FXPaintChoice::Plain); }
};

TEST_F(Arrows, SkinnedPictures) {
    SkinnedChoice skinned;
    const struct {
        const char* name;
        uint32_t options;
    } looks[] = {
        {"up", ARROWBTN_UP},
        {"down", ARROWBTN_DOWN},
        {"left", ARROWBTN_LEFT},
        {"right", ARROWBTN_RIGHT},
        {"none", 0},
        {"flat_up", ARROWBTN_FLAT | ARROWBTN_UP},
        {"flat_down", ARROWBTN_FLAT | ARROWBTN_DOWN},
        {"flat_left", ARROWBTN_FLAT | ARROWBTN_LEFT},
        {"flat_right", ARROWBTN_FLAT | ARROWBTN_RIGHT},
    };
    int32_t x = 10;
    std::vector<std::pair<std::string, FXArrowButton*>> made;
    for (const auto& l : looks) {
        made.push_back({l.name, make(0x3000 | l.options, x, 10, 15, 17)});
        x += 20;
    }
    EXPECT_EQ(made[0].second->getDefaultWidth(), 13);
    FXArrowButton* pressed = make(0x3000 | ARROWBTN_DOWN, 10, 35, 15, 17);
    pressed->setPressedLook(true);
    FXArrowButton* hot = make(0x3000 | ARROWBTN_FLAT | ARROWBTN_RIGHT, 30, 35, 15, 17);
    FXArrowButton* off = make(0x3000 | ARROWBTN_LEFT, 50, 35, 15, 17);
    off->disable();
    // Without a border the plain look is drawn whatever the choice.
    FXArrowButton* borderless = make(ARROWBTN_UP, 70, 35, 15, 17);
    pump();
    motion(37, 43);
    pump();
    ASSERT_TRUE(hot->underCursor());
    for (auto& [name, b] : made)
        EXPECT_TRUE(MatchesReference("arrow_skinned_" + name, grab(b))) << name;
    EXPECT_TRUE(MatchesReference("arrow_skinned_pressed_down", grab(pressed)));
    EXPECT_TRUE(MatchesReference("arrow_skinned_hot_flat_right", grab(hot)));
    EXPECT_TRUE(MatchesReference("arrow_skinned_disabled_left", grab(off)));
    EXPECT_TRUE(MatchesReference("arrow_skinned_borderless", grab(borderless)));
    // Every style was painted: all eleven pictures are made, each of its size.
    const int32_t sizes[FXArrowButton::kSkinPictureCount][2] = {
        {15, 64}, {7, 24}, {15, 64},  {7, 24},   {15, 64}, {6, 28},
        {15, 64}, {6, 28}, {14, 104}, {14, 104}, {10, 160}};
    for (int32_t e = 0; e < FXArrowButton::kSkinPictureCount; ++e) {
        const FXImage* p = FXArrowButton::skinPicture(e);
        ASSERT_NE(p, nullptr) << e;
        EXPECT_EQ(p->getWidth(), sizes[e][0]) << e;
        EXPECT_EQ(p->getHeight(), sizes[e][1]) << e;
    }
}

TEST_F(Arrows, SkinPicturesLiveWhileAnyArrowButtonDoes) {
    SkinnedChoice skinned;
    make(0x3000 | ARROWBTN_UP, 10, 10, 15, 17);
    make(0x3000 | ARROWBTN_FLAT | ARROWBTN_RIGHT, 30, 10, 15, 17);
    pump();
    EXPECT_EQ(FXArrowButton::livingCount(), 2);
    // Made on first use: the up arrow's pair and the flat right pair.
    for (int32_t e : {2, 3, 9, 10}) EXPECT_NE(FXArrowButton::skinPicture(e), nullptr) << e;
    for (int32_t e : {0, 1, 4, 5, 6, 7, 8}) EXPECT_EQ(FXArrowButton::skinPicture(e), nullptr) << e;
    const FXImage* glyphs = FXArrowButton::skinPicture(10);
    ASSERT_NE(glyphs, nullptr);
    EXPECT_EQ(glyphs->getWidth(), 10);
    EXPECT_EQ(glyphs->getHeight(), 160);
    drop(top_);
    top_ = nullptr;
    EXPECT_EQ(FXArrowButton::livingCount(), 0);
    for (int32_t e = 0; e < FXArrowButton::kSkinPictureCount; ++e)
        EXPECT_EQ(FXArrowButton::skinPicture(e), nullptr) << e;
    // The next skinned paint makes them again.
    make(0x3000 | ARROWBTN_UP, 10, 10, 15, 17);
    pump();
    EXPECT_NE(FXArrowButton::skinPicture(2), nullptr);
    EXPECT_NE(FXArrowButton::skinPicture(3), nullptr);
}

TEST_F(Arrows, SaveAndLoadKeepColourAndSize) {
    FXArrowButton* a = make(0x3000 | ARROWBTN_LEFT);
    a->setArrowColor(0xff123456);
    a->setArrowSize(11);
    FXArrowButton* copy = make(0x3000 | ARROWBTN_UP, 40, 10);
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), a)));
    EXPECT_EQ(copy->getArrowColor(), 0xff123456u);
    EXPECT_EQ(copy->getArrowSize(), 11);
}

}  // namespace
