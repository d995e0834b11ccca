// Popups on the stand-in root: where they open (cut to the screen, moved
// left and up), how a column shares its height, the active item moving with
// wrap, the closing keys, and a click outside reaching the window under the
// pointer while a press on the border only closes.
#include <gtest/gtest.h>

#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_popup.h"

namespace {

using WidgetKit::Box;

// An item of the popup protocol: answers whether it may become active.
class Item : public Box {
public:
    Item(FXWindow* parent, bool accepts, uint32_t hints = 0, int32_t h = 10)
        : Box(parent, 40, h, hints), accepts_(accepts) {}
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgActivate) {
            if (reinterpret_cast<uintptr_t>(data) == 1) return accepts_ ? 1 : 0;
            flags_ |= WINFLAG_ACTIVE;
            return 1;
        }
        if (FXSELTYPE(sel) == MsgDeactivate) {
            flags_ &= ~WINFLAG_ACTIVE;
            return 1;
        }
        return Box::onDefault(sender, sel, data);
    }
    bool active() const { return (getFlags() & WINFLAG_ACTIVE) != 0; }

private:
    bool accepts_;
};

class Popups : public WidgetKit::Stage {
protected:
    FXPopup* makePopup(uint32_t options = 0) {
        owner_ = keep(new FXShell(app_.get(), 0, 0, 0, kW, kH));
        owner_->create();
        return new FXPopup(owner_, options);  // goes with its owner
    }
    FXShell* owner_ = nullptr;
};

TEST_F(Popups, OpensOnTheScreen) {
    struct Case {
        uint32_t options;
        int32_t x, y, w, h;
        int32_t wx, wy, ww, wh;
    } cases[] = {
        {0, 10, 10, 50, 40, 10, 10, 50, 40},              // as asked
        {0, 300, 220, 50, 40, 270, 200, 50, 40},          // moved left and up
        {0, -10, -10, 50, 40, 0, 0, 50, 40},              // moved right and down
        {0, 20, 30, 1, 0, 20, 30, 40, 20},                // default size
        {0, 5, 5, 900, 700, 0, 0, 320, 240},              // cut to the screen
        {POPUP_FIT_CONTENT, 5, 5, 90, 90, 5, 5, 40, 20},  // fit replaces the size
        {BORDER_LINE, 20, 30, 0, 0, 20, 30, 42, 22},      // border counted
    };
    for (const Case& c : cases) {
        FXPopup* p = makePopup(c.options);
        new Item(p, true);
        new Item(p, true);
        p->create();
        p->popup(nullptr, c.x, c.y, c.w, c.h);
        pump();
        EXPECT_TRUE(p->shown());
        EXPECT_EQ(p->getX(), c.wx) << c.x;
        EXPECT_EQ(p->getY(), c.wy) << c.y;
        EXPECT_EQ(p->getWidth(), c.ww) << c.w;
        EXPECT_EQ(p->getHeight(), c.wh) << c.h;
        EXPECT_TRUE(p->grabbed());
        p->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
        EXPECT_FALSE(p->shown());
        EXPECT_FALSE(p->grabbed());
        drop(owner_);
    }
}

TEST_F(Popups, FillingItemsShareTheHeight) {
    FXPopup* p = makePopup();
    const uint32_t fill = HINT_FILL_X | HINT_FILL_Y;
    Item* items[] = {new Item(p, true, fill), new Item(p, true, fill), new Item(p, true, fill)};
    p->create();
    p->popup(nullptr, 0, 0, 40, 31);
    pump();
    const int32_t want[][2] = {{0, 10}, {10, 10}, {20, 11}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->getY(), want[i][0]) << i;
        EXPECT_EQ(items[i]->getHeight(), want[i][1]) << i;
        EXPECT_EQ(items[i]->getWidth(), 40);
    }
    // A row lays the same out along x.
    p->setOrientation(POPUP_ROW);
    p->popup(nullptr, 0, 0, 121, 10);
    pump();
    EXPECT_EQ(items[2]->getX(), 80);
    EXPECT_EQ(items[2]->getWidth(), 41);
}

