// The selection, the clipboard and drag and drop between windows of one
// application on the stand-in screen: ownership moves with its lost and
// gained messages, data requests reach the owner and come back to the
// asker, and a drag sends enter, motion, leave and drop to the windows
// under the pointer as it moves.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/app_kit.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_window.h"

namespace {

// A top-level window whose target records what the window passes on to it
// (selection, clipboard and drag messages) and may act on it.
class Probe : public FXWindow {
    struct Recorder : public FXObject {
        Probe* probe = nullptr;
        int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
            const uint32_t type = FXSELTYPE(sel);
            const bool exchange = (type >= MsgSelectionLost && type <= MsgSelectionRequest) ||
                                  (type >= MsgClipboardLost && type <= MsgClipboardRequest) ||
                                  (type >= MsgDndEnter && type <= MsgDndRequest);
            if (!exchange) return FXObject::onDefault(sender, sel, data);
            probe->got.push_back(type);
            if (type == MsgDndMotion) {
                const auto* e = static_cast<const FXEventRecord*>(data);
                probe->motions.emplace_back(e->winX, e->winY);
            }
            if (probe->action) probe->action(type, data);
            return FXObject::onDefault(sender, sel, data);
        }
    };

public:
    Probe(FXWindow* parent, int32_t x, int32_t y) : FXWindow(parent, 0, x, y, 20, 20) {
        recorder_.probe = this;
        setTarget(&recorder_);
    }
    std::vector<uint32_t> got;
    std::vector<std::pair<int32_t, int32_t>> motions;
    std::function<void(uint32_t, void*)> action;

private:
    Recorder recorder_;
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(100, 40, 32));
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
        for (int i = 0; i < 3; ++i) {
            probes_[i] = new Probe(app_->getRootWindow(), 30 * i, 10);
            probes_[i]->create();
            probes_[i]->show();
        }
        AppKit::Pump(*app_);
    }
    void TearDown() override {
        for (Probe* p : probes_) delete p;
        app_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<FXApp> app_;
    Probe* probes_[3] = {};
};

TEST_F(Exchange, SelectionAndClipboardMoveBetweenOwnersAndAnswerRequests) {
    const struct {
        uint32_t origin;
        uint32_t lost, gained, request;
        bool (FXWindow::*acquire)(const uint32_t*, uint32_t);
        bool (FXWindow::*release)();
        bool (FXWindow::*has)() const;
    } cases[] = {
        {0, MsgSelectionLost, MsgSelectionGained, MsgSelectionRequest, &FXWindow::acquireSelection,
         &FXWindow::releaseSelection, &FXWindow::hasSelection},
        {1, MsgClipboardLost, MsgClipboardGained, MsgClipboardRequest, &FXWindow::acquireClipboard,
         &FXWindow::releaseClipboard, &FXWindow::hasClipboard},
    };
    for (const auto& c : cases) {
        Probe *a = probes_[0], *b = probes_[1], *asker = probes_[2];
        a->got.clear();
        b->got.clear();
        const uint32_t text = 7, other = 9;
        const uint32_t types[] = {text, other};
        ASSERT_TRUE((a->*c.acquire)(types, 1));
        EXPECT_TRUE((a->*c.has)());
        EXPECT_EQ(a->got, (std::vector<uint32_t>{c.gained}));
        ASSERT_TRUE((b->*c.acquire)(types, 2));
        EXPECT_EQ(a->got, (std::vector<uint32_t>{c.gained, c.lost}));
        EXPECT_FALSE((a->*c.has)());
        EXPECT_TRUE((b->*c.has)());
        std::vector<uint32_t> offered;
        ASSERT_TRUE(asker->inquireDNDTypes(c.origin, offered));
        EXPECT_EQ(offered, (std::vector<uint32_t>{text, other}));
        EXPECT_TRUE(asker->offeredDNDType(c.origin, other));
        EXPECT_FALSE(asker->offeredDNDType(c.origin, 3));

        // The owner answers a request for its type with setDNDText.
        uint32_t asked = 0;
        b->action = [&](uint32_t type, void* data) {
            if (type != c.request) return;
            asked = uint32_t(static_cast<FXEventRecord*>(data)->code);
            b->setDNDText(c.origin, FXString(u"Grüße"));
        };
        FXString got;
        ASSERT_TRUE(asker->getDNDText(c.origin, text, got));
        EXPECT_EQ(asked, text);
        EXPECT_EQ(got, FXString(u"Grüße"));
        // An owner that does not answer gives nothing.
        b->action = nullptr;
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_FALSE(asker->getDNDData(c.origin, text, bytes));
        EXPECT_TRUE(bytes.empty());

        b->got.clear();
        EXPECT_TRUE((b->*c.release)());
        EXPECT_EQ(b->got, (std::vector<uint32_t>{c.lost}));
        EXPECT_FALSE((b->*c.release)()) << "released already";
        EXPECT_FALSE(asker->inquireDNDTypes(c.origin, offered));
        EXPECT_FALSE(asker->getDNDData(c.origin, text, bytes));
    }
    // An owner that goes away is forgotten with its types.
    auto* gone = new Probe(app_->getRootWindow(), 0, 0);
    gone->create();
    const uint32_t t = 5;
    gone->acquireSelection(&t, 1);
    delete gone;
    std::vector<uint32_t> offered;
    EXPECT_FALSE(probes_[0]->inquireDNDTypes(0, offered));
}

