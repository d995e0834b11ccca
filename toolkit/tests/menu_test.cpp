// Menu panes and their items on the stand-in root: accelerators firing
// with the menu closed, hot-key letters, releases over items that never
// became active, disabled commands, self-hiding separators, the shared
// marks' lifetime, deletion order against freed memory, and the picture
// of a pane in its states.
#include <gtest/gtest.h>

#include <functional>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"

namespace {

using WidgetKit::Box;

class Menus : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        owner_ = keep(new FXShell(app_.get(), 0, 0, 0, kW, kH));
        owner_->setAccelTable(&table_);
        focus_ = new Box(owner_, 20, 10, 0, true);
        pane_ = new FXMenuPane(owner_);
    }
    void TearDown() override {
        drop(owner_);
        Stage::TearDown();
    }
    int32_t commands(uint32_t id) const {
        int32_t n = 0;
        for (const AppKit::Received& m : heard_.received) n += m.type == MsgCommand && m.id == id;
        return n;
    }
    // Owned shells are created by their owner's program, not with it.
    void make() {
        owner_->create();
        owner_->show();
        pane_->create();
        focus_->setFocus();
        pump();
    }
    void open() {
        make();
        pane_->popup(nullptr, 20, 20);
        pump();
    }

    FXAccelTable table_;
    AppKit::Recorder heard_;
    FXShell* owner_ = nullptr;
    Box* focus_ = nullptr;
    FXMenuPane* pane_ = nullptr;
};

TEST_F(Menus, AcceleratorFiresWithTheMenuClosed) {
    auto* open = new FXMenuCommand(pane_, FXString(u"&Open\tCtrl+O"), nullptr, &heard_, 5);
    make();
    EXPECT_TRUE(FXString::compare(open->getAccelText(), u"Ctrl+O") == 0);
    ASSERT_NE(open->getAccelKey(), 0u);
    EXPECT_TRUE(table_.hasAccel(open->getAccelKey()));
    EXPECT_EQ(focus_, app_->getFocusWindow());
    key('o', 0x4);
    EXPECT_EQ(commands(5), 1);
    EXPECT_FALSE(pane_->shown());
    // The accelerator text follows the text by 8 pixels.
    open->layout();
    EXPECT_EQ(open->accelRect().x, open->textRect().x + open->textRect().w + 8);
    EXPECT_GT(open->getDefaultWidth(), open->accelRect().w + 8);
}

TEST_F(Menus, LetterChoosesTheItemWithThatHotKey) {
    new FXMenuCommand(pane_, FXString(u"&Save"), nullptr, &heard_, 6);
    new FXMenuCommand(pane_, FXString(u"&Quit"), nullptr, &heard_, 7);
    open();
    ASSERT_TRUE(pane_->shown());
    // A key that types no character (Home) is not taken for a letter: it
    // goes to the table as it is and chooses nothing.
    key(0xff50);
    EXPECT_TRUE(pane_->shown());
    EXPECT_EQ(commands(6) + commands(7), 0);
    typeChar(u'q');
    EXPECT_EQ(commands(7), 1);
    EXPECT_EQ(commands(6), 0);
    EXPECT_FALSE(pane_->shown());
}

TEST_F(Menus, ReleaseOverAnItemThatNeverBecameActiveClosesWithoutACommand) {
    auto* item = new FXMenuCommand(pane_, FXString(u"Item"), nullptr, &heard_, 8);
    open();
    FXEventRecord e;
    EXPECT_EQ(item->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &e), 1);
    EXPECT_FALSE(pane_->shown());
    EXPECT_EQ(commands(8), 0);
    // Once active, the release chooses it.
    pane_->popup(nullptr, 20, 20);
    pump();
    item->handleMessage(nullptr, FXSEL(MsgActivate, 0), nullptr);
    item->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &e);
    EXPECT_EQ(commands(8), 1);
    EXPECT_FALSE(pane_->shown());
}

