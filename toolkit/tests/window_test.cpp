// Windows on the stand-in screen: the tree and its link order, geometry
// rules, the records and damage the graphics layer gets, painted pixels,
// input reaching the right window, the focus chain, and deleted windows and
// targets that later events never reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/event_queue.h"
#include "graphics/window.h"
#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_screen_port.h"
#include "toolkit/fx_shell.h"
#include "toolkit/fx_window.h"

// GCC names AddressSanitizer by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINDOW_TEST_ASAN 1
#endif
#endif
#if (defined(__SANITIZE_ADDRESS__) || defined(WINDOW_TEST_ASAN)) && \
    __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
// Tells the leak checker to leave this one object out of its report; other leaks still count.
#define WINDOW_TEST_IGNORE_LEAK(p) __lsan_ignore_object(p)
#else
// Without the leak checker the argument is still evaluated, so a variable used nowhere else raises
// no warning.
#define WINDOW_TEST_IGNORE_LEAK(p) ((void)(p))
#endif

namespace {

using AppKit::Recorder;
using ToolkitTest::Exactly;

constexpr uint32_t kW = 160, kH = 120;

// An application on a 32-bit stand-in screen with the window classes in the
// desktop slot, created, its start-up work done.
class WindowStage : public ::testing::Test {
protected:
    // The order matters: the window classes fill the desktop slot and the screen and input feed
    // stand ready before the application is made. The pump after create does the start-up work, so
    // tests begin with a root window that is already laid out.
    void SetUp() override {
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(kW, kH, 32));
        feed_ = std::make_unique<AppKit::InputFeed>();
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
        AppKit::Pump(*app_);
        root_ = app_->getRootWindow();
    }
    // Takes down what SetUp built in reverse: windows, application, input feed, screen, and last
    // the desktop slot. The application goes while the screen and the feed it worked with still
    // exist.
    void TearDown() override {
        // A plain window does not delete its children: the test does, the
        // youngest first, so no child outlives its parent.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) delete *it;
        made_.clear();
        app_.reset();
        feed_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    // The visible screen's colour at a point (0x00BBGGRR).
    uint32_t pixel(int32_t x, int32_t y) {
        std::vector<uint32_t> c =
            stage_->standin().colours(stage_->standin().memory(stage_->dir().File("dev/fb0")));
        return c[size_t(y) * kW + size_t(x)];
    }
    // Makes a window that is created, shown and noted for TearDown. The parent must be created
    // already, or create ends the program. The position is relative to the parent, and the colour
    // has red in its lowest byte: 0xFF0000FF is opaque red.
    FXWindow* child(FXWindow* parent, int32_t x, int32_t y, int32_t w, int32_t h, FXColor colour) {
        auto* win = new FXWindow(parent, 0, x, y, w, h);
        win->setBackColor(FXColorRef::makeColor(colour));
        win->create();
        win->show();
        made_.push_back(win);
        return win;
    }
    // For a window the test deletes itself.
    void forget(FXWindow* win) {
        // Must be called before the test deletes the window, or TearDown would delete it a second
        // time.
        made_.erase(std::remove(made_.begin(), made_.end(), win), made_.end());
    }
    // Queues one input event and pumps the application, so the handlers have run when this
    // returns. The position is in screen coordinates. The time matters to click counting, and the
    // key is read for key presses.
    void post(int32_t type, int32_t x, int32_t y, uint32_t time = 0, int32_t key = 0) {
        GrEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.time = time;
        e.keysym = key;
        feed_->post(e);
        AppKit::Pump(*app_);
    }

    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<FXApp> app_;
    std::unique_ptr<AppKit::InputFeed> feed_;
    // Borrowed from the application; it is not in made_ and the tests do not delete it.
    FXWindow* root_ = nullptr;
    // Holds the windows in the order they were made, parents before children. TearDown walks it
    // backwards, so a window pushed by hand must come after its parent.
    std::vector<FXWindow*> made_;
};

TEST_F(WindowStage, RootHoldsTheScreenRecordAndCoversTheScreen) {
    ASSERT_NE(root_, nullptr);
    EXPECT_TRUE(root_->isCreated());
    // The two layers point at each other: the toolkit window holds the graphics layer's root
    // record, and that record names the window as its owner.
    EXPECT_EQ(root_->record(), GrWindow::root());
    EXPECT_EQ(GrWindow::root()->owner, root_);
    EXPECT_EQ(root_->getWidth(), int32_t(kW));
    EXPECT_EQ(root_->getHeight(), int32_t(kH));
    // Laid out by the first update walk.
    EXPECT_EQ(root_->getFlags(), (0x867u & ~WINFLAG_DIRTY) | WINFLAG_CREATED);
    EXPECT_EQ(root_->getOptions(), 0x33cu);
    EXPECT_EQ(root_->getKey(), 1);
}

TEST_F(WindowStage, KeysAndLinkOrder) {
    FXWindow a(root_), b(root_), c(root_);
    // Keys count up from 1 among the children of one parent, so a and the root itself can both
    // have key 1.
    EXPECT_EQ(a.getKey(), 1);
    EXPECT_EQ(c.getKey(), 3);
    // Spells the children of the root in link order. It walks the list once forwards and once
    // backwards, so a move that mends the links in one direction only fails here and not in some
    // later test.
    auto order = [&] {
        std::string s;
        for (FXWindow* w = root_->getFirst(); w; w = w->getNext())
            s += w == &a ? 'a' : w == &b ? 'b' : 'c';
        std::string back;
        for (FXWindow* w = root_->getLast(); w; w = w->getPrev())
            back.insert(back.begin(), w == &a ? 'a' : w == &b ? 'b' : 'c');
        EXPECT_EQ(s, back) << "links disagree";
        return s;
    };
    // The cases build on each other: each starts from the order the one before it left. From
    // "abc", moving a before null gives "bca", and moving it after null brings "abc" back. Adding
    // or swapping a row changes what the later rows must expect.
    struct Case {
        FXWindow* moved;
        FXWindow* sibling;
        bool before;
        const char* order;
    } cases[] = {
        {&a, nullptr, true, "bca"},   // before null: to the end
        {&a, nullptr, false, "abc"},  // after null: to the front
        {&b, &b, true, "abc"},        // itself: nothing
        {&c, &a, true, "cab"},       {&c, &b, false, "abc"}, {&a, &c, false, "bca"},
    };
    for (const Case& k : cases) {
        if (k.before)
            k.moved->linkBefore(k.sibling);
        else
            k.moved->linkAfter(k.sibling);
        EXPECT_EQ(order(), k.order);
    }
    FXWindow d(&a);
    // The index counts direct children: d is a grandchild and gives -1, while a is last in "bca"
    // and gives 2. containsChild and isChildOf look through the whole depth, but a window is not a
    // child of itself.
    EXPECT_EQ(root_->indexOfChild(&d), -1);
    EXPECT_EQ(root_->indexOfChild(&a), 2);
    EXPECT_EQ(root_->childAtIndex(-1), nullptr);
    EXPECT_EQ(root_->childAtIndex(3), nullptr);
    EXPECT_EQ(root_->numChildren(), 3);
    EXPECT_TRUE(root_->containsChild(&d));
    EXPECT_TRUE(d.isChildOf(root_));
    EXPECT_FALSE(d.isChildOf(&d));
    EXPECT_EQ(FXWindow::commonAncestor(&d, &b), root_);
    // With one window missing the answer is still the root and not null.
    EXPECT_EQ(FXWindow::commonAncestor(&d, nullptr), root_);
    EXPECT_EQ(d.getTopAncestor(), root_);
}

TEST_F(WindowStage, SizesAndLayoutRules) {
    // The last two numbers are width 0 and height -3. The constructor raises both to 1, while
    // setWidth further down stops at 0, so the two have different lower limits.
    FXWindow w(root_, 0, 0, 0, 0, -3);
    EXPECT_EQ(w.getWidth(), 1);
    EXPECT_EQ(w.getHeight(), 1);
    w.setWidth(-5);
    EXPECT_EQ(w.getWidth(), 0);
    // A window 1 pixel wide is not laid out by resize, but position does.
    w.recalc();
    w.resize(1, 10);
    EXPECT_TRUE(w.getFlags() & WINFLAG_DIRTY);
    w.create();
    w.position(0, 0, 1, 10);
    EXPECT_FALSE(w.getFlags() & WINFLAG_DIRTY);
    // Same size, DIRTY clear: nothing; the record keeps its shape.
    w.resize(20, 10);
    EXPECT_EQ(w.record()->rect, (GrRect{0, 0, 20, 10}));
    w.move(30, 40);
    // A record's rectangle holds left, top, right and bottom, not a size: 20 by 10 at (30, 40)
    // ends at (50, 50).
    EXPECT_EQ(w.record()->rect, (GrRect{30, 40, 50, 50}));
}

TEST_F(WindowStage, ChildRecordsSitAtScreenPositions) {
    FXWindow* a = child(root_, 10, 20, 50, 40, 0xFF0000FF);
    FXWindow* b = child(a, 5, 6, 10, 10, 0xFF00FF00);
    EXPECT_EQ(b->record()->parent, a->record());
    EXPECT_EQ(b->record()->owner, b);
    // Records use screen coordinates, window positions those of the parent: 10 + 5 = 15 and 20 + 6
    // = 26, and ten pixels further for the far corner. When a moves to the origin, b's record
    // follows to (5, 6) although b itself was not moved.
    EXPECT_EQ(b->record()->rect, (GrRect{15, 26, 25, 36}));
    a->move(0, 0);
    EXPECT_EQ(b->record()->rect, (GrRect{5, 6, 15, 16}));
    // Both leave the list: a because the test deletes it here, b because TearDown must not delete
    // a window whose parent is gone.
    forget(a);
    forget(b);
    delete a;  // b's record went with a's; b stays a toolkit window
    EXPECT_EQ(b->record(), nullptr);
    // b's parent is gone, so b cannot be deleted: kept, by design.
    WINDOW_TEST_IGNORE_LEAK(b);
}

TEST_F(WindowStage, PaintsBackgroundsOnTheScreen) {
    FXWindow* a = child(root_, 10, 10, 60, 50, 0xFF0000FFu);  // red
    FXWindow* b = child(a, 20, 20, 10, 10, 0xFFFF0000u);      // blue
    AppKit::Pump(*app_);
    // The points sit on the edges. The outer window covers x 10 to 69 and y 10 to 59, so (69, 59)
    // is its last pixel and (70, 60) is outside. The inner one starts at 10 + 20 = 30 and ends at
    // 39, so (40, 40) shows the outer colour again.
    struct Case {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {10, 10, 0x0000FF}, {69, 59, 0x0000FF}, {30, 30, 0xFF0000}, {39, 39, 0xFF0000},
        {40, 40, 0x0000FF}, {9, 9, 0x000000},   {70, 60, 0x000000},
    };
    for (const Case& k : cases) EXPECT_EQ(pixel(k.x, k.y), k.colour) << k.x << "," << k.y;
    // Hiding the inner window repaints its area with the outer background.
    b->hide();
    AppKit::Pump(*app_);
    EXPECT_EQ(pixel(30, 30), 0x0000FFu);
    // The colour changes while the window is hidden, and showing it must paint with the new one.
    b->setBackColor(FXColorRef::makeColor(0xFF00FF00u));
    b->show();
    AppKit::Pump(*app_);
    EXPECT_EQ(pixel(30, 30), 0x00FF00u);
}

TEST_F(WindowStage, UpdateRectIsCutToTheWindow) {
    FXWindow* a = child(root_, 10, 10, 20, 20, 0xFF0000FFu);
    AppKit::Pump(*app_);
    // A rectangle reaching past the window damages only the window.
    a->updateRect(-50, -50, 500, 500);
    // What still has to be painted is the screen minus the valid region. The pump before left
    // nothing to paint, so the bounds show just what updateRect added: the 20 by 20 window at (10,
    // 10), although 500 by 500 was asked for.
    GrRegion damage(GrRect{0, 0, int32_t(kW), int32_t(kH)});
    damage.subtract(GrWindow::validRegion());
    EXPECT_EQ(damage.bounds(), (GrRect{10, 10, 30, 30}));
    AppKit::Pump(*app_);
}

TEST_F(WindowStage, ClicksEnterAndLeaveReachTheWindowUnderThePointer) {
    std::vector<std::string> log;
    // Both recorders write to one log, so the order of messages between the two windows can be
    // checked, not just what each one got.
    Recorder ta(&log, "a"), tb(&log, "b");
    FXWindow* a = child(root_, 0, 0, 80, 80, 0xFF0000FFu);
    FXWindow* b = child(a, 10, 10, 20, 20, 0xFF00FF00u);
    a->setTarget(&ta);
    b->setTarget(&tb);
    AppKit::Pump(*app_);
    // Drops what the targets heard while the windows were set up and updated, so the log holds the
    // crossings alone.
    log.clear();
    post(GrEventType::Motion, 50, 50);
    post(GrEventType::Motion, 15, 15);
    post(GrEventType::Motion, 100, 100);
    const std::string enter = std::to_string(MsgEnter), leave = std::to_string(MsgLeave);
    // Moving from a into its child b sends b an enter and a nothing, since the pointer is still
    // inside a. Leaving both at once goes from the inside out: b first, then a.
    const std::vector<std::string> crossing = {"a:" + enter + ":0", "b:" + enter + ":0",
                                               "b:" + leave + ":0", "a:" + leave + ":0"};
    EXPECT_EQ(log, crossing);

    // Presses close together in place and time count up: 1000, 1100 and 1200 give 1, 2 and 3. The
    // press at 2000 comes 800 after the last and starts again at 1. The one at 2050 comes soon
    // enough, but lands in the other window.
    struct Press {
        int32_t x, y;
        uint32_t time;
        int32_t click;
    } presses[] = {
        {15, 15, 1000, 1}, {16, 15, 1100, 2}, {16, 16, 1200, 3}, {16, 16, 2000, 1},  // too late
        {60, 60, 2050, 1},  // another window
    };
    for (const Press& p : presses) {
        tb.received.clear();
        ta.received.clear();
        // Starts at -1, so a press that reached neither target is told apart from one with a wrong
        // count.
        int32_t seen = -1;
        auto grab = [&](Recorder&, uint32_t type, uint32_t, void* data) {
            // The data is read as an event record for the press alone; the action also gets other
            // messages, whose data may be something else.
            if (type == MsgLeftButtonPress) seen = static_cast<FXEventRecord*>(data)->click;
            return 1;
        };
        ta.action = grab;
        tb.action = grab;
        post(GrEventType::LeftPress, p.x, p.y, p.time);
        post(GrEventType::LeftRelease, p.x, p.y, p.time + 10);
        EXPECT_EQ(seen, p.click) << p.x << "," << p.y << " at " << p.time;
    }
    // The action refers to seen, a local of the loop body that is gone by now, so it is taken off
    // before another message can call it.
    ta.action = nullptr;
    tb.action = nullptr;
    // The event record gives window coordinates.
    FXEventRecord at;
    tb.action = [&](Recorder&, uint32_t type, uint32_t, void* data) {
        if (type == MsgRightButtonPress) at = *static_cast<FXEventRecord*>(data);
        return 1;
    };
    post(GrEventType::RightPress, 25, 27, 5000);
    // b lies at (10, 10) on the screen, so the press at (25, 27) is at (15, 17) inside it, while
    // rootX keeps the screen position.
    EXPECT_EQ(at.winX, 15);
    EXPECT_EQ(at.winY, 17);
    EXPECT_EQ(at.rootX, 25);
    tb.action = nullptr;
}

// A window that can take the focus.
class Focusable : public FXWindow {
public:
    using FXWindow::FXWindow;
    bool canFocus() const override { return true; }
};

TEST_F(WindowStage, KeysGoToTheFocusedWindowAndFocusMoves) {
    std::vector<std::string> log;
    Recorder t1(&log, "one"), t2(&log, "two");
    FXWindow* shell = child(root_, 0, 0, 100, 100, 0xFF000000u);
    auto* one = new Focusable(shell, 0, 0, 0, 10, 10);
    auto* two = new Focusable(shell, 0, 20, 0, 10, 10);
    made_.push_back(one);
    made_.push_back(two);
    one->create();
    two->create();
    one->show();
    two->show();
    one->setTarget(&t1);
    two->setTarget(&t2);
    one->setFocus();
    EXPECT_TRUE(one->hasFocus());
    // Focus is a chain: the shell counts as focused because its focus child is. The application
    // names the innermost window, not the shell.
    EXPECT_TRUE(shell->hasFocus());
    EXPECT_EQ(shell->getFocus(), one);
    EXPECT_EQ(app_->getFocusWindow(), one);
    two->setFocus();
    EXPECT_FALSE(one->hasFocus());
    EXPECT_EQ(shell->getFocus(), two);
    EXPECT_EQ(app_->getFocusWindow(), two);
    // The old window hears that it lost the focus before the new one hears that it gained it. The
    // 0 at the end is the message id, as no selector was set.
    const std::vector<std::string> moved = {"one:" + std::to_string(MsgFocusIn) + ":0",
                                            "one:" + std::to_string(MsgFocusOut) + ":0",
                                            "two:" + std::to_string(MsgFocusIn) + ":0"};
    EXPECT_EQ(log, moved);
    log.clear();
    t1.received.clear();
    int32_t code = 0;
    t2.action = [&](Recorder&, uint32_t type, uint32_t, void* data) {
        if (type == MsgKeyPress) code = static_cast<FXEventRecord*>(data)->code;
        return 1;
    };
    post(GrEventType::KeyPress, 0, 0, 0, 'q');
    EXPECT_EQ(code, 'q');
    auto keys = [](const Recorder& r) {
        int32_t n = 0;
        // Adds one for each key press and passes over the rest, since a target also hears other
        // messages such as the update questions.
        for (const AppKit::Received& m : r.received) n += m.type == MsgKeyPress;
        return n;
    };
    EXPECT_EQ(keys(t1), 0);
    // A hidden window loses the focus; keys no longer reach it.
    two->hide();
    EXPECT_FALSE(two->hasFocus());
    // The test fixes that two no longer has the focus, not which window has it next.
    EXPECT_NE(app_->getFocusWindow(), two);
    t2.received.clear();
    post(GrEventType::KeyPress, 0, 0, 0, 'r');
    EXPECT_EQ(keys(t2), 0);
    // The action refers to the local code, so it is taken off before the test body ends.
    t2.action = nullptr;
}

TEST_F(WindowStage, UpdateWalkAsksTargets) {
    Recorder t;
    t.answer = 1;
    FXWindow w(root_);
    w.setTarget(&t);
    w.setSelector(42);
    w.updateTree();
    // The window was never created, yet the walk asks its target. The question carries the
    // window's selector, 42, as its id, which is how one target serves several windows.
    ASSERT_FALSE(t.received.empty());
    EXPECT_EQ(t.received.back().type, uint32_t(MsgUpdate));
    EXPECT_EQ(t.received.back().id, 42u);
    // With UPDATE clear the target is not asked.
    FXWindow none(root_);
    EXPECT_EQ(none.handleMessage(nullptr, FXSEL(MsgUpdate, 0), nullptr), 0);
}

TEST_F(WindowStage, ChangedMaskCollects) {
    FXWindow w(root_);
    w.handleMessage(nullptr, FXSEL(MsgChanged, FXWindow::ChangedMask), nullptr);
    // The message came with null data, and the result is a pending mask with all 32 bits set.
    EXPECT_EQ(w.getPendingRefresh(), 0xFFFFFFFFu);
}

TEST_F(WindowStage, EnableCommandAnswers) {
    FXWindow w(root_);
    w.show();
    // The answer tells whether there was something to enable: 0 for a window that is shown and
    // enabled already, 1 for the hidden one below.
    EXPECT_EQ(w.handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Enable), nullptr), 0);
    w.hide();  // a hidden window counts as not enabled
    EXPECT_EQ(w.handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Enable), nullptr), 1);
}

