// The accelerator table: keys of code and modifier state, entries replaced
// and removed, press and release messages, and windows whose entries go
// with them.
#include <gtest/gtest.h>

#include "kit/app_kit.h"
#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_utils.h"

namespace {

FXEventRecord Key(int32_t code, uint32_t state) {
    FXEventRecord e;
    e.code = code;
    e.state = state;
    return e;
}

TEST(AccelTable, EntriesAndMessages) {
    AppKit::Recorder first, second;
    FXAccelTable table;
    const uint32_t ctrlS = FXAccelTable::keyOf('s', 0x4);
    EXPECT_EQ(ctrlS, 0x40000u | 's');
    EXPECT_NE(FXAccelTable::keyOf('s', 0x5), ctrlS) << "Ctrl+Shift+S is another key";
    EXPECT_EQ(FXAccelTable::keyOf('s', 0x4 | 0x2 | 0x80), ctrlS)
        << "locks and buttons do not count";
    table.addAccel(ctrlS, &first, FXSEL(MsgCommand, 1), 0);
    table.addAccel(ctrlS, &second, FXSEL(MsgCommand, 2), FXSEL(MsgCommand, 3));
    EXPECT_EQ(table.targetOfAccel(ctrlS), &second) << "the second entry replaces the first";
    FXEventRecord e = Key('s', 0x4 | 0x2);
    EXPECT_EQ(table.handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &e), 1);
    EXPECT_EQ(table.handleMessage(nullptr, FXSEL(MsgKeyRelease, 0), &e), 1);
    ASSERT_EQ(second.received.size(), 2u);
    EXPECT_EQ(second.received[0].id, 2u);
    EXPECT_EQ(second.received[1].id, 3u);
    EXPECT_TRUE(first.received.empty());
    // Only a release message: the press is not consumed, the release fires.
    const uint32_t f5 = FXAccelTable::keyOf(0xffc2, 0);
    table.addAccel(f5, &first, 0, FXSEL(MsgCommand, 9));
    FXEventRecord k = Key(0xffc2, 0);
    EXPECT_EQ(table.handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &k), 0);
    EXPECT_EQ(table.handleMessage(nullptr, FXSEL(MsgKeyRelease, 0), &k), 1);
    EXPECT_EQ(first.received.size(), 1u);
    // Removing key 0 does nothing; removing a key drops its entry.
    table.removeAccel(0);
    EXPECT_TRUE(table.hasAccel(f5));
    table.removeAccel(f5);
    EXPECT_FALSE(table.hasAccel(f5));
    EXPECT_EQ(table.targetOfAccel(f5), nullptr);
    FXEventRecord other = Key('q', 0);
    EXPECT_EQ(table.handleMessage(nullptr, FXSEL(MsgKeyPress, 0), &other), 0);
}

TEST(AccelTable, DestroyingTheTableLeavesTheTargets) {
    AppKit::Recorder target;
    {
        FXAccelTable table;
        table.addAccel(1, &target, FXSEL(MsgCommand, 1), 0);
    }
    FXEventRecord e;
    EXPECT_EQ(target.handleMessage(nullptr, FXSEL(MsgCommand, 4), &e), 0);
    EXPECT_EQ(target.received.size(), 1u) << "the target is alive and answers";
}

class AccelWindows : public WidgetKit::Stage {};

TEST_F(AccelWindows, HotKeysGoToTheNearestTableAndLeaveWithTheWindow) {
    FXAccelTable outer, inner;
    auto* top = keep(new FXVerticalFrame(root_));
    top->setAccelTable(&outer);
    auto* box = new FXVerticalFrame(top);
    box->setAccelTable(&inner);
    auto* w = new WidgetKit::Box(box, 10, 10);
    const uint32_t altX = FXAccelTable::keyOf('x', 0x8);
    w->addHotKey(altX);
    EXPECT_EQ(inner.targetOfAccel(altX), w);
    EXPECT_FALSE(outer.hasAccel(altX));
    // A deleted window's entries go with it, so the key never reaches it.
    delete w;
    EXPECT_FALSE(inner.hasAccel(altX));
    box->setAccelTable(nullptr);
    top->setAccelTable(nullptr);
}

// Keys typed on the keyboard that the focused child leaves reach the
// frame's table: the modifiers Shift, Control and Alt must match, the lock
// bits never count, and an entry with only a release message leaves the
// press to the window.
TEST_F(AccelWindows, TypedKeysMatchByShiftControlAndAltOnly) {
    FXAccelTable table;
    AppKit::Recorder target;
    auto* top = keep(new FXVerticalFrame(root_));
    auto* focused = new WidgetKit::Box(top, 10, 10, 0, true);
    place(top, 0, 0, 100, 60);
    focused->setFocus();
    top->setAccelTable(&table);
    table.addAccel(fxparseaccelerator(FXString(u"Ctrl+S")), &target, FXSEL(MsgCommand, 5), 0);
    table.addAccel(fxparseaccelerator(FXString(u"Ctrl+Shift+S")), &target, FXSEL(MsgCommand, 6), 0);
    table.addAccel(fxparseaccelerator(FXString(u"F5")), &target, 0, FXSEL(MsgCommand, 7));
    const struct {
        const char* name;
        int32_t code;
        uint32_t state;
        int32_t pressId, releaseId;  // -1: nothing
    } cases[] = {
        {"Ctrl+S", 's', 0x4, 5, -1},
        {"Ctrl+S with Caps Lock", 's', 0x4 | 0x2, 5, -1},
        {"Ctrl+S with Num Lock", 's', 0x4 | 0x10, 5, -1},
        // The keyboard's symbol for the S key is the small letter, Shift
        // or not.
        {"Ctrl+Shift+S", 's', 0x4 | 0x1, 6, -1},
        {"Ctrl+Shift+S with Caps Lock", 's', 0x4 | 0x1 | 0x2, 6, -1},
        {"Ctrl+Alt+S", 's', 0x4 | 0x8, -1, -1},
        {"S alone", 's', 0, -1, -1},
        {"F5 fires on release", 0xffc2, 0, -1, 7},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        target.received.clear();
        keyPress(k.code, k.state);
        pump();
        EXPECT_EQ(target.received.empty() ? -1 : int32_t(target.received.back().id), k.pressId);
        target.received.clear();
        keyRelease(k.code, k.state);
        pump();
        EXPECT_EQ(target.received.empty() ? -1 : int32_t(target.received.back().id), k.releaseId);
    }
    top->setAccelTable(nullptr);
}

// A child that records the uncheck messages of its group box.
class RadioLike : public WidgetKit::Box {
public:
    using Box::Box;
    int32_t onDefault(FXObject*, FXSelector sel, void*) override {
        if (FXSELTYPE(sel) == MsgUncheckRadio) ++unchecked;
        return 0;
    }
    int32_t unchecked = 0;
};

TEST_F(AccelWindows, GroupBoxUnchecksTheOtherRadioChildren) {
    auto* g = keep(new FXGroupBox(root_, FXString(u"Choice")));
    auto* a = new RadioLike(g, 10, 10);
    auto* b = new RadioLike(g, 10, 10);
    auto* c = new RadioLike(g, 10, 10);
    EXPECT_EQ(g->handleMessage(b, FXSEL(MsgRadioChecked, 0), nullptr), 1);
    EXPECT_EQ(a->unchecked, 1);
    EXPECT_EQ(b->unchecked, 0) << "the checked button itself is left alone";
    EXPECT_EQ(c->unchecked, 1);
}

}  // namespace