TEST_F(Menus, DisabledCommandStopsNavigationButReturnDoesNothing) {
    auto* off = new FXMenuCommand(pane_, FXString(u"Off"), nullptr, &heard_, 9);
    off->disable();
    open();
    key(FXKeys::Down);
    EXPECT_TRUE(off->isActive());
    key(FXKeys::Return);
    EXPECT_TRUE(pane_->shown());
    EXPECT_EQ(commands(9), 0);
    FXEventRecord e;
    EXPECT_EQ(off->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &e), 0);
    EXPECT_TRUE(pane_->shown());
}

TEST_F(Menus, SeparatorsHideAtTheTopAndAfterAnotherSeparator) {
    FXMenuSeparator* top = new FXMenuSeparator(pane_);
    new FXMenuCommand(pane_, FXString(u"A"));
    FXMenuSeparator* kept = new FXMenuSeparator(pane_);
    FXMenuSeparator* second = new FXMenuSeparator(pane_);
    FXMenuSeparator* third = new FXMenuSeparator(pane_);
    new FXMenuCommand(pane_, FXString(u"B"));
    FXMenuSeparator* bottom = new FXMenuSeparator(pane_);
    open();
    EXPECT_FALSE(top->shown());
    EXPECT_TRUE(kept->shown());
    EXPECT_FALSE(second->shown());
    EXPECT_FALSE(third->shown());
    EXPECT_TRUE(bottom->shown());
    EXPECT_EQ(kept->getHeight(), 2);
}

TEST_F(Menus, SharedMarksLiveFromTheFirstCreateToTheLastDestroy) {
    const int32_t before = FXMenuCommand::createdCount();
    auto* a = new FXMenuCommand(pane_, FXString(u"A"));
    auto* b = new FXMenuCommand(pane_, FXString(u"B"));
    make();
    EXPECT_EQ(FXMenuCommand::createdCount(), before + 2);
    a->destroy();
    EXPECT_EQ(FXMenuCommand::createdCount(), before + 1);
    b->destroy();
    EXPECT_EQ(FXMenuCommand::createdCount(), before);
    a->create();
    EXPECT_EQ(FXMenuCommand::createdCount(), before + 1);
    a->check();
    EXPECT_TRUE(a->isChecked());
    int32_t value = -1;
    a->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &value);
    EXPECT_EQ(value, 1);
    a->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetValue), nullptr);
    EXPECT_FALSE(a->isChecked());
}

TEST_F(Menus, DeletingAPaneAndItsOwnerTouchesNoFreedMemory) {
    new FXMenuCommand(pane_, FXString(u"&Open\tCtrl+O"), nullptr, &heard_, 5);
    new FXMenuCommand(pane_, FXString(u"&Close"), nullptr, &heard_, 6);
    open();
    // The pane, with its hot-keyed commands, goes alone first ...
    delete pane_;
    pane_ = nullptr;
    EXPECT_FALSE(table_.hasAccel(FXAccelTable::keyOf('o', 0x4)));
    key('o', 0x4);
    EXPECT_EQ(commands(5), 0);
    // ... and a second pane goes with the owner whose table holds its
    // accelerator; the table outlives both.
    pane_ = new FXMenuPane(owner_);
    auto* again = new FXMenuCommand(pane_, FXString(u"Again\tCtrl+A"), nullptr, &heard_, 7);
    pane_->create();
    const uint32_t ctrlA = again->getAccelKey();
    ASSERT_TRUE(table_.hasAccel(ctrlA));
    drop(owner_);
    owner_ = keep(new FXShell(app_.get()));
    EXPECT_FALSE(table_.hasAccel(ctrlA));
    pump();
}

