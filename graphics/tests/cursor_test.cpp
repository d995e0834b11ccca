// The software cursor over the file-backed screen: saved background and
// picture exact at every step of a move, the cut at the screen edge, the
// access scope hiding it only where drawing meets it and once per outermost
// scope, and a mouse-like thread moving it while the GUI thread draws.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>

#include "graphics/cursor.h"
#include "graphics/screen_lock.h"
#include "graphics/tests/screen_support.h"
#include "processor/thread.h"

namespace {

constexpr int32_t kW = 80, kH = 60, kPad = 8;
constexpr int32_t kCw = 8, kCh = 10, kHot = 1;

class CountingCursor : public GrMaskedCursor {
public:
    using GrMaskedCursor::GrMaskedCursor;
    void hide(const GrRect& r) override {
        if (!r.isEmpty()) ++hides;
        GrMaskedCursor::hide(r);
    }
    int hides = 0;
};

class CursorTest : public GrTest::ScreenTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(Open(ModeOf(kW, kH, 32, 8, 8, 8, 0, kPad)));
        // A background where every pixel differs from its neighbours.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const uint32_t v = uint32_t(x * 0x030507 + y * 0x110D0B) & 0xFFFFFF;
                std::memcpy(GrScreen::frameBuffer + y * GrScreen::lineLength + 4 * x, &v, 4);
            }
        background_ = Screen();
        auto* img = new GrImage;
        img->init(kCw, kCh, 0);
        std::unique_ptr<GrContext> c(img->createContext());
        c->setForeground(0xFFFFFF);
        c->fillRegion(GrRegion(GrRect{0, 0, kCw, kCh}));
        c->setForeground(0x0000FF);
        c->drawLine(0, 0, kCw - 1, kCh - 1);
        auto* mask = new GrBitmap;
        mask->init(kCw, kCh);
        // A triangle: row j holds j + 1 pixels (capped at the width).
        std::vector<uint8_t> bits(size_t(mask->pitch()) * kCh, 0);
        for (int32_t j = 0; j < kCh; ++j)
            for (int32_t i = 0; i <= j && i < kCw; ++i)
                bits[j * mask->pitch() + i / 8] |= 1 << (i & 7);
        mask->setBits(bits.data());
        picture_.assign(size_t(kCw) * kCh, 0);
        for (int32_t j = 0; j < kCh; ++j)
            for (int32_t i = 0; i < kCw; ++i)
                std::memcpy(&picture_[j * kCw + i], img->pixels + 4 * (j * kCw + i), 4);
        maskBits_ = bits;
        cursor_ = new CountingCursor(img, mask, kHot, kHot);
    }
    void TearDown() override {
        GrCursor::stopPointer();
        delete cursor_;
        GrTest::ScreenTest::TearDown();
    }

    std::vector<uint32_t> Screen() const {
        std::vector<uint32_t> out(size_t(kW) * kH);
        for (int32_t y = 0; y < kH; ++y)
            std::memcpy(&out[y * kW], GrScreen::frameBuffer + y * GrScreen::lineLength, 4 * kW);
        return out;
    }
    bool MaskBit(int32_t i, int32_t j) const {
        return (maskBits_[j * ((kCw + 7) / 8) + i / 8] >> (i & 7)) & 1;
    }
    // The background with the cursor's picture at (x, y), cut to the screen.
    std::vector<uint32_t> WithCursor(const std::vector<uint32_t>& bg, int32_t x, int32_t y) const {
        std::vector<uint32_t> out = bg;
        for (int32_t j = 0; j < kCh; ++j)
            for (int32_t i = 0; i < kCw; ++i) {
                const int32_t sx = x - kHot + i, sy = y - kHot + j;
                if (sx < 0 || sy < 0 || sx >= kW || sy >= kH || !MaskBit(i, j)) continue;
                out[sy * kW + sx] = picture_[j * kCw + i];
            }
        return out;
    }
    // Padding bytes of every line stay as the device file had them.
    void ExpectPaddingUntouched() const {
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t k = 4 * kW; k < GrScreen::lineLength; ++k)
                ASSERT_EQ(GrScreen::frameBuffer[y * GrScreen::lineLength + k], 0xA5);
    }
    void Start(int32_t x, int32_t y) {
        GrPointer::set(x, y);
        GrCursor::setCurrent(cursor_);
        GrCursor::startPointer();
    }
    void MoveTo(int32_t x, int32_t y) {
        GrPointer::set(x, y);
        GrCursor::moveTo(x, y);
    }

    std::vector<uint32_t> background_, picture_;
    std::vector<uint8_t> maskBits_;
    CountingCursor* cursor_ = nullptr;
};

