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

// The popup draws every border style itself in its own four colours (the
// line and the thick borders in the edge colour, not the look's): the
// pixels at the corners and one in, by the table of styles.
TEST_F(Popups, BordersInThePopupsOwnColours) {
    constexpr FXColor kBase = 0xff1040a0, kLight = 0xff30d0f0, kDark = 0xff602010,
                      kEdge = 0xff0a0a50, kBack = 0xffc0e0c0;
    enum Which { B, L, D, E, K };  // base, light, dark, edge, back
    const struct {
        const char* name;
        uint32_t style;
        int32_t border;
        Which at00, at11, atEnd, atEndIn;  // (0,0), (1,1), (w-1,h-1), (w-2,h-2)
    } cases[] = {
        {"sunken", BORDER_SUNKEN, 1, D, K, L, K},
        {"raised", BORDER_RAISED, 1, L, K, D, K},
        {"line", BORDER_LINE, 1, E, K, E, K},
        {"groove", BORDER_GROOVE, 2, D, L, L, D},
        {"thick sunken", BORDER_THICK_SUNKEN, 2, D, E, L, B},
        {"thick raised", BORDER_THICK_RAISED, 2, B, L, E, D},
        {"ridge", BORDER_RIDGE, 2, L, D, D, L},
    };
    auto colour = [&](Which w) {
        const FXColor c[] = {kBase, kLight, kDark, kEdge, kBack};
        return c[w] & 0xffffffu;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FXPopup* p = makePopup(k.style);
        EXPECT_EQ(p->getBorderWidth(), k.border);
        p->setBaseColour(kBase);
        p->setLightColour(kLight);
        p->setDarkColour(kDark);
        p->setEdgeColour(kEdge);
        p->setBackColor(FXColorRef::makeColor(kBack));
        p->create();
        p->popup(nullptr, 30, 40, 50, 30);
        pump();
        const WidgetKit::Picture pic = grab(30, 40, 50, 30);
        auto at = [&](int32_t x, int32_t y) { return pic.pixels[size_t(y * pic.width + x)]; };
        EXPECT_EQ(at(0, 0), colour(k.at00));
        EXPECT_EQ(at(1, 1), colour(k.at11));
        EXPECT_EQ(at(49, 29), colour(k.atEnd));
        EXPECT_EQ(at(48, 28), colour(k.atEndIn));
        EXPECT_EQ(at(25, 15), colour(K));
        p->handleMessage(nullptr, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
        drop(owner_);
    }
}

// Default sizes: a column takes the widest child and the sum of heights, a
// row the sum of widths and the tallest; same-size options count every
// child as the largest; a child without width demand counts 0; changing
// the border style to a thicker one asks for the new size.
TEST_F(Popups, DefaultSizesOfColumnsAndRows) {
    const struct {
        const char* name;
        uint32_t options;
        int32_t w, h;
    } cases[] = {
        {"column", 0, 60, 35},
        {"row", POPUP_ROW, 100, 20},
        {"row, same width", POPUP_ROW | PACKER_SAME_WIDTH, 180, 20},
        {"column, same height", PACKER_SAME_HEIGHT, 60, 60},
        {"column, line border", BORDER_LINE, 62, 37},
        {"row, thick border", POPUP_ROW | BORDER_GROOVE, 104, 24},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FXPopup* p = makePopup(k.options);
        new Box(p, 40, 10);
        new Box(p, 60, 20);
        new Box(p, 30, 5, HINT_NO_WIDTH_DEMAND);
        EXPECT_EQ(p->getDefaultWidth(), k.w);
        EXPECT_EQ(p->getDefaultHeight(k.w), k.h);
        drop(owner_);
    }
    FXPopup* p = makePopup(BORDER_LINE);
    new Box(p, 40, 10);
    p->setBorderStyle(BORDER_RIDGE);
    EXPECT_EQ(p->getBorderWidth(), 2);
    EXPECT_EQ(p->getBorderStyle(), BORDER_RIDGE);
    EXPECT_EQ(p->getDefaultWidth(), 44);
    drop(owner_);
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