// A window that notes the tree-wide messages reaching it and then handles
// them as every window does.
class Watch : public FXWindow {
    FXDECLARE(Watch)
public:
    using FXWindow::FXWindow;
    // Notes the message and then hands it to the handler FXWindow has for it, chosen by the type.
    // Without that second step the window would swallow the message, and neither its own update
    // nor its children would follow.
    int32_t onNoted(FXObject* sender, FXSelector sel, void* data) {
        noted.push_back({FXSELTYPE(sel), FXSELID(sel), data});
        return FXSELTYPE(sel) == MsgDisplayChanged ? onDisplayChanged(sender, sel, data)
                                                   : onKeyboardChanged(sender, sel, data);
    }
    std::vector<AppKit::Received> noted;
};
const FXMapEntry kWatchMap[] = {
    FXMAPFUNC(MsgDisplayChanged, 0, Watch, onNoted),
    FXMAPFUNC(MsgKeyboardChanged, 0, Watch, onNoted),
};
// The last number is the count of rows in the map and must change with it, or a new row goes
// unseen.
FXIMPLEMENT_ABSTRACT(Watch, FXWindow, kWatchMap, 2)

TEST_F(WindowStage, ModeChangeAndKeyboardChangeReachEveryWindowBelowTheRoot) {
    // A plain window stands between the root and the watching one, so a message that arrives has
    // been passed on by a window that knows nothing of the test.
    FXWindow* middle = child(root_, 10, 10, 60, 40, 0xFF00FF00u);
    auto* deep = new Watch(middle, 0, 5, 5, 20, 20);
    made_.push_back(deep);
    deep->create();
    deep->show();
    AppKit::Pump(*app_);
    // The console's size change sets the mode again; the mode record goes
    // down the whole tree, and every window is laid out again.
    raise(SIGWINCH);
    AppKit::Pump(*app_);
    ASSERT_EQ(deep->noted.size(), 1u);
    EXPECT_EQ(deep->noted[0].type, uint32_t(MsgDisplayChanged));
    // The addresses are compared: the application's own mode record goes down the tree, not a copy
    // of it.
    EXPECT_EQ(deep->noted[0].data, &app_->getVideoModeRecord());
    deep->noted.clear();
    // A recalc reached the middle window: it is dirty until the next pass
    // lays it out again.
    root_->handleMessage(app_.get(), FXSEL(MsgDisplayChanged, 0),
                         const_cast<FXVideoMode*>(&app_->getVideoModeRecord()));
    // This message was sent by hand with no pump after it, so the dirty flag can be seen before
    // the layout pass clears it.
    EXPECT_NE(middle->getFlags() & WINFLAG_DIRTY, 0u);
    AppKit::Pump(*app_);
    EXPECT_EQ(middle->getFlags() & WINFLAG_DIRTY, 0u);
    deep->noted.clear();
    int marker = 0;
    EXPECT_EQ(root_->handleMessage(nullptr, FXSEL(MsgKeyboardChanged, 0), &marker), 1);
    ASSERT_EQ(deep->noted.size(), 1u);
    EXPECT_EQ(deep->noted[0].type, uint32_t(MsgKeyboardChanged));
    // The marker serves as an address alone: the data pointer must arrive unchanged at the bottom
    // of the tree.
    EXPECT_EQ(deep->noted[0].data, &marker);
}

