// The event queue (time-outs on the monotonic clock, wake-ups and posts from
// other threads) and the window tree's damage and expose events, over the
// file-backed screen.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "graphics/tests/screen_support.h"

namespace {

using GrTest::Events;
using GrTest::ScreenTest;

// A mouse fed by the test.
struct FakeMouse {
    // Function-local statics give one mutex and one queue for the whole binary, so the captureless
    // hooks, the test body and its threads all reach the same objects.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::deque<GrEvent>& queue() {
        static std::deque<GrEvent> q;
        return q;
    }
    // Replaces the two mouse hooks in the shared table. The lambdas capture nothing and go through
    // the static accessors, so no object has to outlive the test.
    static void install() {
        GrInputHooks& in = GrInputHooks::get();
        in.mouseHasInput = [] {
            std::lock_guard<std::mutex> lock(mutex());
            return !queue().empty();
        };
        in.mouseTake = [](GrEvent& e) {
            std::lock_guard<std::mutex> lock(mutex());
            // The emptiness check is made again here because mouseHasInput releases the mutex
            // before this hook takes it; front() on an empty deque would be undefined.
            if (queue().empty()) return false;
            e = queue().front();
            queue().pop_front();
            return true;
        };
    }
    // The event is queued and the inner block has released the mutex before post() runs. A wait
    // that wakes up therefore finds the event already there and does not block on the lock.
    static void push(const GrEvent& e) {
        {
            std::lock_guard<std::mutex> lock(mutex());
            queue().push_back(e);
        }
        GrEventQueue::post();
    }
};

class EventQueueTest : public ScreenTest {
protected:
    // The final repaint leaves no damage behind. Expose events are delivered ahead of mouse
    // events, so any left over would be the first thing the waits in these tests return.
    void SetUp() override {
        ASSERT_TRUE(Open(ModeOf(40, 30, 32, 8, 8, 8)));
        FakeMouse::install();
        RepaintAll();
    }
    // The hook table and the queue outlive the fixture object. An event left in the queue would
    // otherwise turn up in the next test that installs the mouse.
    void TearDown() override {
        GrInputHooks::get() = GrInputHooks{};
        FakeMouse::queue().clear();
        ScreenTest::TearDown();
    }
};

TEST_F(EventQueueTest, TimeOutReturnsFalseAfterTheTimeOut) {
    GrEvent e;
    // 500000 microseconds are half a second. The lower bound of 0.49 leaves 10 ms for rounding,
    // and the upper one of 5.0 allows for a loaded machine.
    const timeval half{0, 500000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GrEventQueue::wait(e, &half));
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(s, 0.49);
    EXPECT_LT(s, 5.0);
    // A time-out of zero polls: the call returns false instead of blocking when nothing is queued.
    const timeval poll{0, 0};
    EXPECT_FALSE(GrEventQueue::wait(e, &poll));
    EXPECT_FALSE(GrEventQueue::pending());
}

TEST_F(EventQueueTest, WakeUpFromAnotherThreadEndsAnUnlimitedWait) {
    std::thread t([] {
        // The pause makes it likely that the main thread is already inside wait() when the lock is
        // asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A worker's GUI section: it gets the lock only while the GUI waits.
        GrEventQueue::lockGui();
        GrEventQueue::unlockGuiAndWake(true);
    });
    GrEvent e;
    // No limit is given, so only the worker's wake-up can end this call. The result is false
    // because a wake-up brings no event. The wait must come before the join: the worker gets its
    // lock only while the GUI waits, and joining first would leave both threads blocked.
    EXPECT_FALSE(GrEventQueue::wait(e, nullptr));
    t.join();
}