TEST_F(Exchange, DragVisitsTheWindowsUnderThePointer) {
    Probe *source = probes_[0], *first = probes_[1], *second = probes_[2];
    const uint32_t type = 11;
    ASSERT_TRUE(source->beginDrag(&type, 1));
    EXPECT_TRUE(source->isDragging());
    EXPECT_FALSE(source->beginDrag(&type, 1)) << "already dragging";
    // The first target accepts and holds motion inside its left half.
    first->action = [&](uint32_t t, void*) {
        if (t != MsgDndMotion) return;
        first->acceptDrop(1);
        first->setDragRectangle(30, 10, 10, 20);
    };
    second->action = [&](uint32_t t, void*) {
        if (t == MsgDndMotion) second->acceptDrop(4);
    };
    ASSERT_TRUE(source->handleDrag(33, 12, 3));
    EXPECT_EQ(first->got, (std::vector<uint32_t>{MsgDndEnter, MsgDndMotion}));
    EXPECT_EQ(first->motions.back(), std::make_pair(3, 2)) << "window coordinates";
    EXPECT_TRUE(first->isDropTarget());
    EXPECT_EQ(source->didAccept(), 3u) << "the proposed action";
    // Inside the held rectangle: no further motion; outside it: motion.
    source->handleDrag(36, 20, 3);
    EXPECT_EQ(first->got.size(), 2u);
    source->handleDrag(45, 20, 3);
    EXPECT_EQ(first->got.size(), 3u);
    // Over the next window: leave the first, enter the second.
    source->handleDrag(65, 15, 2);
    EXPECT_EQ(first->got.back(), uint32_t(MsgDndLeave));
    EXPECT_EQ(second->got, (std::vector<uint32_t>{MsgDndEnter, MsgDndMotion}));
    EXPECT_EQ(source->didAccept(), 4u);
    EXPECT_FALSE(source->endDrag(true));
    EXPECT_EQ(second->got.back(), uint32_t(MsgDndDrop));
    EXPECT_FALSE(source->isDragging());

    // A drag ended without an accepted action leaves instead of dropping.
    second->got.clear();
    second->action = nullptr;
    ASSERT_TRUE(source->beginDrag(&type, 1));
    source->handleDrag(65, 15, 2);
    source->endDrag(true);
    EXPECT_EQ(second->got, (std::vector<uint32_t>{MsgDndEnter, MsgDndMotion, MsgDndLeave}));
    // The drag's own data comes from its source.
    ASSERT_TRUE(source->beginDrag(&type, 1));
    source->action = [&](uint32_t t, void*) {
        if (t == MsgDndRequest) source->setDNDData(2, {4, 5, 6});
    };
    std::vector<uint8_t> data;
    EXPECT_TRUE(second->getDNDData(2, type, data));
    EXPECT_EQ(data, (std::vector<uint8_t>{4, 5, 6}));
    source->endDrag(false);
}

TEST_F(Exchange, MisuseIsFatal) {
    EXPECT_DEATH(probes_[0]->beginDrag(nullptr, 0), "beginDrag: should have at least one type");
    EXPECT_DEATH(probes_[0]->acquireSelection(nullptr, 0),
                 "acquireSelection: should have at least one type to select");
    const uint32_t t = 1;
    probes_[0]->beginDrag(&t, 1);
    EXPECT_DEATH(probes_[0]->handleDrag(1, 1, 9), "handleDrag: illegal drag action");
    probes_[0]->endDrag(false);
}

}  // namespace