TEST_F(WindowStage, ExchangeAndDragMessagesGoOnToTheTarget) {
    // The answers listed are the window's own, which count when the target answers 0: it reports
    // the lost, gained and ungrabbed notices as handled and the rest as not.
    const struct {
        uint32_t type;
        int32_t answer;  // the target answers 0
    } cases[] = {
        {MsgSelectionLost, 1}, {MsgSelectionGained, 1}, {MsgSelectionRequest, 0},
        {MsgClipboardLost, 1}, {MsgClipboardGained, 1}, {MsgClipboardRequest, 0},
        {MsgDndDrop, 0},       {MsgDndMotion, 0},       {MsgDndEnter, 0},
        {MsgDndLeave, 0},      {MsgDndRequest, 0},      {MsgBeginDrag, 0},
        {MsgEndDrag, 0},       {MsgUngrabbed, 1},
    };
    Recorder t;
    FXWindow w(root_);
    w.setTarget(&t);
    w.setSelector(42);
    int data = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        t.received.clear();
        t.answer = 0;
        // The message goes on with its type and data unchanged, but its id 0 is replaced by the
        // window's selector, 42.
        EXPECT_EQ(w.handleMessage(nullptr, FXSEL(c.type, 0), &data), c.answer);
        ASSERT_EQ(t.received.size(), 1u);
        EXPECT_EQ(t.received[0].type, c.type);
        EXPECT_EQ(t.received[0].id, 42u);
        EXPECT_EQ(t.received[0].data, &data);
        t.answer = 1;
        // Once the target answers 1 the result is 1 for each row, including those where the window
        // alone says 0.
        EXPECT_EQ(w.handleMessage(nullptr, FXSEL(c.type, 0), &data), 1) << "the target's answer";
    }
}

