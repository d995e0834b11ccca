// Arrow buttons on the driven clock: a quick click sends one command at the
// release; a held auto-repeat button sends one at the scroll delay and one
// every scroll-speed interval after, none at the release; released outside
// it sends none. Pictures of the looks in the four directions.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_packer.h"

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

}  // namespace
