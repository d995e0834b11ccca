// Windows on the stand-in screen: the tree and its link order, geometry
// rules, the records and damage the graphics layer gets, painted pixels,
// input reaching the right window, the focus chain, and deleted windows and
// targets that later events never reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "graphics/event_queue.h"
#include "graphics/window.h"
#include "kit/app_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_screen_port.h"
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
#define WINDOW_TEST_IGNORE_LEAK(p) __lsan_ignore_object(p)
#else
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
        made_.erase(std::remove(made_.begin(), made_.end(), win), made_.end());
    }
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
    FXWindow* root_ = nullptr;
    std::vector<FXWindow*> made_;
};

TEST_F(WindowStage, RootHoldsTheScreenRecordAndCoversTheScreen) {
    ASSERT_NE(root_, nullptr);
    EXPECT_TRUE(root_->isCreated());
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
    EXPECT_EQ(a.getKey(), 1);
    EXPECT_EQ(c.getKey(), 3);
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
    EXPECT_EQ(root_->indexOfChild(&d), -1);
    EXPECT_EQ(root_->indexOfChild(&a), 2);
    EXPECT_EQ(root_->childAtIndex(-1), nullptr);
    EXPECT_EQ(root_->childAtIndex(3), nullptr);
    EXPECT_EQ(root_->numChildren(), 3);
    EXPECT_TRUE(root_->containsChild(&d));
    EXPECT_TRUE(d.isChildOf(root_));
    EXPECT_FALSE(d.isChildOf(&d));
    EXPECT_EQ(FXWindow::commonAncestor(&d, &b), root_);
    EXPECT_EQ(FXWindow::commonAncestor(&d, nullptr), root_);
    EXPECT_EQ(d.getTopAncestor(), root_);
}

TEST_F(WindowStage, SizesAndLayoutRules) {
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
    EXPECT_EQ(w.record()->rect, (GrRect{30, 40, 50, 50}));
}

TEST_F(WindowStage, ChildRecordsSitAtScreenPositions) {
    FXWindow* a = child(root_, 10, 20, 50, 40, 0xFF0000FF);
    FXWindow* b = child(a, 5, 6, 10, 10, 0xFF00FF00);
    EXPECT_EQ(b->record()->parent, a->record());
    EXPECT_EQ(b->record()->owner, b);
    EXPECT_EQ(b->record()->rect, (GrRect{15, 26, 25, 36}));
    a->move(0, 0);
    EXPECT_EQ(b->record()->rect, (GrRect{5, 6, 15, 16}));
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
    GrRegion damage(GrRect{0, 0, int32_t(kW), int32_t(kH)});
    damage.subtract(GrWindow::validRegion());
    EXPECT_EQ(damage.bounds(), (GrRect{10, 10, 30, 30}));
    AppKit::Pump(*app_);
}

TEST_F(WindowStage, ClicksEnterAndLeaveReachTheWindowUnderThePointer) {
    std::vector<std::string> log;
    Recorder ta(&log, "a"), tb(&log, "b");
    FXWindow* a = child(root_, 0, 0, 80, 80, 0xFF0000FFu);
    FXWindow* b = child(a, 10, 10, 20, 20, 0xFF00FF00u);
    a->setTarget(&ta);
    b->setTarget(&tb);
    AppKit::Pump(*app_);
    log.clear();
    post(GrEventType::Motion, 50, 50);
    post(GrEventType::Motion, 15, 15);
    post(GrEventType::Motion, 100, 100);
    const std::string enter = std::to_string(MsgEnter), leave = std::to_string(MsgLeave);
    const std::vector<std::string> crossing = {"a:" + enter + ":0", "b:" + enter + ":0",
                                               "b:" + leave + ":0", "a:" + leave + ":0"};
    EXPECT_EQ(log, crossing);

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
        int32_t seen = -1;
        auto grab = [&](Recorder&, uint32_t type, uint32_t, void* data) {
            if (type == MsgLeftButtonPress) seen = static_cast<FXEventRecord*>(data)->click;
            return 1;
        };
        ta.action = grab;
        tb.action = grab;
        post(GrEventType::LeftPress, p.x, p.y, p.time);
        post(GrEventType::LeftRelease, p.x, p.y, p.time + 10);
        EXPECT_EQ(seen, p.click) << p.x << "," << p.y << " at " << p.time;
    }
    ta.action = nullptr;
    tb.action = nullptr;
    // The event record gives window coordinates.
    FXEventRecord at;
    tb.action = [&](Recorder&, uint32_t type, uint32_t, void* data) {
        if (type == MsgRightButtonPress) at = *static_cast<FXEventRecord*>(data);
        return 1;
    };
    post(GrEventType::RightPress, 25, 27, 5000);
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
    EXPECT_TRUE(shell->hasFocus());
    EXPECT_EQ(shell->getFocus(), one);
    EXPECT_EQ(app_->getFocusWindow(), one);
    two->setFocus();
    EXPECT_FALSE(one->hasFocus());
    EXPECT_EQ(shell->getFocus(), two);
    EXPECT_EQ(app_->getFocusWindow(), two);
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
        for (const AppKit::Received& m : r.received) n += m.type == MsgKeyPress;
        return n;
    };
    EXPECT_EQ(keys(t1), 0);
    // A hidden window loses the focus; keys no longer reach it.
    two->hide();
    EXPECT_FALSE(two->hasFocus());
    EXPECT_NE(app_->getFocusWindow(), two);
    t2.received.clear();
    post(GrEventType::KeyPress, 0, 0, 0, 'r');
    EXPECT_EQ(keys(t2), 0);
    t2.action = nullptr;
}