TEST_F(WindowStage, CommonCommandsAndTheirUpdates) {
    FXWindow* w = child(root_, 0, 0, 30, 30, 0xFF0000FFu);
    Recorder asker;
    // Asks the window about a command the way a menu item does: an update message with the asker
    // as sender. The window answers by sending commands back to that sender, and these are
    // collected as pairs of id and data, the data read as a number and not as an address.
    auto ask = [&](uint32_t id) {
        asker.received.clear();
        EXPECT_EQ(w->handleMessage(&asker, FXSEL(MsgUpdate, id), nullptr), 1);
        std::vector<std::pair<uint32_t, uintptr_t>> got;
        for (const AppKit::Received& r : asker.received)
            if (r.type == MsgCommand) got.emplace_back(r.id, reinterpret_cast<uintptr_t>(r.data));
        return got;
    };
    using Got = std::vector<std::pair<uint32_t, uintptr_t>>;
    // A menu check that shows and hides the window shows its state.
    EXPECT_EQ(ask(FXWindow::ToggleShown), (Got{{FXWindow::Enable, 0}, {FXWindow::SetValue, 1}}));
    w->hide();
    EXPECT_EQ(ask(FXWindow::ToggleShown), (Got{{FXWindow::Enable, 0}, {FXWindow::SetValue, 0}}));
    // The window is hidden at this point and can still be deleted, so the answer enables and shows
    // the entry without a value.
    EXPECT_EQ(ask(FXWindow::Delete), (Got{{FXWindow::Enable, 0}, {FXWindow::Show, 0}}));
    // Shown again because the hold command below acts on a shown window.
    w->show();

    const struct {
        uint32_t id;
        int32_t answer;
    } commands[] = {
        {FXWindow::Raise, 1},           {FXWindow::Lower, 1},     {FXWindow::PassToFocus, 0},
        {FXWindow::QueryOwnerShell, 0}, {FXWindow::QueryHelp, 0},  // no shell above answers help
        {FXWindow::ShowHelp, 0},
    };
    for (const auto& c : commands)
        EXPECT_EQ(w->handleMessage(nullptr, FXSEL(MsgCommand, c.id), nullptr), c.answer) << c.id;

    // Held refresh: data 0 holds, other data lets go; a hidden window keeps
    // its state.
    auto hold = [&](uintptr_t d) {
        // The number itself travels in the data pointer and is not an address. The command answers
        // 1 even when a hidden window leaves its state as it was.
        EXPECT_EQ(w->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::HoldRefresh),
                                   reinterpret_cast<void*>(d)),
                  1);
        return (w->getFlags() & WINFLAG_REFRESH_HELD) != 0;
    };
    EXPECT_TRUE(hold(0));
    EXPECT_FALSE(hold(1));
    w->hide();
    EXPECT_FALSE(hold(0));
}