// A command's icon shows plain, shaded while the item is active and sunken
// while it is disabled; a check mark takes its place and it comes back when
// the mark goes. Counted by the icon's dark pixels in the item's picture.
TEST_F(Menus, IconShadedWhenActiveSunkenWhenDisabled) {
    constexpr FXColor kDark = 0xFF102030u, kFrame = 0xFFC0C0C0u;
    FXIcon icon(app_.get(), nullptr, kFrame, IMAGE_OWNED | IMAGE_KEEP, 16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            icon.setPixel(x, y, x >= 4 && x < 12 && y >= 4 && y < 12 ? kDark : kFrame);
    auto* item = new FXMenuCommand(pane_, FXString(u"Partition"), &icon, &heard_, 9);
    new FXMenuCommand(pane_, FXString(u"Other"), nullptr, &heard_, 10);
    open();
    auto darkPixels = [&] {
        pump();
        const WidgetKit::Picture pic = grab(item);
        int32_t n = 0;
        for (uint32_t p : pic.pixels) n += p == (kDark & 0xFFFFFFu);
        return n;
    };
    const struct {
        const char* name;
        std::function<void()> step;
        int32_t low, high;  // dark pixels expected
    } steps[] = {
        {"plain", [] {}, 64, 64},
        {"active: shaded", [&] { item->handleMessage(nullptr, FXSEL(MsgActivate, 0), nullptr); }, 1,
         63},
        {"inactive again", [&] { item->handleMessage(nullptr, FXSEL(MsgDeactivate, 0), nullptr); },
         64, 64},
        {"checked: the mark instead", [&] { item->check(); }, 0, 0},
        {"unchecked", [&] { item->uncheck(); }, 64, 64},
        {"disabled: sunken", [&] { item->disable(); }, 0, 0},
        {"enabled", [&] { item->enable(); }, 64, 64},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.name);
        k.step();
        const int32_t n = darkPixels();
        EXPECT_GE(n, k.low);
        EXPECT_LE(n, k.high);
    }
    drop(owner_);
    owner_ = keep(new FXShell(app_.get()));
    pump();
}

// The four colours of a caption and the two of a separator are set, read
// and drawn.
TEST_F(Menus, ItemColoursAreSetAndDrawn) {
    auto* caption = new FXMenuCaption(pane_, FXString(u"Disks"));
    auto* separator = new FXMenuSeparator(pane_);
    caption->setSelBackColour(0xFF204060u);
    caption->setSelTextColour(0xFF80A0C0u);
    caption->setHiliteColour(0xFF1122EEu);
    caption->setShadowColour(0xFF33AA55u);
    separator->setHiliteColour(0xFF0000EEu);
    separator->setShadowColour(0xFF00EE00u);
    EXPECT_EQ(caption->getSelBackColour(), 0xFF204060u);
    EXPECT_EQ(caption->getSelTextColour(), 0xFF80A0C0u);
    EXPECT_EQ(caption->getHiliteColour(), 0xFF1122EEu);
    EXPECT_EQ(caption->getShadowColour(), 0xFF33AA55u);
    new FXMenuCommand(pane_, FXString(u"After"), nullptr, &heard_, 11);
    open();
    const WidgetKit::Picture line = grab(separator);
    ASSERT_GE(line.height, 2);
    EXPECT_EQ(line.pixels[size_t(5)], 0x00EE00u) << "the shadow row";
    EXPECT_EQ(line.pixels[size_t(line.width + 5)], 0x0000EEu) << "the hilite row";
    // A disabled caption's text is drawn in its shadow colour.
    caption->disable();
    pump();
    const WidgetKit::Picture text = grab(caption);
    int32_t shadowed = 0;
    for (uint32_t p : text.pixels) shadowed += p == 0xAA55u + 0x330000u;
    EXPECT_GT(shadowed, 0);
}

TEST_F(Menus, PaneInItsStates) {
    pane_->setAccelTable(pane_->getAccelTable());
    new FXMenuCaption(pane_, FXString(u"Caption"));
    auto* active = new FXMenuCommand(pane_, FXString(u"&Active\tCtrl+A"), nullptr, &heard_, 1);
    auto* off = new FXMenuCommand(pane_, FXString(u"Disabled"), nullptr, &heard_, 2);
    new FXMenuSeparator(pane_);
    auto* checked = new FXMenuCommand(pane_, FXString(u"Checked"), nullptr, &heard_, 3);
    auto* radio = new FXMenuCommand(pane_, FXString(u"Radio"), nullptr, &heard_, 4);
    new FXMenuSeparator(pane_);
    new FXMenuSeparator(pane_);  // hides itself
    off->disable();
    checked->check();
    radio->setRadioOn();
    open();
    active->handleMessage(nullptr, FXSEL(MsgActivate, 0), nullptr);
    pump();
    EXPECT_TRUE(MatchesReference("menu_pane_states", grab(pane_)));
}

}  // namespace
