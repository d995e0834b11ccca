// The explorer look: the packer's rows, the bar's sizes and layout passes,
// the bar frozen while a group animates (command 25), and pictures of a bar
// with groups and link commands at 16 and 32 bits per pixel.
#include <gtest/gtest.h>

#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_group_box.h"
#include "q_stage.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_skin.h"
#include "toolkit/tests/kit/boxes.h"

namespace {

// All four hints together make a packer leave the child at the place and size it was given.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;
// Joins a child to the row of the child before it, but only if that one carries the hint too; see
// PackerRows.
constexpr uint32_t kSameRow = HINT_SIDE_HORIZONTAL;

// A group box and a plain child that count their paints.
class CountGroup : public FXQGroupBox {
public:
    using FXQGroupBox::FXQGroupBox;
    // Counts calls, not repaints: one repaint may arrive in several areas. The tests therefore ask
    // only for zero or more than zero.
    void paint(FXPaintDevice* device, const FXRectangle& area) override {
        ++paints;
        FXQGroupBox::paint(device, area);
    }
    int32_t paints = 0;
};

class CountBox : public WidgetKit::Box {
public:
    using Box::Box;
    void paint(FXPaintDevice* device, const FXRectangle& area) override {
        ++paints;
        Box::paint(device, area);
    }
    int32_t paints = 0;
};

// A buffered child that records the system messages it hears.
class SystemBox : public CountBox {
    // Declares the class data and the message map lookup that FXIMPLEMENT_ABSTRACT defines below;
    // without the pair, onDisplayChanged would never be called.
    FXDECLARE(SystemBox)
public:
    // A buffered window can be redrawn from its buffer without a call of paint(), so a paint count
    // above zero shows that the buffer was not used.
    SystemBox(FXWindow* parent) : CountBox(parent, 40, 10) { flags_ |= WINFLAG_BUFFERED; }
    // Taken before the window's own handling passes it on to the children.
    int32_t onDisplayChanged(FXObject*, FXSelector sel, void* data) {
        // Keeps the bare pointer, so the tests can check that the very same record arrived; it is
        // valid only while the test's own record lives. The base class is not called, so this
        // handler causes no repaint by itself.
        heard.push_back({FXSELTYPE(sel), data});
        return 1;
    }
    std::vector<std::pair<uint32_t, void*>> heard;
};
// Only the display change with id 0 is caught. Screen events are not in the map and go to the base
// class, which one test below relies on.
const FXMapEntry kSystemBoxMap[] = {
    FXMAPFUNC(MsgDisplayChanged, 0, SystemBox, onDisplayChanged),
};
// The abstract form fits a class without a default constructor. The last argument is the number of
// map entries and must grow with the table.
FXIMPLEMENT_ABSTRACT(SystemBox, CountBox, kSystemBoxMap, 1)

class Explorer : public QKit::Stage {
protected:
    // Two groups with link commands in a bar of the given height.
    void buildBar(int32_t height) {
        // The bar is positioned by hand because kFixed takes it out of the packer's layout. The
        // groups are stored in creation order, so groups_[0] is "Disk tasks" and groups_[1] lies
        // below it.
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        bar_ = new FXQExplorerBar(top_, kFixed);
        bar_->position(0, 0, 240, height);
        for (const char16_t* title : {u"Disk tasks", u"Other places"}) {
            auto* g = new FXQGroupBox(bar_, FXString(title), 0x400);
            groups_.push_back(g);
            new FXQExplorerBarCommand(g, FXString(u"Back up now"));
            new FXQExplorerBarCommand(g, FXString(u"Check the disk"));
        }
        place(top_, 0, 0, 240, height);
        pump();
    }
    void runAnimation(FXQGroupBox* g) {
        // At most 200 steps of 10, so 2000 on the clock. The limit keeps a group that never
        // finishes from hanging the test; the caller's checks then fail instead.
        for (int i = 0; i < 200 && g->isAnimating(); ++i) {
            clock_.advance(10);
            pump();
        }
    }