// The application's help operation, which the widget layer fills with its
// help popup.
class HelpApp : public FXApp {
public:
    using FXApp::FXApp;
    // Keeps a copy of the request, so the test can look at it after the call has returned. The
    // true becomes the answer 1 of the ShowHelp command.
    bool showHelp(void* request) override {
        requests.push_back(*static_cast<FXHelpRequest*>(request));
        return true;
    }
    std::vector<FXHelpRequest> requests;
};

TEST(WindowHelp, ShowHelpAsksTheShellAndHandsTheAnswerToTheApplication) {
    FXWindow::installDesktop();
    {
        // The inner block ends the application and the stage before uninstallDesktop runs. This is
        // the order of the fixture, built by hand here because the test needs its own application
        // class.
        AppKit::Stage stage(AppKit::ModeOf(kW, kH, 32));
        HelpApp app(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(app, {"prog"});
        app.create();
        AppKit::Pump(app);
        auto* shell = new FXShell(&app, 0, 20, 10, 100, 80);
        auto* panel = new FXWindow(shell, 0, 5, 6, 60, 40);
        auto* button = new FXWindow(panel, 0, 7, 8, 20, 10);
        shell->create();
        panel->create();
        button->create();
        shell->show();
        panel->show();
        button->show();
        AppKit::Pump(app);
        // The shell keeps the help number for the button. The button's question climbs through the
        // panel to the shell, and 4711 comes back as the answer.
        shell->setWindowEntry(button, 0, 4711);
        EXPECT_EQ(button->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::QueryHelp), nullptr),
                  4711);
        EXPECT_EQ(button->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::ShowHelp), nullptr),
                  1);
        ASSERT_EQ(app.requests.size(), 1u);
        EXPECT_EQ(app.requests[0].kind, 3);
        EXPECT_EQ(app.requests[0].answer, 4711u);
        EXPECT_EQ(app.requests[0].shell, shell);
        int32_t sx = 0, sy = 0;
        button->screenOrigin(sx, sy);
        // The request is placed at the button's own origin on the screen, not at the shell's or
        // the pointer's.
        EXPECT_EQ(app.requests[0].x, sx);
        EXPECT_EQ(app.requests[0].y, sy);
        // The panel has no help of its own: it asks its parent, the shell,
        // which shows none for a window it does not know.
        EXPECT_EQ(panel->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::ShowHelp), nullptr), 0);
        EXPECT_EQ(app.requests.size(), 1u);
        // Children go before their parents, and the shell goes while the application it was made
        // for still exists.
        delete button;
        delete panel;
        delete shell;
    }
    FXWindow::uninstallDesktop();
}