TEST_F(CursorTest, MovesLeaveTheBackgroundExactAndTheCursorWhole) {
    Start(20, 20);
    ASSERT_EQ(Screen(), WithCursor(background_, 20, 20));
    // Steps of 3 pixels in every direction, overlapping each time, then jumps.
    const int32_t steps[][2] = {{3, 0},   {3, 0},  {0, 3},  {3, 3},  {-3, 0}, {0, -3},
                                {-3, -3}, {-3, 3}, {3, -3}, {-1, 0}, {0, 1},  {30, 20}};
    int32_t x = 20, y = 20;
    for (const auto& s : steps) {
        x += s[0];
        y += s[1];
        MoveTo(x, y);
        ASSERT_EQ(Screen(), WithCursor(background_, x, y)) << x << "," << y;
    }
    // Half past the right edge, and partly above the top.
    for (const auto& p :
         {std::pair{kW - 4, 30}, std::pair{kW - 1, 31}, std::pair{kW - 2, 0}, std::pair{3, -4}}) {
        MoveTo(p.first, p.second);
        ASSERT_EQ(Screen(), WithCursor(background_, p.first, p.second))
            << p.first << "," << p.second;
    }
    GrCursor::stopPointer();
    EXPECT_EQ(Screen(), background_);
    ExpectPaddingUntouched();
}

TEST_F(CursorTest, DrawingHidesTheCursorOnlyWhereItMeetsItAndOncePerScope) {
    Start(40, 30);
    GrContext* screen = GrScreen::screenContext;
    screen->setForeground(0x00FF00);
    screen->fillRegion(GrRegion(GrRect{0, 0, 10, 10}));
    EXPECT_EQ(cursor_->hides, 0);
    std::vector<uint32_t> bg = background_;
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) bg[y * kW + x] = 0x00FF00;
    ASSERT_EQ(Screen(), WithCursor(bg, 40, 30));

    // Over it: hidden before the first pixel, back on top afterwards.
    screen->fillRegion(GrRegion(GrRect{35, 25, 50, 40}));
    EXPECT_EQ(cursor_->hides, 1);
    for (int32_t y = 25; y < 40; ++y)
        for (int32_t x = 35; x < 50; ++x) bg[y * kW + x] = 0x00FF00;
    ASSERT_EQ(Screen(), WithCursor(bg, 40, 30));

    // A copy of many per-pixel reads and writes: one hide for the whole copy.
    std::unique_ptr<GrContext> window(
        GrScreen::screenContextFactory(GrRegion(GrRect{30, 20, 60, 50}), 30, 20));
    window->copyFromContext({0, 0, 30, 30}, screen, 0, 0);
    EXPECT_EQ(cursor_->hides, 2);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 30; ++x) bg[(20 + y) * kW + 30 + x] = bg[y * kW + x];
    ASSERT_EQ(Screen(), WithCursor(bg, 40, 30));

    // While a scope is open the mouse cannot move it; the scope's end
    // brings it to the pointer's latest position.
    {
        GrScreenLock scope(GrRect{0, 0, 1, 1});
        MoveTo(10, 45);
        EXPECT_EQ(cursor_->x, 40);
    }
    EXPECT_EQ(cursor_->x, 10);
    ASSERT_EQ(Screen(), WithCursor(bg, 10, 45));

    // The same cursor made current again changes nothing.
    GrCursor::setCurrent(cursor_);
    ASSERT_EQ(Screen(), WithCursor(bg, 10, 45));
    GrCursor::stopPointer();
    EXPECT_EQ(Screen(), bg);
}