TEST_F(Popups, DownWrapsToTheFirstItemThatAcceptsActivation) {
    FXPopup* p = makePopup();
    Item* first = new Item(p, false);
    Item* second = new Item(p, true);
    Item* third = new Item(p, true);
    p->create();
    p->popup(nullptr, 10, 10);
    pump();
    key(FXKeys::Down);
    EXPECT_TRUE(second->active());
    key(FXKeys::Down);
    EXPECT_TRUE(third->active());
    EXPECT_FALSE(second->active());
    key(FXKeys::Down);  // wraps past the refusing first item
    EXPECT_TRUE(second->active());
    EXPECT_FALSE(third->active());
    key(FXKeys::Up);
    EXPECT_TRUE(third->active());
    EXPECT_FALSE(first->active());
    EXPECT_TRUE(p->shown());  // the arrows do not close

    FXPopup* none = new FXPopup(owner_);
    new Item(none, false);
    none->create();
    EXPECT_EQ(none->handleMessage(nullptr, FXSEL(MsgFocusNext, 0), nullptr), 0);
}

TEST_F(Popups, ClosingKeys) {
    struct Case {
        int32_t key;
        bool closedOnPress;
        bool closedOnRelease;
    } cases[] = {
        {0xff1b, false, true},  // Escape: on release
        {0xff69, true, true},   // Cancel: on press
        {0xffe9, true, true},   // left Alt
        {0xffea, true, true},   // right Alt
        {'q', false, false},    // no table: nothing
    };
    for (const Case& c : cases) {
        FXPopup* p = makePopup();
        new Item(p, true);
        p->create();
        p->popup(nullptr, 10, 10);
        pump();
        keyPress(c.key);
        EXPECT_EQ(!p->shown(), c.closedOnPress) << std::hex << c.key;
        keyRelease(c.key);
        EXPECT_EQ(!p->shown(), c.closedOnRelease) << std::hex << c.key;
        drop(owner_);
    }
}

TEST_F(Popups, ClickOutsideClosesAndReachesTheWindowUnderThePointer) {
    AppKit::Recorder heard;
    auto* top = keep(new Box(root_, 100, 100));
    top->setTarget(&heard);
    place(top, 200, 100, 100, 100);
    FXPopup* p = new FXPopup(top, BORDER_LINE);
    new Item(p, true, HINT_FILL_Y);
    p->create();
    p->popup(nullptr, 10, 10, 60, 40);
    pump();
    ASSERT_TRUE(p->grabbed());
    press(250, 150);
    EXPECT_FALSE(p->shown());
    // The update walk's questions and the creation notice aside.
    std::vector<uint32_t> crossings;
    for (const AppKit::Received& m : heard.received)
        if (m.type != MsgUpdate && m.type != MsgCreated) crossings.push_back(m.type);
    ASSERT_GE(crossings.size(), 2u);
    EXPECT_EQ(crossings[0], uint32_t(MsgEnter));
    EXPECT_EQ(crossings[1], uint32_t(MsgLeftButtonPress));
    release(250, 150);
    top->ungrab();

    // A press on the border closes and goes nowhere else, though the window
    // is under it.
    heard.received.clear();
    p->popup(nullptr, 220, 120, 60, 40);
    pump();
    ASSERT_TRUE(p->grabbed());
    p->ungrab();  // the pointer is over the popup: the item and border get it
    press(220, 130);
    EXPECT_FALSE(p->shown());
    for (const AppKit::Received& m : heard.received)
        EXPECT_NE(m.type, uint32_t(MsgLeftButtonPress));
    release(220, 130);
    top->setTarget(nullptr);
}

TEST_F(Popups, UnpostWithAGrabOwnerWaitsForTheOwner) {
    AppKit::Recorder ownerHeard;
    FXPopup* p = makePopup();
    auto* opener = new Box(owner_, 10, 10);
    opener->create();
    opener->setTarget(&ownerHeard);
    new Item(p, true);
    p->create();
    p->popup(opener, 10, 10);
    pump();
    EXPECT_FALSE(p->grabbed());  // the owner decides
    EXPECT_EQ(p->getGrabOwner(), opener);
    p->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Unpost), reinterpret_cast<void*>(1));
    EXPECT_TRUE(p->shown());
    p->popdown();
    EXPECT_FALSE(p->shown());
    EXPECT_EQ(p->getGrabOwner(), p);
    opener->setTarget(nullptr);
}

}  // namespace