TEST_F(WindowStage, TargetsHearOfCreationAndDestruction) {
    Recorder t;
    // Returns the creation and destruction notices since the last call and empties the recorder,
    // so a repeated create or destroy shows up as an empty list.
    auto notices = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const AppKit::Received& r : t.received)
            if (r.type == MsgCreated || r.type == MsgDestroyed) got.emplace_back(r.type, r.id);
        t.received.clear();
        return got;
    };
    using Got = std::vector<std::pair<uint32_t, uint32_t>>;
    FXWindow* parent = child(root_, 0, 0, 60, 60, 0xFF00FF00u);
    // Runs once for a window with a graphics record and once for one without. The notices must be
    // the same, though the two are created in different ways.
    for (bool windowless : {false, true}) {
        SCOPED_TRACE(windowless ? "windowless" : "with a record");
        auto* w = new FXWindow(parent, 0, 5, 5, 10, 10);
        made_.push_back(w);
        if (windowless) w->markWindowless();
        w->setTarget(&t);
        w->setSelector(7);
        w->create();
        EXPECT_EQ(notices(), (Got{{MsgCreated, 7}}));
        w->create();  // created already: no second notice
        EXPECT_EQ(notices(), Got{});
        w->destroy();
        EXPECT_EQ(notices(), (Got{{MsgDestroyed, 7}}));
        w->destroy();
        EXPECT_EQ(notices(), Got{});
    }
    // A target deleted before its window is never told.
    auto* gone = new Recorder;
    auto* w = new FXWindow(parent, 0, 5, 5, 10, 10);
    made_.push_back(w);
    w->setTarget(gone);
    w->create();
    delete gone;
    // Here a deleted target is passed over in silence; in the update walk it is a fatal error.
    w->destroy();
}

TEST_F(WindowStage, PointsConvertBetweenWindowScreenAndAncestors) {
    FXWindow* outer = child(root_, 20, 10, 100, 80, 0xFF00FF00u);
    FXWindow* inner = child(outer, 7, 5, 50, 40, 0xFF0000FFu);
    auto* drawnInside = new FXWindow(inner, 0, 3, 4, 10, 10);
    made_.push_back(drawnInside);
    drawnInside->markWindowless();
    drawnInside->create();
    drawnInside->show();
    AppKit::Pump(*app_);
    // For each window the point (2, 1) goes to the screen and back. Both calls change their
    // arguments in place, so the second starts from the first one's result. The windowless window
    // must agree too, although it has no record to take a position from.
    for (FXWindow* w : {outer, inner, drawnInside}) {
        int32_t ox = 0, oy = 0;
        w->screenOrigin(ox, oy);
        int32_t x = 2, y = 1;
        w->localToScreen(x, y);
        EXPECT_EQ(x, ox + 2);
        EXPECT_EQ(y, oy + 1);
        w->screenToLocal(x, y);
        EXPECT_EQ(x, 2);
        EXPECT_EQ(y, 1);
    }
    int32_t x = 1, y = 1;
    drawnInside->translateTo(x, y, outer);
    // The offsets add up from the window to the ancestor: 3 inside inner and 7 inside outer make
    // 11 from 1. The outer window's own position of 20 does not count, as the result is in its
    // coordinates.
    EXPECT_EQ(x, 1 + 3 + 7);
    EXPECT_EQ(y, 1 + 4 + 5);
    drawnInside->translateFrom(x, y, outer);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    x = y = 0;
    inner->translateTo(x, y, nullptr);  // the parent
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 5);

    // A record is visible once its shown window is laid out; hidden, it
    // is not, and a windowless window counts as mapped.
    EXPECT_TRUE(inner->isMapped());
    EXPECT_FALSE(inner->needsMapping());
    inner->hide();
    EXPECT_FALSE(inner->isMapped());
    // The parent is hidden at this point, so the answer for a windowless window says nothing about
    // whether it can be seen.
    EXPECT_TRUE(drawnInside->isMapped());
    inner->show();
    EXPECT_TRUE(inner->isMapped());
}

// A window class with an active state of its own, as menu items have.
class Activatable : public FXWindow {
public:
    using FXWindow::FXWindow;
    // Sets the bit directly, since flags_ can be reached from a derived class and not from the
    // test. findActiveChild goes by this bit.
    void activate() { flags_ |= WINFLAG_ACTIVE; }
};

// A window that notes its refreshes.
class Refreshing : public FXWindow {
public:
    Refreshing(FXWindow* parent, std::string name, std::vector<std::string>* log)
        : FXWindow(parent), name_(std::move(name)), log_(log) {}
    // Notes the name before the refresh itself, so the log gives the order in which the windows
    // were called.
    void refresh() override {
        log_->push_back(name_);
        FXWindow::refresh();
    }

private:
    std::string name_;
    std::vector<std::string>* log_;
};

TEST_F(WindowStage, SmallStateQueries) {
    FXWindow* parent = child(root_, 0, 0, 60, 60, 0xFF00FF00u);
    auto* a = new Activatable(parent, 0, 0, 0, 10, 10);
    auto* b = new Activatable(parent, 0, 0, 0, 10, 10);
    made_.push_back(a);
    made_.push_back(b);
    EXPECT_EQ(parent->findActiveChild(), nullptr);
    b->activate();
    EXPECT_EQ(parent->findActiveChild(), b);
    a->activate();
    // a was activated after b but stands before it in the list, and list order decides.
    EXPECT_EQ(parent->findActiveChild(), a) << "the first in list order";

    EXPECT_FALSE(parent->isDropEnabled());
    parent->dropEnable();
    EXPECT_TRUE(parent->isDropEnabled());
    EXPECT_NE(parent->getFlags() & WINFLAG_DROP_TARGET, 0u);
    parent->dropDisable();
    EXPECT_FALSE(parent->isDropEnabled());

    EXPECT_FALSE(parent->isPopup());
    // For a plain window the 50 passed in makes no difference to the width.
    EXPECT_EQ(parent->getAltDefaultWidth(50), parent->getDefaultWidth());

    // A refresh of the subtree refreshes the children, depth first, then
    // the window itself.
    std::vector<std::string> order;
    auto* top = new Refreshing(root_, "top", &order);
    auto* mid = new Refreshing(top, "mid", &order);
    auto* leaf = new Refreshing(mid, "leaf", &order);
    auto* last = new Refreshing(top, "last", &order);
    // The casts give the list one element type. The order puts parents first, as the backward walk
    // in TearDown needs.
    for (FXWindow* w : {static_cast<FXWindow*>(top), static_cast<FXWindow*>(mid),
                        static_cast<FXWindow*>(leaf), static_cast<FXWindow*>(last)})
        made_.push_back(w);
    top->refreshSubtree();
    EXPECT_EQ(order, (std::vector<std::string>{"leaf", "mid", "last", "top"}));
}