// Drawing whose area surrounds the cursor without covering it: the bounding
// box meets the cursor, the drawn pixels do not, and the cursor stays on the
// screen untouched (no flicker, no hide).
TEST_F(CursorTest, DrawingAroundTheCursorDoesNotHideIt) {
    Start(40, 30);
    // The cursor covers {39, 29, 47, 39}; the hole keeps a margin round it.
    const GrRect outer{30, 20, 60, 50}, hole{37, 27, 49, 41};
    GrRegion ring(outer);
    ring.subtractRect(hole);
    struct Case {
        const char* name;
        // Draws on the screen; returns the device pixels it changed, in
        // the expected picture `bg`.
        void (*draw)(const GrRegion& ring, std::vector<uint32_t>& bg);
    };
    const Case cases[] = {
        {"fill of a ring on the whole screen",
         [](const GrRegion& ring, std::vector<uint32_t>& bg) {
             GrScreen::screenContext->setForeground(0x00FF00);
             GrScreen::screenContext->fillRegion(ring);
             for (int32_t y = 0; y < kH; ++y)
                 for (int32_t x = 0; x < kW; ++x)
                     if (ring.contains(x, y)) bg[y * kW + x] = 0x00FF00;
         }},
        {"fill of a window partly covered by another",
         [](const GrRegion& ring, std::vector<uint32_t>& bg) {
             std::unique_ptr<GrContext> window(GrScreen::screenContextFactory(ring, 30, 20));
             window->setForeground(0xFF0000);
             window->fillRegion(GrRegion(GrRect{0, 0, 30, 30}));
             for (int32_t y = 0; y < kH; ++y)
                 for (int32_t x = 0; x < kW; ++x)
                     if (ring.contains(x, y)) bg[y * kW + x] = 0x0000FF;
         }},
        {"copy into a window partly covered by another",
         [](const GrRegion& ring, std::vector<uint32_t>& bg) {
             std::unique_ptr<GrContext> window(GrScreen::screenContextFactory(ring, 30, 20));
             window->copyFromContext({0, 0, 30, 30}, GrScreen::screenContext, 0, 0);
             const std::vector<uint32_t> before = bg;
             for (int32_t y = 0; y < 30; ++y)
                 for (int32_t x = 0; x < 30; ++x)
                     if (ring.contains(30 + x, 20 + y))
                         bg[(20 + y) * kW + 30 + x] = before[y * kW + x];
         }},
        {"line across a window partly covered by another",
         [](const GrRegion& ring, std::vector<uint32_t>& bg) {
             std::unique_ptr<GrContext> window(GrScreen::screenContextFactory(ring, 30, 20));
             window->setForeground(0xFFFFFF);
             window->drawLine(0, 0, 29, 29);
             for (int32_t k = 0; k < 30; ++k)
                 if (ring.contains(30 + k, 20 + k)) bg[(20 + k) * kW + 30 + k] = 0xFFFFFF;
         }},
        {"bitmap across a window partly covered by another",
         [](const GrRegion& ring, std::vector<uint32_t>& bg) {
             std::unique_ptr<GrContext> window(GrScreen::screenContextFactory(ring, 30, 20));
             GrBitmap b;
             b.init(30, 30);  // all clear: every pixel in the background
             window->setBackground(0x00FFFF);
             window->drawBitmap(0, 0, &b);
             for (int32_t y = 0; y < kH; ++y)
                 for (int32_t x = 0; x < kW; ++x)
                     if (ring.contains(x, y)) bg[y * kW + x] = 0xFFFF00;
         }},
        {"filled pie across a window partly covered by another",
         [](const GrRegion& ring, std::vector<uint32_t>& bg) {
             std::unique_ptr<GrContext> window(GrScreen::screenContextFactory(ring, 30, 20));
             window->setForeground(0x0080FF);
             window->fillArc(0, 0, 29, 29, 0, 23040);
             // The same drawing on an image of the screen's format.
             GrImage img;
             img.init(kW, kH, 0);
             std::memcpy(img.pixels, bg.data(), 4 * bg.size());
             std::unique_ptr<GrContext> c(img.createContext());
             c->setOrigin(30, 20);
             GrRegion clip(ring);
             clip.offset(-30, -20);
             c->setClipRegion(clip);
             c->setForeground(0x0080FF);
             c->fillArc(0, 0, 29, 29, 0, 23040);
             std::memcpy(bg.data(), img.pixels, 4 * bg.size());
         }},
    };
    std::vector<uint32_t> bg = background_;
    for (const Case& c : cases) {
        c.draw(ring, bg);
        EXPECT_EQ(cursor_->hides, 0) << c.name;
        ASSERT_EQ(Screen(), WithCursor(bg, 40, 30)) << c.name;
    }
    // The same ring with the hole filled in covers the cursor: hidden once,
    // drawn over, and back on top.
    GrScreen::screenContext->setForeground(0x00FF00);
    GrScreen::screenContext->fillRegion(GrRegion(outer));
    EXPECT_EQ(cursor_->hides, 1);
    for (int32_t y = outer.y1; y < outer.y2; ++y)
        for (int32_t x = outer.x1; x < outer.x2; ++x) bg[y * kW + x] = 0x00FF00;
    ASSERT_EQ(Screen(), WithCursor(bg, 40, 30));
}