    // Moves only when a test advances it, so an animation stays where it is through any number of
    // pump() calls.
    AppKit::DrivenClock clock_;
    FXPacker* top_ = nullptr;
    FXQExplorerBar* bar_ = nullptr;
    std::vector<FXQGroupBox*> groups_;
};

TEST_F(Explorer, PackerRows) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, 200, 60);
    // A fills the row at y 0 and has no hint, so B starts a new row at y 10 in spite of its own
    // hint. C joins it at x 30, the width of B. That row is 12 high, so D, without a hint, starts
    // at 10 + 12 = 22.
    auto* a = new WidgetKit::Box(packer, 40, 10);
    auto* b = new WidgetKit::Box(packer, 30, 12, kSameRow);
    auto* c = new WidgetKit::Box(packer, 20, 12, kSameRow);
    auto* d = new WidgetKit::Box(packer, 50, 8);
    place(top_, 0, 0, 220, 80);
    pump();
    struct Case {
        FXWindow* w;
        int32_t x, y;
        bool starts;
    } cases[] = {{a, 0, 0, true}, {b, 0, 10, true}, {c, 30, 10, false}, {d, 0, 22, true}};
    for (const Case& k : cases) {
        EXPECT_EQ(k.w->getX(), k.x);
        EXPECT_EQ(k.w->getY(), k.y);
        EXPECT_EQ(packer->startsRow(k.w), k.starts);
    }
    // The rows are 40, 30 + 20 = 50 and 50 wide.
    EXPECT_EQ(packer->getDefaultWidth(), 50) << "the widest row: B and C, or D";
    // At 200 no row is too wide, so the height is the sum of the rows' tallest children, 30.
    EXPECT_EQ(packer->getHeightForWidth(200), 10 + 12 + 8);
}

TEST_F(Explorer, ABarWithoutContentHasNoSize) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The bar is never placed or shown; both answers must come from an empty bar without any
    // layout before them.
    bar_ = new FXQExplorerBar(top_);
    EXPECT_EQ(bar_->getDefaultWidth(), 0);
    EXPECT_EQ(bar_->getHeightForWidth(200), 0);
}

TEST_F(Explorer, AScrollBarThatAppearsCostsOneMorePass) {
    // 60 pixels are too few for two groups with two commands each, so the bar starts out with its
    // scroll bar shown.
    buildBar(60);
    EXPECT_TRUE(bar_->verticalScrollbar()->shown());
    // Each new size lays the bar out.
    bar_->position(0, 0, 240, 61);
    // One pixel more still does not fit the content. The scroll bar's state from the last layout
    // holds, and the first pass is final.
    EXPECT_EQ(bar_->lastLayoutPasses(), 1) << "the bar stays shown";
    // Now everything fits. The first pass finds the scroll bar no longer needed, and hiding it
    // changes the room for the groups, so they are laid out once more.
    bar_->position(0, 0, 240, 400);
    EXPECT_FALSE(bar_->verticalScrollbar()->shown());
    EXPECT_EQ(bar_->lastLayoutPasses(), 2) << "the bar went away";
}

TEST_F(Explorer, TheBarIsFrozenWhileAGroupAnimates) {
    buildBar(230);
    FXQGroupBox* g = groups_[0];
    // Asks by message with the group as the sender; the answer is the handler's return value, 1
    // while frozen and 0 otherwise.
    const auto frozen = [&] {
        return bar_->handleMessage(g, FXSEL(MsgCommand, FXQExplorerBar::QueryFrozen), nullptr);
    };
    EXPECT_EQ(frozen(), 0);
    const int32_t second = groups_[1]->getY();
    // The top packer and the bar both sit at 0,0, so the group's own coordinates can serve as
    // screen coordinates. 10 pixels down lands on the title, and a click there toggles the group.
    motion(g->getX() + 40, g->getY() + 10);
    press(g->getX() + 40, g->getY() + 10);
    release(g->getX() + 40, g->getY() + 10);
    // Delivers the click but leaves the clock alone, so the group is caught at the start of its
    // animation.
    pump();
    ASSERT_TRUE(g->isAnimating());
    EXPECT_EQ(frozen(), 1);
    runAnimation(g);
    EXPECT_EQ(frozen(), 0);
    EXPECT_FALSE(g->isExpanded());
    EXPECT_LT(groups_[1]->getY(), second) << "the next group moved up";
}

TEST_F(Explorer, ALinkCommandIsIndentedTwoPixelsAndShowsNoShortcut) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The tab parts the label from the shortcut text; a link keeps only the label.
    auto* link = new FXQExplorerBarCommand(top_, FXString(u"Back up now\tCtrl+B"));
    auto* menu = new FXMenuCommand(top_, FXString(u"Back up now"));
    place(top_, 0, 0, 240, 60);
    pump();
    EXPECT_TRUE(link->getAccelText().empty());
    // A link is written in the application's normal font, a menu entry in
    // the menu font.
    EXPECT_EQ(link->getFont(), app_->getFont(0));
    EXPECT_EQ(menu->getFont(), app_->getFont(3));
    EXPECT_NE(app_->getFont(0), app_->getFont(3));
    // The menu's 22-pixel icon column becomes a 2-pixel indent.
    EXPECT_EQ(menu->getDefaultWidth() - link->getDefaultWidth(), 20);
}