TEST_F(WindowStage, DeletedCreatedWindowLeavesNoRecordForLaterEvents) {
    Recorder t;
    FXWindow* a = child(root_, 0, 0, 50, 50, 0xFF0000FFu);
    a->setTarget(&t);
    AppKit::Pump(*app_);
    // Puts the pointer on the window, so the application holds a reference to it when it is
    // deleted.
    post(GrEventType::Motion, 10, 10);
    EXPECT_EQ(app_->getCursorWindow(), a);
    GrWindow* record = a->record();
    ASSERT_NE(record, nullptr);
    // The command below deletes the object, so it must leave made_ first, and a must not be used
    // afterwards.
    forget(a);
    a->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Delete), nullptr);
    EXPECT_EQ(GrWindow::findAt(10, 10, false), GrWindow::root());
    // The application no longer points at the deleted window: the root has taken its place without
    // a new motion event.
    EXPECT_EQ(app_->getCursorWindow(), root_);
    post(GrEventType::Motion, 11, 11);
    post(GrEventType::LeftPress, 11, 11, 100);
    AppKit::Pump(*app_);
    EXPECT_EQ(pixel(10, 10), 0u);  // repainted with the root's black
}

TEST_F(WindowStage, PressGrabsThePointerUntilTheRelease) {
    std::vector<std::string> log;
    Recorder ta(&log, "a"), tb(&log, "b");
    FXWindow* a = child(root_, 0, 0, 40, 40, 0xFF0000FFu);
    FXWindow* b = child(root_, 60, 0, 40, 40, 0xFF00FF00u);
    a->setTarget(&ta);
    b->setTarget(&tb);
    AppKit::Pump(*app_);
    post(GrEventType::LeftPress, 10, 10, 100);
    // The press alone took the grab; the test did not call grab.
    EXPECT_TRUE(a->grabbed());
    log.clear();
    // Motion over b and the release there still go to a; a alone hears the
    // pointer leave it (the update walk's questions aside).
    post(GrEventType::Motion, 70, 10);
    post(GrEventType::LeftRelease, 70, 10, 200);
    EXPECT_FALSE(a->grabbed());
    const std::string update = ":" + std::to_string(MsgUpdate) + ":";
    // The update questions come as often as the pump asks them, so they are cut out before the log
    // is compared.
    log.erase(std::remove_if(log.begin(), log.end(),
                             [&](const std::string& m) { return m.find(update) != m.npos; }),
              log.end());
    // b hears nothing although the pointer is over it: its enter waits until the grab has ended.
    const std::vector<std::string> held = {"a:" + std::to_string(MsgLeave) + ":0",
                                           "a:" + std::to_string(MsgLeftButtonRelease) + ":0"};
    EXPECT_EQ(log, held);
    // The next motion crosses to b.
    log.clear();
    post(GrEventType::Motion, 71, 10);
    // a hears a leave here again, although it heard one during the grab. The crossing sends its
    // own pair once the pointer is free.
    const std::vector<std::string> crossed = {"a:" + std::to_string(MsgLeave) + ":0",
                                              "b:" + std::to_string(MsgEnter) + ":0"};
    EXPECT_EQ(log, crossed);
    // A window taking the grab from another tells it.
    a->grab();
    log.clear();
    b->grab();
    const std::vector<std::string> ungrabbed = {"a:" + std::to_string(MsgUngrabbed) + ":0"};
    EXPECT_EQ(log, ungrabbed);
    b->ungrab();
    // A window not created never grabs.
    FXWindow loose(root_);
    loose.grab();
    EXPECT_FALSE(loose.grabbed());
}

TEST_F(WindowStage, KeyboardGrabTakesKeysFromTheFocus) {
    Recorder tf, tg;
    auto* focus = new Focusable(root_, 0, 0, 0, 10, 10);
    made_.push_back(focus);
    FXWindow* grabber = child(root_, 20, 0, 10, 10, 0xFF000000u);
    focus->create();
    focus->show();
    focus->setTarget(&tf);
    grabber->setTarget(&tg);
    focus->setFocus();
    // The grab redirects the keys but leaves the focus where it is. That is why the key after
    // ungrabKeyboard reaches the focused window with no new setFocus.
    grabber->grabKeyboard();
    post(GrEventType::KeyPress, 0, 0, 0, 'k');
    auto keys = [](const Recorder& r) {
        int32_t n = 0;
        for (const AppKit::Received& m : r.received) n += m.type == MsgKeyPress;
        return n;
    };
    EXPECT_EQ(keys(tg), 1);
    EXPECT_EQ(keys(tf), 0);
    grabber->ungrabKeyboard();
    post(GrEventType::KeyPress, 0, 0, 0, 'k');
    EXPECT_EQ(keys(tf), 1);
    // Hiding the keyboard-grab window ends its grab.
    grabber->grabKeyboard();
    grabber->hide();
    EXPECT_FALSE(grabber->grabbedKeyboard());
}

using WindowDeathTest = WindowStage;

TEST_F(WindowDeathTest, DeletedTargetIsFatalWithoutReadingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FXWindow w(root_);
    auto* t = new Recorder;
    w.setTarget(t);
    delete t;
    // The child process dies and this one goes on, so the walk never ran here. The addresses
    // differ from run to run, hence a pattern in place of the exact text.
    EXPECT_DEATH(w.updateTree(),
                 "FXWindow::onUpdate: 0x[0-9a-f]+ references a deleted target "
                 "object at 0x[0-9a-f]+\\.");
    w.setTarget(nullptr);
}

TEST_F(WindowDeathTest, ReparentMisuse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Declared so that every window outlives its children here.
    FXWindow top(root_), other(&top), inner(&top), deeper(&inner);
    EXPECT_DEATH(inner.reparent(nullptr), Exactly("FXWindow::reparent: NULL parent specified.\n"));
    EXPECT_DEATH(root_->reparent(&top),
                 Exactly("FXWindow::reparent: cannot reparent root window.\n"));
    EXPECT_DEATH(top.reparent(&other),
                 Exactly("FXWindow::reparent: cannot reparent toplevel window.\n"));
    // The parent inner has is an ordinary one, but the root as the new parent is refused with the
    // same text: a window can neither stop being a toplevel window nor become one.
    EXPECT_DEATH(inner.reparent(root_),
                 Exactly("FXWindow::reparent: cannot reparent toplevel window.\n"));
    // deeper lies below inner, so this move would tie the tree into a ring.
    EXPECT_DEATH(inner.reparent(&deeper),
                 Exactly("FXWindow::reparent: new parent is child of window.\n"));
    top.create();
    other.create();
    // The new parent is created and inner is not. Once inner and deeper are created as well, the
    // move further down succeeds.
    EXPECT_DEATH(inner.reparent(&other), Exactly("FXWindow::reparent: window not created yet.\n"));
    inner.reparent(&top);  // the current parent: nothing
    EXPECT_EQ(inner.getParent(), &top);
    inner.create();
    deeper.create();
    // The move changes both trees, the toolkit's links and the graphics records, and puts the
    // window last among its new siblings. other was declared before deeper, so the new parent
    // still outlives it.
    deeper.reparent(&other);
    EXPECT_EQ(deeper.record()->parent, other.record());
    EXPECT_EQ(deeper.getParent(), &other);
    EXPECT_EQ(other.getLast(), &deeper);
}

