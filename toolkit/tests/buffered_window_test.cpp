// Buffered windows paint into a back buffer of their size and copy from
// it: an expose of an area the buffer holds paints nothing again, a marked
// rectangle is painted anew alone, and a refresh or a new size starts a new
// buffer. The screen shows the same pixels either way.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kit/app_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_window.h"

namespace {

// Paints a colour per column so that a wrong copy shows; counts its paints.
class Striped : public FXWindow {
public:
    Striped(FXWindow* parent, bool buffered) : FXWindow(parent, 0, 0, 0, 40, 20) {
        if (buffered) flags_ |= WINFLAG_BUFFERED;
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

}  // namespace