TEST_F(Explorer, ARepaintRequestAsksTheTargetToUpdateTheLink) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    AppKit::Recorder target;
    auto* link = new FXQExplorerBarCommand(top_, FXString(u"Back up now"), nullptr, &target, 77);
    place(top_, 0, 0, 240, 60);
    pump();
    // Drops what creation and layout sent, so the single message expected below can only come from
    // refresh().
    target.received.clear();
    // No pump() follows: the update request has to reach the target during the call itself.
    link->refresh();
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(target.received[0].type, uint32_t(MsgUpdate));
    EXPECT_EQ(target.received[0].id, 77u);
    EXPECT_EQ(target.received[0].data, nullptr);
}

TEST_F(Explorer, ALinkIsLeftOutOfTheIdleUpdatePass) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The menu command is the control. Without its updates, a zero for the link could just mean
    // that no idle pass took place.
    AppKit::Recorder linkTarget, menuTarget;
    new FXQExplorerBarCommand(top_, FXString(u"Back up now"), nullptr, &linkTarget, 77);
    new FXMenuCommand(top_, FXString(u"Back up now"), nullptr, &menuTarget, 78);
    place(top_, 0, 0, 240, 60);
    pump();
    linkTarget.received.clear();
    menuTarget.received.clear();
    // The next idle pass walks the whole tree.
    app_->refresh();
    pump();
    const auto updates = [](const AppKit::Recorder& r) {
        int32_t n = 0;
        // The comparison adds 1 for an update message and 0 for others.
        for (const AppKit::Received& m : r.received) n += m.type == MsgUpdate;
        return n;
    };
    EXPECT_GT(updates(menuTarget), 0) << "a menu command is updated when idle";
    EXPECT_EQ(updates(linkTarget), 0);
}

TEST_F(Explorer, GroupRepaintRequestsFollowTheBarsAnimation) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    bar_ = new FXQExplorerBar(top_, kFixed);
    bar_->position(0, 0, 240, 230);
    auto* moving = new CountGroup(bar_, FXString(u"Disk tasks"), 0x400);
    new FXQExplorerBarCommand(moving, FXString(u"Back up now"));
    auto* other = new CountGroup(bar_, FXString(u"Other places"), 0x400);
    auto* child = new CountBox(other, 100, 20);
    place(top_, 0, 0, 240, 230);
    pump();
    // The counter may belong to another window than the one refreshed: passing the group with its
    // child's counter tells whether the group's refresh reaches the child. It is reset first, so
    // earlier paints do not count.
    const auto paintsAfterRefresh = [&](FXWindow* w, int32_t& counter) {
        counter = 0;
        w->refresh();
        pump();
        return counter;
    };

    // At rest the box repaints itself as any window does.
    EXPECT_GT(paintsAfterRefresh(other, other->paints), 0);
    // At rest the refresh of a group stops at the group; its child is not painted again.
    EXPECT_EQ(paintsAfterRefresh(other, child->paints), 0);

    // Collapses the first group. As the clock is not advanced, the bar stays frozen for the checks
    // that follow.
    motion(moving->getX() + 40, moving->getY() + 10);
    press(moving->getX() + 40, moving->getY() + 10);
    release(moving->getX() + 40, moving->getY() + 10);
    pump();
    ASSERT_TRUE(moving->isAnimating());
    // The animating box draws its frames itself; the clock stands still, so
    // a request would be the only paint.
    EXPECT_EQ(paintsAfterRefresh(moving, moving->paints), 0);
    // A neighbour in the frozen bar repaints with its children.
    EXPECT_GT(paintsAfterRefresh(other, child->paints), 0);
    runAnimation(moving);
    EXPECT_EQ(paintsAfterRefresh(other, child->paints), 0) << "the bar is no longer frozen";
}