TEST_F(EventQueueTest, PostDeliversItsEventWithTheWindowUnderThePointer) {
    GrWindow* w = GrWindow::create(nullptr, 10, 10, 10, 10, nullptr);
    w->show();
    // Uses up the expose event that show() causes, so that the press is the first event the wait
    // below returns.
    RepaintAll();
    std::thread t([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GrEvent m;
        m.type = GrEventType::LeftPress;
        // The window covers columns and rows 10 to 19, so (12, 15) lies inside it.
        m.x = 12;
        m.y = 15;
        FakeMouse::push(m);
    });
    GrEvent e;
    // Ten seconds are far more than the worker's 50 ms. A lost wake-up then fails the test instead
    // of hanging it.
    const timeval limit{10, 0};
    ASSERT_TRUE(GrEventQueue::wait(e, &limit));
    t.join();
    EXPECT_EQ(e.type, GrEventType::LeftPress);
    EXPECT_EQ(e.window, w);
    EXPECT_EQ(e.state, 0u);  // no keyboard
    // Outside every window: the root.
    GrEvent m;
    m.type = GrEventType::Motion;
    m.x = 1;
    m.y = 1;
    FakeMouse::push(m);
    // Asking does not take the event: the wait after it still returns the motion.
    EXPECT_TRUE(GrEventQueue::pending());
    ASSERT_TRUE(GrEventQueue::wait(e, nullptr));
    EXPECT_EQ(e.window, GrWindow::root());
    w->destroy();
}

TEST_F(EventQueueTest, ExposeEventsComeFirst) {
    GrWindow* w = GrWindow::create(nullptr, 5, 5, 10, 10, nullptr);
    w->show();
    // The motion is queued before the first wait, yet the expose of the window just shown is
    // returned ahead of it.
    GrEvent m;
    m.type = GrEventType::Motion;
    FakeMouse::push(m);
    GrEvent e;
    ASSERT_TRUE(GrEventQueue::wait(e, nullptr));
    EXPECT_EQ(e.type, GrEventType::Expose);
    EXPECT_EQ(e.window, w);
    // The rectangle is in the window's own coordinates: the window stands at (5, 5) on the screen,
    // but its area starts at (0, 0).
    EXPECT_EQ(e.rect, (GrRect{0, 0, 10, 10}));
    // Nothing was painted in between, yet the expose does not come again: handing the event out is
    // enough to use it up.
    ASSERT_TRUE(GrEventQueue::wait(e, nullptr));
    EXPECT_EQ(e.type, GrEventType::Motion);
    w->destroy();
}

class WindowTest : public ScreenTest {
protected:
    // The size set here is repeated in Damage() and in the pixel indices (y * 100 + x) of the
    // tests, so all of them must change together. Repainting and clearing the log let each test
    // see only its own damage and events.
    void SetUp() override {
        ASSERT_TRUE(Open(ModeOf(100, 80, 32, 8, 8, 8)));
        RepaintAll();
        Events().clear();
    }
    static GrWindow* Make(GrWindow* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                          GrColor colour) {
        // The colour is an integer carried in the pointer argument, not an address. The tests that
        // read pixels find it again where the window was painted.
        GrWindow* win =
            GrWindow::create(parent, x, y, w, h, reinterpret_cast<void*>(uintptr_t(colour)));
        win->show();
        return win;
    }
    // The invalid part of the screen.
    static GrRegion Damage() {
        // Damage is not stored as such: it is the whole screen less the region the window tree
        // counts as valid.
        GrRegion d(GrRect{0, 0, 100, 80});
        d.subtract(GrWindow::validRegion());
        return d;
    }
    // Each region is subtracted from a copy of the other, and both rests must be empty. This
    // compares areas, so it does not matter how either region is split into rectangles.
    static bool Same(const GrRegion& a, const GrRegion& b) {
        GrRegion x(a), y(b);
        x.subtract(b);
        y.subtract(a);
        return !x.notEmpty() && !y.notEmpty();
    }
    std::vector<uint32_t> Pixels() { return standin_->colours(standin_->memory(devicePath())); }
};

