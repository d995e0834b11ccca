// Buffered windows paint into a back buffer of their size and copy from
// it: an expose of an area the buffer holds paints nothing again, a marked
// rectangle is painted anew alone, and a refresh or a new size starts a new
// buffer. The screen shows the same pixels either way.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/app_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_window.h"

namespace {

// A composite that counts its own paints (its background colour fills it).
class Holder : public FXComposite {
public:
    Holder(FXWindow* parent, bool buffered) : FXComposite(parent, 0, 0, 0, 40, 20) {
        if (buffered) flags_ |= WINFLAG_BUFFERED;
        setBackColor(FXColorRef::makeColor(0xFF204060u));
    }
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        ++paints;
        FXComposite::paint(d, area);
    }
    int paints = 0;
};

// Paints a colour per column so that a wrong copy shows; counts its paints.
class Striped : public FXWindow {
public:
    Striped(FXWindow* parent, bool buffered, int32_t x = 0, int32_t y = 0, int32_t w = 40,
            int32_t h = 20)
        : FXWindow(parent, 0, x, y, w, h) {
        if (buffered) flags_ |= WINFLAG_BUFFERED;
        flags_ |= WINFLAG_SHOWN;
    }
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        areas.push_back(area);
        for (int32_t x = area.x; x < area.x + area.w; ++x) {
            d->setForeground(0xFF000000u | uint32_t(x * 5) | uint32_t(shade) << 8);
            d->fillRectangle(x, area.y, 1, area.h);
        }
    }
    std::vector<FXRectangle> areas;
    uint32_t shade = 0x40;
};

class Buffered : public ::testing::Test {
protected:
    static constexpr uint32_t kW = 40, kH = 20;
    void SetUp() override {
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(kW, kH, 32));
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
    }
    void TearDown() override {
        app_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    std::vector<uint32_t> screen() {
        std::vector<uint32_t> s =
            stage_->standin().colours(stage_->standin().memory(stage_->dir().File("dev/fb0")));
        for (auto& v : s) v &= 0xFFFFFFu;
        return s;
    }
    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<FXApp> app_;
};

TEST_F(Buffered, PaintsOnlyWhatTheBufferLacks) {
    // The plain window's screen is the oracle for the buffered one.
    std::vector<uint32_t> plain_screen;
    for (bool buffered : {false, true}) {
        auto* w = new Striped(app_->getRootWindow(), buffered);
        w->create();
        w->show();
        AppKit::Pump(*app_);
        ASSERT_FALSE(w->areas.empty());
        if (!buffered) {
            plain_screen = screen();
            delete w;
            continue;
        }
        EXPECT_EQ(screen(), plain_screen) << "the copy from the buffer shows the same pixels";
        // An expose of what the buffer holds paints nothing.
        const size_t painted = w->areas.size();
        w->paintEntry(FXRectangle{0, 0, 40, 20}, nullptr);
        EXPECT_EQ(w->areas.size(), painted);
        EXPECT_EQ(screen(), plain_screen);
        // A marked rectangle is painted anew, and only it.
        w->shade = 0x90;
        w->updateRect(10, 5, 4, 3);
        AppKit::Pump(*app_);
        ASSERT_EQ(w->areas.size(), painted + 1);
        const FXRectangle& r = w->areas.back();
        EXPECT_EQ(r.x, 10);
        EXPECT_EQ(r.y, 5);
        EXPECT_EQ(r.w, 4);
        EXPECT_EQ(r.h, 3);
        const std::vector<uint32_t> now = screen();
        EXPECT_EQ((now[6 * kW + 11] >> 8) & 0xFF, 0x90u);
        EXPECT_EQ((now[6 * kW + 20] >> 8) & 0xFF, 0x40u) << "outside it the buffer's old pixels";
        // A refresh drops the buffer: everything is painted again.
        w->refresh();
        AppKit::Pump(*app_);
        EXPECT_EQ((screen()[6 * kW + 20] >> 8) & 0xFF, 0x90u);
        // A new size starts a new buffer of that size.
        w->resize(30, 10);
        AppKit::Pump(*app_);
        EXPECT_EQ(w->areas.back().w, 30);
        delete w;
    }
}

// A buffered composite keeps its windowless children in its buffer as well:
// they show on the screen as in a plain composite, an expose of what the
// buffer holds paints neither the composite nor a child, and a child that
// changes is painted anew alone, its new pixels reaching the screen.
TEST_F(Buffered, CompositeKeepsItsWindowlessChildrenInItsBuffer) {
    std::vector<uint32_t> plain_screen;
    for (bool buffered : {false, true}) {
        auto* holder = new Holder(app_->getRootWindow(), buffered);
        auto* left = new Striped(holder, false, 2, 2, 10, 8);
        auto* right = new Striped(holder, false, 20, 4, 12, 10);
        left->markWindowless();
        right->markWindowless();
        holder->create();
        holder->show();
        AppKit::Pump(*app_);
        ASSERT_GT(holder->paints, 0);
        ASSERT_FALSE(left->areas.empty()) << "the children are painted inside the composite";
        ASSERT_FALSE(right->areas.empty());
        const std::vector<uint32_t> now = screen();
        EXPECT_EQ(now[1 * kW + 1], 0x204060u) << "the composite's own background";
        EXPECT_EQ((now[5 * kW + 25] >> 8) & 0xFF, 0x40u) << "a child's stripe";
        if (!buffered) {
            plain_screen = now;
            delete holder;
            continue;
        }
        EXPECT_EQ(now, plain_screen) << "the buffer's copy shows what the plain composite shows";
        const int paints = holder->paints;
        const size_t leftPaints = left->areas.size(), rightPaints = right->areas.size();
        holder->paintEntry(FXRectangle{0, 0, 40, 20}, nullptr);
        EXPECT_EQ(holder->paints, paints) << "the buffer held everything";
        EXPECT_EQ(left->areas.size(), leftPaints);
        EXPECT_EQ(right->areas.size(), rightPaints);
        EXPECT_EQ(screen(), plain_screen);
        // The right child changes: only its area is painted again.
        right->shade = 0x90;
        right->update();
        AppKit::Pump(*app_);
        EXPECT_EQ(left->areas.size(), leftPaints) << "the other child came from the buffer";
        ASSERT_EQ(right->areas.size(), rightPaints + 1);
        EXPECT_EQ(right->areas.back().w, 12);
        EXPECT_EQ(right->areas.back().h, 10);
        const std::vector<uint32_t> after = screen();
        EXPECT_EQ((after[5 * kW + 25] >> 8) & 0xFF, 0x90u) << "the changed child's new pixels";
        EXPECT_EQ((after[5 * kW + 5] >> 8) & 0xFF, 0x40u);
        delete holder;
    }
}

}  // namespace