TEST_F(WindowStage, UpdateWalkAsksTargets) {
    Recorder t;
    t.answer = 1;
    FXWindow w(root_);
    w.setTarget(&t);
    w.setSelector(42);
    w.updateTree();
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
    EXPECT_EQ(w.getPendingRefresh(), 0xFFFFFFFFu);
}

TEST_F(WindowStage, EnableCommandAnswers) {
    FXWindow w(root_);
    w.show();
    EXPECT_EQ(w.handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Enable), nullptr), 0);
    w.hide();  // a hidden window counts as not enabled
    EXPECT_EQ(w.handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Enable), nullptr), 1);
}

TEST_F(WindowStage, DeletedCreatedWindowLeavesNoRecordForLaterEvents) {
    Recorder t;
    FXWindow* a = child(root_, 0, 0, 50, 50, 0xFF0000FFu);
    a->setTarget(&t);
    AppKit::Pump(*app_);
    post(GrEventType::Motion, 10, 10);
    EXPECT_EQ(app_->getCursorWindow(), a);
    GrWindow* record = a->record();
    ASSERT_NE(record, nullptr);
    forget(a);
    a->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::Delete), nullptr);
    EXPECT_EQ(GrWindow::findAt(10, 10, false), GrWindow::root());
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
    EXPECT_TRUE(a->grabbed());
    log.clear();
    // Motion over b and the release there still go to a; a alone hears the
    // pointer leave it (the update walk's questions aside).
    post(GrEventType::Motion, 70, 10);
    post(GrEventType::LeftRelease, 70, 10, 200);
    EXPECT_FALSE(a->grabbed());
    const std::string update = ":" + std::to_string(MsgUpdate) + ":";
    log.erase(std::remove_if(log.begin(), log.end(),
                             [&](const std::string& m) { return m.find(update) != m.npos; }),
              log.end());
    const std::vector<std::string> held = {"a:" + std::to_string(MsgLeave) + ":0",
                                           "a:" + std::to_string(MsgLeftButtonRelease) + ":0"};
    EXPECT_EQ(log, held);
    // The next motion crosses to b.
    log.clear();
    post(GrEventType::Motion, 71, 10);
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
    EXPECT_DEATH(inner.reparent(root_),
                 Exactly("FXWindow::reparent: cannot reparent toplevel window.\n"));
    EXPECT_DEATH(inner.reparent(&deeper),
                 Exactly("FXWindow::reparent: new parent is child of window.\n"));
    top.create();
    other.create();
    EXPECT_DEATH(inner.reparent(&other), Exactly("FXWindow::reparent: window not created yet.\n"));
    inner.reparent(&top);  // the current parent: nothing
    EXPECT_EQ(inner.getParent(), &top);
    inner.create();
    deeper.create();
    deeper.reparent(&other);
    EXPECT_EQ(deeper.record()->parent, other.record());
    EXPECT_EQ(deeper.getParent(), &other);
    EXPECT_EQ(other.getLast(), &deeper);
}

TEST_F(WindowDeathTest, CreateBeforeParent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FXWindow top(root_), inner(&top);
    EXPECT_DEATH(inner.create(),
                 Exactly("FXWindow::create: trying to create window before creating parent "
                         "window.\n"));
}

}  // namespace

namespace {

// The default port with its bell counted.
class BellPort : public FXScreenPort {
public:
    void bell() override { bells += 1; }
    int32_t bells = 0;
};

// A root window that records the keyboard changes it hears of.
class KeyboardRoot : public FXWindow {
public:
    using FXWindow::FXWindow;
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgKeyboardChanged) heard.push_back(data);
        return FXWindow::onDefault(sender, sel, data);
    }
    std::vector<void*> heard;
};

// A window that keeps what the event record said while it painted.
class ExposeProbe : public FXWindow {
public:
    using FXWindow::FXWindow;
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
    auto savedRoot = parts.makeRootWindow;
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
        static const char16_t kLayouts[2][3] = {u"de", u"us"};
        for (const char16_t* name : kLayouts) {
            GrEvent e;
            e.type = GrEventType::LayoutChanged;
            e.data = name;
            hook(&e);
        }
        ASSERT_EQ(gKeyboardRoot->heard.size(), 2u);
        EXPECT_EQ(gKeyboardRoot->heard[0], kLayouts[0]);
        EXPECT_EQ(gKeyboardRoot->heard[1], kLayouts[1]);
        EXPECT_EQ(port.bells, 2);
    }
    parts.makeRootWindow = savedRoot;
    gKeyboardRoot = nullptr;
    FXWindow::uninstallDesktop();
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
    probe->painted.clear();
    probe->updateRect(5, 6, 20, 10);
    AppKit::Pump(*app_);
    ASSERT_FALSE(probe->painted.empty());
    const FXRectangle r = probe->painted.back();
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.w, 20);
    EXPECT_EQ(r.h, 10);
    EXPECT_TRUE(probe->synthetic);
}