TEST_F(WindowTest, FindAtEdgesHiddenWindowsAndShadows) {
    GrWindow* a = Make(nullptr, 10, 10, 30, 20, 0x0000FF);
    GrWindow* b = Make(nullptr, 20, 15, 30, 20, 0x00FF00);
    RepaintAll();
    // The screen is 100 pixels wide, so column 100 is the first one outside and (99, 79) is the
    // last pixel that still belongs to the root.
    EXPECT_EQ(GrWindow::findAt(100, 20, false), nullptr);
    EXPECT_EQ(GrWindow::findAt(-1, 20, false), nullptr);
    EXPECT_EQ(GrWindow::findAt(99, 79, false), GrWindow::root());
    // The point lies in both windows: a covers columns 10 to 39 and b columns 20 to 49. The one
    // made later is on top.
    EXPECT_EQ(GrWindow::findAt(25, 20, false), b);
    b->hide();
    EXPECT_EQ(GrWindow::findAt(25, 20, false), a);
    b->show();
    b->setShadow(true);
    // The right edge of b is at 50, so column 52 can only hit its shadow. The last argument
    // decides whether the shadow counts as part of the window.
    EXPECT_EQ(GrWindow::findAt(52, 25, false), GrWindow::root());
    EXPECT_EQ(GrWindow::findAt(52, 25, true), b);
    // Raising the top window changes nothing.
    RepaintAll();
    b->raise();
    EXPECT_FALSE(Damage().notEmpty());
    b->destroy();
    a->destroy();
}

TEST_F(WindowTest, DamageOfShowHideMoveRaiseAndLower) {
    GrWindow* a = Make(nullptr, 10, 10, 30, 20, 0x0000FF);
    GrWindow* b = Make(nullptr, 20, 15, 30, 20, 0x00FF00);
    RepaintAll();
    // Show: exactly the visible area, children included.
    GrWindow* c = GrWindow::create(nullptr, 60, 40, 20, 20, nullptr);
    // The child's position is given in screen coordinates. It lies inside c, so showing both
    // damages just the rectangle of c.
    GrWindow* cc = GrWindow::create(c, 62, 42, 5, 5, nullptr);
    cc->show();
    c->show();
    EXPECT_TRUE(Same(Damage(), GrRegion(GrRect{60, 40, 80, 60})));
    RepaintAll();
    // Hide: its area, now shown by what lies below.
    b->hide();
    EXPECT_TRUE(Same(Damage(), GrRegion(GrRect{20, 15, 50, 35})));
    RepaintAll();
    b->show();
    RepaintAll();
    // Lower: the part of a that b covered... none of a's own, b's area under a.
    b->lower();
    // The overlap of a (10,10 to 40,30) and b (20,15 to 50,35) is 20,15 to 40,30. Lowering and
    // raising b change what is seen only there.
    GrRegion covered(GrRect{20, 15, 40, 30});
    EXPECT_TRUE(Same(Damage(), covered));
    RepaintAll();
    // Raise: the part that comes to the front.
    b->raise();
    EXPECT_TRUE(Same(Damage(), covered));
    RepaintAll();
    // Move: the old and the new place.
    b->moveTo(25, 15);
    // The old place 20,15 to 50,35 and the new one 25,15 to 55,35 share their rows, so their union
    // is one rectangle.
    GrRegion moved(GrRect{20, 15, 55, 35});
    EXPECT_TRUE(Same(Damage(), moved));
    RepaintAll();
    Events().clear();
    // A move to the present position must neither send an event nor damage anything.
    b->moveTo(25, 15);
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(Damage().notEmpty());
    cc->destroy();
    c->destroy();
    b->destroy();
    a->destroy();
}

TEST_F(WindowTest, ExposeOrderIsTopLeftFirstOneWindowAtATime) {
    // With nothing valid the whole screen is damaged, so the root takes part in the expose round
    // as well.
    GrWindow::validRegion().destroy();
    GrWindow* a = Make(nullptr, 10, 10, 30, 20, 0x0000FF);
    GrWindow* b = Make(nullptr, 20, 15, 30, 20, 0x00FF00);
    std::vector<std::pair<GrWindow*, GrRect>> got;
    GrEvent e;
    while (GrWindow::nextExpose(&e)) {
        got.push_back({e.window, e.rect});
        GrTest::ScreenTest::PaintExpose(e);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, GrWindow::root());
    EXPECT_EQ(got[0].second, (GrRect{0, 0, 100, 80}));
    EXPECT_EQ(got[1].first, a);
    // The event gives the full rectangle of a, although b covers its lower right part.
    EXPECT_EQ(got[1].second, (GrRect{0, 0, 30, 20}));
    EXPECT_EQ(got[2].first, b);
    EXPECT_EQ(got[2].second, (GrRect{0, 0, 30, 20}));
    const auto px = Pixels();
    // The samples are (12, 12), in a alone, (30, 20), in the overlap where b is on top, and (5,
    // 5), on the bare root.
    EXPECT_EQ(px[12 * 100 + 12], 0x0000FFu);
    EXPECT_EQ(px[20 * 100 + 30], 0x00FF00u);
    EXPECT_EQ(px[5 * 100 + 5], 0u);
    b->destroy();
    a->destroy();
}