TEST_F(Explorer, AGroupRepaintsAndTellsItsTargetOfANewVideoMode) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* box = new CountGroup(top_, FXString(u"Disk tasks"), 0x400);
    AppKit::Recorder target;
    box->setTarget(&target);
    box->setSelector(33);
    place(top_, 0, 0, 240, 100);
    pump();
    box->paints = 0;
    FXVideoMode mode = app_->getVideoModeRecord();
    // The result is 0 although the box does act on the message, unlike the explorer packer, which
    // answers 1.
    EXPECT_EQ(box->handleMessage(app_.get(), FXSEL(MsgDisplayChanged, 0), &mode), 0);
    pump();
    EXPECT_GT(box->paints, 0);
    // The creation notice aside.
    std::vector<AppKit::Received> got;
    for (const AppKit::Received& m : target.received)
        if (m.type != MsgCreated) got.push_back(m);
    // The target hears it exactly once, under the box's selector 33 instead of the 0 it came with,
    // and with the same data pointer.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, uint32_t(MsgDisplayChanged));
    EXPECT_EQ(got[0].id, 33u);
    EXPECT_EQ(got[0].data, &mode);
}

TEST_F(Explorer, ThePackerPassesSystemMessagesToItsChildren) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, 200, 60);
    auto* a = new SystemBox(packer);
    auto* b = new SystemBox(packer);
    place(top_, 0, 0, 220, 80);
    pump();
    FXVideoMode mode = app_->getVideoModeRecord();
    EXPECT_EQ(packer->handleMessage(app_.get(), FXSEL(MsgDisplayChanged, 0), &mode), 1);
    for (SystemBox* c : {a, b}) {
        // Exactly one each: a message passed on twice would fail here just as a lost one would.
        ASSERT_EQ(c->heard.size(), 1u);
        EXPECT_EQ(c->heard[0].first, uint32_t(MsgDisplayChanged));
        EXPECT_EQ(c->heard[0].second, &mode);
    }
    // A child hearing screen events repaints itself afresh.
    pump();
    // Reset only after the pump above, so that repaints still due from the display change are not
    // counted for the screen event.
    a->paints = b->paints = 0;
    FXScreenEvent shape;
    shape.kind = 3;
    EXPECT_EQ(packer->handleMessage(app_.get(), FXSEL(MsgScreenEvents, 0), &shape), 1);
    pump();
    EXPECT_GT(a->paints, 0);
    EXPECT_GT(b->paints, 0);
}

// A screen wide enough for a packer wider than its picture band.
class WideExplorer : public Explorer {
protected:
    // Set in the constructor so that it is in place before SetUp; 640 leaves room for the widest
    // packer used, 460.
    WideExplorer() { screenW_ = 640; }
};

TEST_F(WideExplorer, ThePackerPaintsThePictureBandBehindItsChildren) {
    const FXSkinPictureData* data = FXThemeXP::builtInPicture("explorer_band");
    ASSERT_NE(data, nullptr);
    // IMAGE_KEEP holds on to the decoded pixels, which getPixel below reads.
    FXPNGImage band(app_.get(), data->data, data->size, 0x18 | IMAGE_KEEP);
    ASSERT_EQ(band.getWidth(), 320);
    ASSERT_EQ(band.getHeight(), 13);
    // The mask drops the top byte, so only the three colour bytes are compared.
    const auto bandAt = [&](int32_t x, int32_t y) { return band.getPixel(x, y) & 0xFFFFFFu; };
    // Which band pixel lands on a packer pixel: a narrow packer shows the
    // band's left part unscaled (drawn at full width, cut off); a wide one
    // keeps the band's two ends and stretches its middle column.
    struct Case {
        // At 460 there are 460 - 320 = 140 pixels to fill. The left half stays in place, band
        // column 160 is repeated across the gap, and the right half moves by 140: x 459 shows
        // column 319 and x 400 shows column 260, while x 230 lies in the gap and shows column 160.
        // The height equals the band's 13, so rows map one to one.
        int32_t width;
        struct Spot {
            int32_t x, y, bandX, bandY;
        } spots[4];
    } cases[] = {
        {200, {{0, 0, 0, 0}, {199, 0, 199, 0}, {120, 12, 120, 12}, {50, 5, 50, 5}}},
        {460, {{0, 0, 0, 0}, {459, 0, 319, 0}, {230, 12, 160, 12}, {400, 3, 260, 3}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.width);
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, k.width, 13);
        place(top_, 0, 0, k.width, 13);
        pump();
        ASSERT_NE(packer->background(), nullptr);
        EXPECT_EQ(packer->background()->getWidth(), k.width);
        const WidgetKit::Picture shot = grab(packer);
        for (const auto& p : k.spots)
            EXPECT_EQ(shot.pixels[size_t(p.y) * size_t(shot.width) + size_t(p.x)] & 0xFFFFFFu,
                      bandAt(p.bandX, p.bandY))
                << p.x << "," << p.y;
        // Removes this width's windows before the next turn builds its own at the same place, and
        // leaves no pointer to them behind.
        drop(top_);
        top_ = nullptr;
    }
}