TEST_F(WindowDeathTest, CreateBeforeParent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FXWindow top(root_), inner(&top);
    // top is not created yet, so there is no record that inner's record could be placed under.
    // Creation has to go from the root downwards.
    EXPECT_DEATH(inner.create(),
                 Exactly("FXWindow::create: trying to create window before creating parent "
                         "window.\n"));
}

}  // namespace

namespace {

// The default port with its bell counted.
class BellPort : public FXScreenPort {
public:
    // Counts in place of ringing and does not call the base class.
    void bell() override { bells += 1; }
    int32_t bells = 0;
};

// A root window that records the keyboard changes it hears of.
class KeyboardRoot : public FXWindow {
    FXDECLARE(KeyboardRoot)
public:
    using FXWindow::FXWindow;
    // Keeps the data pointer and then lets FXWindow's handler pass the change on. The pointer is
    // stored and not read, so the test can compare addresses.
    int32_t onHeard(FXObject* sender, FXSelector sel, void* data) {
        heard.push_back(data);
        return onKeyboardChanged(sender, sel, data);
    }
    std::vector<void*> heard;
};
const FXMapEntry kKeyboardRootMap[] = {
    FXMAPFUNC(MsgKeyboardChanged, 0, KeyboardRoot, onHeard),
};
// The 1 is the number of rows in the map above and has to grow with it.
FXIMPLEMENT_ABSTRACT(KeyboardRoot, FXWindow, kKeyboardRootMap, 1)

// A window that keeps what the event record said while it painted.
class ExposeProbe : public FXWindow {
public:
    using FXWindow::FXWindow;
    // Painting can also happen with no current event, so the pointer is tested first. The base
    // class then paints as usual, so the probe looks like any plain window on the screen.
    void paintEntry(const FXRectangle& area, FXPaintDevice* device) override {
        if (const FXEventRecord* e = getApp()->getEvent()) {
            painted.push_back(e->rect);
            synthetic = e->synthetic;
        }
        FXWindow::paintEntry(area, device);
    }
    std::vector<FXRectangle> painted;
    bool synthetic = false;
};

// The factory in the test below captures nothing, so it hands the window it made to the test
// through this variable.
KeyboardRoot* gKeyboardRoot = nullptr;

}  // namespace

// A layout or lock change comes from the graphics layer through the event
// callback the application registered: the root window hears of it with the
// layout's data, and every change rings the bell.
TEST(KeyboardChange, RootHearsEveryChangeAndTheBellRings) {
    BellPort port;
    FXScreenPort::install(&port);
    FXWindow::installDesktop();
    FXDesktopParts& parts = FXDesktop();
    // FXDesktop gives a reference to shared state, so the old factory is kept and put back after
    // the application is gone; otherwise later tests would get this root window too.
    auto savedRoot = parts.makeRootWindow;
    // Set before the application is built, because its root window comes from this factory.
    parts.makeRootWindow = [](FXApp* app, FXVisual* visual) -> FXWindow* {
        gKeyboardRoot = new KeyboardRoot(app, visual);
        return gKeyboardRoot;
    };
    {
        AppKit::Stage stage(AppKit::ModeOf(kW, kH, 32));
        AppKit::InputFeed feed;
        FXApp app(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(app, {"prog"});
        app.create();
        AppKit::Pump(app);
        ASSERT_EQ(app.getRootWindow(), gKeyboardRoot);
        GrEventHook hook = GrWindow::eventHook();
        ASSERT_NE(hook, nullptr);
        // The names are static, so the addresses that the root window stored are still good when
        // they are compared after the loop.
        static const char16_t kLayouts[2][3] = {u"de", u"us"};
        for (const char16_t* name : kLayouts) {
            GrEvent e;
            e.type = GrEventType::LayoutChanged;
            e.data = name;
            // Calls the application's callback directly, as the graphics layer would. The root has
            // heard of the change when this returns, with no pump between.
            hook(&e);
        }
        ASSERT_EQ(gKeyboardRoot->heard.size(), 2u);
        EXPECT_EQ(gKeyboardRoot->heard[0], kLayouts[0]);
        EXPECT_EQ(gKeyboardRoot->heard[1], kLayouts[1]);
        // One ring for each of the two changes.
        EXPECT_EQ(port.bells, 2);
    }
    parts.makeRootWindow = savedRoot;
    gKeyboardRoot = nullptr;
    FXWindow::uninstallDesktop();
    // port is a local of this test, so the default port must be back before it goes out of scope.
    FXScreenPort::install(nullptr);
}

// An exposure paints at once, and the handlers painting see its rectangle
// in window coordinates and that it is no user input.
TEST_F(WindowStage, ExposureTellsPaintersItsRectangle) {
    auto* probe = new ExposeProbe(root_, 0, 10, 20, 60, 40);
    made_.push_back(probe);
    probe->create();
    probe->show();
    AppKit::Pump(*app_);
    // The first showing painted the whole window; dropping that leaves the exposure asked for
    // below.
    probe->painted.clear();
    probe->updateRect(5, 6, 20, 10);
    AppKit::Pump(*app_);
    ASSERT_FALSE(probe->painted.empty());
    const FXRectangle r = probe->painted.back();
    // The damage lies at (15, 26) on the screen, as the window stands at (10, 20). The painter
    // must see (5, 6), its own coordinates.
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.w, 20);
    EXPECT_EQ(r.h, 10);
    EXPECT_TRUE(probe->synthetic);
}