TEST_F(CursorTest, AnotherCursorMadeCurrentInsideAScopeLeavesNoTrace) {
    Start(40, 30);
    auto* img = new GrImage;
    img->init(4, 4, 0);
    std::unique_ptr<GrContext> c(img->createContext());
    c->setForeground(0x00FFFF);
    c->fillRegion(GrRegion(GrRect{0, 0, 4, 4}));
    auto* mask = new GrBitmap;
    mask->init(4, 4);
    const uint8_t bits[4] = {0x0F, 0x0F, 0x0F, 0x0F};
    mask->setBits(bits);
    GrCursor* other = GrCursor::create(img, mask, 0, 0);
    {
        // A scope far from the cursor: the old picture is still on screen.
        GrScreenLock scope(GrRect{0, 0, 2, 2});
        GrCursor::setCurrent(other);
    }
    std::vector<uint32_t> want = background_;
    for (int32_t y = 30; y < 34; ++y)
        for (int32_t x = 40; x < 44; ++x) want[y * kW + x] = 0xFFFF00;
    EXPECT_EQ(Screen(), want);
    GrCursor::stopPointer();
    EXPECT_EQ(Screen(), background_);
    delete other;
}

TEST_F(CursorTest, WithoutAMouseThreadNoCursorIsDrawn) {
    GrPointer::set(20, 20);
    GrCursor::setCurrent(cursor_);
    GrScreen::screenContext->setForeground(0x123456);
    GrScreen::screenContext->fillRegion(GrRegion(GrRect{15, 15, 30, 30}));
    MoveTo(25, 25);
    for (int32_t y = 15; y < 30; ++y)
        for (int32_t x = 15; x < 30; ++x) ASSERT_EQ(Screen()[y * kW + x], 0x563412u);
}

TEST_F(CursorTest, AlphaCursorLeavesNoTrace) {
    auto* img = new GrImage;
    img->init(6, 6, kGrImageAlpha);
    std::vector<uint8_t> px(6 * 6 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        px[i] = 200, px[i + 1] = 10, px[i + 2] = 90, px[i + 3] = uint8_t(i * 6);
    img->importPixels(px.data(), 4);
    GrCursor* alpha = GrCursor::create(img, nullptr, 0, 0);
    GrPointer::set(5, 5);
    GrCursor::setCurrent(alpha);
    GrCursor::startPointer();
    EXPECT_NE(Screen(), background_);
    for (int32_t k = 0; k < 10; ++k) MoveTo(5 + 2 * k, 5 + k);
    GrCursor::stopPointer();
    EXPECT_EQ(Screen(), background_);
    delete alpha;
    EXPECT_EQ(GrCursor::current(), nullptr);
}

// The mouse-like thread: moves the cursor along a path while the GUI thread
// draws; started like the input threads, with every signal blocked.
struct Mover {
    std::atomic<bool> stop{false};
    std::atomic<bool> allBlocked{false};
    std::atomic<int32_t> moves{0};
};

void* MoverThread(void* arg) {
    auto* m = static_cast<Mover*>(arg);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    m->allBlocked = sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGUSR2) == 1 &&
                    sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
    int32_t k = 0;
    while (!m->stop.load() || m->moves.load() < 200) {
        const int32_t x = 5 + (k * 3) % (kW - 10), y = 5 + (k * 7) % (kH - 10);
        GrPointer::set(x, y);
        GrCursor::moveTo(x, y);
        ++k;
        m->moves.fetch_add(1);
    }
    return nullptr;
}

TEST_F(CursorTest, MouseThreadMovesTheCursorWhileTheGuiDraws) {
    Start(30, 30);
    Mover mover;
    pthread_t id;
    ASSERT_TRUE(Processor::StartBlockedThread(&id, &MoverThread, &mover));
    GrImage ref;
    ref.init(kW, kH, 0);
    std::unique_ptr<GrContext> rc(ref.createContext());
    // Seed the reference with the background.
    for (int32_t y = 0; y < kH; ++y)
        std::memcpy(ref.pixels + 4 * kW * y, &background_[y * kW], 4 * kW);
    for (int32_t i = 0; i < 300; ++i) {
        const GrRect r{(i * 13) % 60, (i * 17) % 45, (i * 13) % 60 + 20, (i * 17) % 45 + 15};
        for (GrContext* c : {GrScreen::screenContext, rc.get()}) {
            c->setForeground(GrColor(i * 0x010305));
            c->fillRegion(GrRegion(r));
            c->drawLine(r.x1, r.y2, r.x2, r.y1);
        }
    }
    mover.stop = true;
    pthread_join(id, nullptr);
    EXPECT_TRUE(mover.allBlocked.load());
    GrCursor::stopPointer();
    const std::vector<uint32_t> got = Screen();
    for (int32_t y = 0; y < kH; ++y)
        ASSERT_EQ(std::memcmp(&got[y * kW], ref.pixels + 4 * kW * y, 4 * kW), 0) << "row " << y;
    ExpectPaddingUntouched();
}

}  // namespace