TEST_F(Explorer, ThePackersBackgroundIsMadeAgainAfterASizeChangeOrAScreenMessage) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, 200, 30);
    new WidgetKit::Box(packer, 40, 10);
    place(top_, 0, 0, 300, 40);
    pump();
    const FXImage* first = packer->background();
    ASSERT_NE(first, nullptr);
    packer->update();
    pump();
    // The same pointer means the same image object, so nothing was built again.
    EXPECT_EQ(packer->background(), first) << "a repaint reuses the background";

    packer->position(0, 0, 260, 30);
    pump();
    ASSERT_NE(packer->background(), nullptr);
    // The width is compared and not the pointer, because a new image may be given the address of
    // the freed one.
    EXPECT_EQ(packer->background()->getWidth(), 260) << "a new size makes a new background";

    FXVideoMode mode = app_->getVideoModeRecord();
    FXScreenEvent shape;
    shape.kind = 3;
    const std::pair<uint32_t, void*> messages[] = {{MsgDisplayChanged, &mode},
                                                   {MsgScreenEvents, &shape}};
    for (const auto& [type, data] : messages) {
        SCOPED_TRACE(type);
        ASSERT_NE(packer->background(), nullptr);
        EXPECT_EQ(packer->handleMessage(app_.get(), FXSEL(type, 0), data), 1);
        // Checked before pump(), so the handler itself must drop the image. It is built again only
        // when the packer next paints.
        EXPECT_EQ(packer->background(), nullptr) << "dropped at once";
        pump();
        EXPECT_NE(packer->background(), nullptr) << "and made again by the repaint";
    }
}

TEST_F(WideExplorer, PackerPicture) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, 400, 30);
    // By the row rule the second box opens its own row, so the three rows start at y 0, 12 and 24.
    // The last would end at 34 and is cut off at the packer's 30. At 400 wide the band's stretched
    // middle is in the picture too.
    new WidgetKit::Box(packer, 60, 12);
    new WidgetKit::Box(packer, 80, 12, kSameRow);
    new WidgetKit::Box(packer, 100, 10);
    place(top_, 0, 0, 400, 30);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_packer_32", grab(packer)));
}

TEST_F(Explorer, Picture) {
    buildBar(230);
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_bar_32", grab(bar_)));
}

class SkinnedExplorer : public Explorer {
protected:
    // Asks the stage for a skinned application, and has to be set before SetUp like the screen
    // size.
    SkinnedExplorer() { skinned_ = true; }
};

TEST_F(SkinnedExplorer, ANewVideoModeRepaintsThePackersBufferedChildren) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, 200, 60);
    auto* child = new SystemBox(packer);
    place(top_, 0, 0, 220, 80);
    pump();
    // The buffer answers a plain repaint of the packer.
    child->paints = 0;
    packer->update();
    pump();
    // Shows that the buffer is in use; without this, the paint expected after the mode change
    // would prove nothing.
    EXPECT_EQ(child->paints, 0);
    FXVideoMode mode = app_->getVideoModeRecord();
    packer->handleMessage(app_.get(), FXSEL(MsgDisplayChanged, 0), &mode);
    pump();
    // SystemBox's handler only records the message, so this paint is not of its making.
    EXPECT_GT(child->paints, 0) << "the buffer of the old mode was dropped";
}

class Explorer16 : public Explorer {
protected:
    // The depth is a virtual question to the stage, not a field. The bar is built just as for the
    // 32-bit picture, but each depth has its own reference.
    uint32_t bitsPerPixel() const override { return 16; }
};

TEST_F(Explorer16, Picture) {
    buildBar(230);
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_bar_16", grab(bar_)));
}

class WideExplorer16 : public WideExplorer {
protected:
    uint32_t bitsPerPixel() const override { return 16; }
};

TEST_F(WideExplorer16, PackerPicture) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* packer = new FXQExplorerPacker(top_, kFixed, 0, 0, 400, 30);
    // Only two boxes here, in rows at y 0 and 12. They end at 24, so unlike the 32-bit picture
    // nothing is cut off.
    new WidgetKit::Box(packer, 60, 12);
    new WidgetKit::Box(packer, 80, 12, kSameRow);
    place(top_, 0, 0, 400, 30);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_packer_16", grab(packer)));
}

}  // namespace