TEST_F(WindowTest, ShadowIsPaintedDarkenedAndNotExposedAsTheWindow) {
    // A white window over the whole screen serves as the ground on which the darkening is
    // measured.
    GrWindow* back = Make(nullptr, 0, 0, 100, 80, 0xFFFFFF);
    RepaintAll();
    // The toolkit repaints the windows under a shadow when asked.
    GrWindow::setEventHook([](GrEvent* ev) {
        if (ev->type == GrEventType::Expose) PaintExpose(*ev);
    });
    GrWindow* w =
        GrWindow::create(nullptr, 20, 20, 30, 20, reinterpret_cast<void*>(uintptr_t(0x0000FF)));
    w->setShadow(true);
    w->show();
    EXPECT_NE(w->flags & GrWindow::kHasShadow, 0u);
    GrEvent e;
    ASSERT_TRUE(GrWindow::nextExpose(&e));
    EXPECT_EQ(e.window, w);
    PaintExpose(e);
    // The shadow's repaint went to the window below through its expose context.
    while (GrWindow::nextExpose(&e)) PaintExpose(e);
    const auto px = Pixels();
    // The window ends at column 50 and row 40, so (52, 30) lies just right of it and (30, 42) just
    // below it.
    const uint32_t shadow = px[30 * 100 + 52];  // right strip
    const uint32_t bottom = px[42 * 100 + 30];  // bottom strip
    EXPECT_EQ(shadow, bottom);
    EXPECT_LT(shadow & 0xFF, 0xFFu);
    EXPECT_GT(shadow & 0xFF, 0x80u);
    // Row 22 is two rows below the window's top, yet still white: the right strip starts lower
    // than the window does. Column 56, checked further down, is already past the strip.
    EXPECT_EQ(px[22 * 100 + 52], 0xFFFFFFu);  // above the strip's start: no shadow
    EXPECT_EQ(px[30 * 100 + 30], 0x0000FFu);
    EXPECT_EQ(px[30 * 100 + 56], 0xFFFFFFu);
    EXPECT_TRUE(standin_->savePng(devicePath(), picturePath("shadow")));
    w->destroy();
    back->destroy();
}

TEST_F(WindowTest, NoExposeWhileTheDisplayIsInactive) {
    GrScreen::displayActive = false;
    GrWindow* a = Make(nullptr, 10, 10, 30, 20, 0x0000FF);
    GrEvent e;
    // EXPECT rather than ASSERT, so that the flag is set back even if this check fails. The damage
    // is kept meanwhile and comes out as an event once the display is active.
    EXPECT_FALSE(GrWindow::nextExpose(&e));
    GrScreen::displayActive = true;
    ASSERT_TRUE(GrWindow::nextExpose(&e));
    EXPECT_EQ(e.window, a);
    a->destroy();
}

TEST_F(WindowTest, CreateAndMoveSendTheirEvents) {
    GrWindow* a = GrWindow::create(nullptr, 10, 10, -5, 20, nullptr);
    // The negative width becomes 0, so left and right are both 10, while the height of 20 is kept.
    EXPECT_EQ(a->rect, (GrRect{10, 10, 10, 30}));
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[0].type, GrEventType::Create);
    EXPECT_EQ(Events()[1].type, GrEventType::Configure);
    a->destroy();
    GrWindow* b = GrWindow::create(nullptr, 10, 10, 5, 5, nullptr);
    GrWindow* child = GrWindow::create(b, 11, 11, 2, 2, nullptr);
    Events().clear();
    b->moveTo(30, 40);
    // Moving the parent sends one event in all, though the child moves with it by (20, 30): from
    // 11,11 to 31,41.
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].rect, (GrRect{30, 40, 35, 45}));
    EXPECT_EQ(child->rect, (GrRect{31, 41, 33, 43}));
    child->destroy();
    b->destroy();
}

}  // namespace
