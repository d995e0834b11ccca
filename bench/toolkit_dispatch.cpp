// bench-links: toolkit graphics_standin
// Input dispatch: pointer motion and key presses posted through the
// graphics layer's input hooks to a 1024 x 768 x 32 stand-in screen that
// holds a tree of 40 toolkit windows. The peer is the budget the toolkit
// must meet on the recovery media's slowest machines: 200,000 events per
// second for events that start no refresh, and 0.5 ms for a key press with
// the update walk it starts over the 40 windows. Prints both figures and
// each as a ratio of the budget (above 1 is better than the budget).
// Usage: bench_toolkit_dispatch [motion events (default 200000)] [keys (default 20000)]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/screen_input.h"
#include "graphics/event_queue.h"
#include "graphics/fb_device.h"
#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_registry.h"
#include "graphics/screen.h"
#include "graphics/standin/fb_standin.h"
#include "processor/platform.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_object.h"
#include "toolkit/fx_screen_port.h"
#include "toolkit/fx_window.h"

namespace {

constexpr uint32_t kW = 1024, kH = 768;

std::deque<GrEvent> gFeed;
bool FeedHasInput() {
    return !gFeed.empty();
}
bool FeedTake(GrEvent& event) {
    if (gFeed.empty()) return false;
    event = gFeed.front();
    gFeed.pop_front();
    return true;
}

bool FontFiles(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(BENCH_FONT_RESOURCES_DIR, name, out);
}

// Answers every update it is asked, as a widget's target does.
class Target : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void*) override {
        if (FXSELTYPE(sel) == MsgUpdate) ++asked;
        return 1;
    }
    uint64_t asked = 0;
};

// Takes the focus and consumes key presses, which starts the update walk.
class Leaf : public FXWindow {
public:
    Leaf(FXWindow* parent, int32_t x, int32_t y, int32_t w, int32_t h)
        : FXWindow(parent, 0, x, y, w, h) {
        flags_ |= WINFLAG_SHOWN;
    }
    bool canFocus() const override { return true; }
    // Keys reach windows without a handler of their own here.
    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) == MsgKeyPress) return 1;
        return FXWindow::onDefault(sender, sel, data);
    }
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void Drain(FXApp& app) {
    // Events, then the update walk they started, to the end.
    while (app.peekEvent() || app.runPass(false)) app.runPass(false);
}

}  // namespace

int main(int argc, char** argv) {
    const int motions = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 20000;

    char tmpl[] = "/tmp/bench_toolkit_dispatch.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    Platform::SetRoot(dir);
    mkdir((dir + "/dev").c_str(), 0755);
    mkdir((dir + "/home").c_str(), 0755);
    setenv("HOME", (dir + "/home").c_str(), 1);
    GrFbStandin::Mode mode;
    mode.xres = kW;
    mode.yres = kH;
    mode.bitsPerPixel = 32;
    mode.redLength = mode.greenLength = mode.blueLength = 8;
    mode.lineLength = kW * 4;
    auto standin = std::make_unique<GrFbStandin>(mode);
    standin->createFile(dir + "/dev/fb0");
    GrFbDevice::install(standin.get());
    BenchSupport::TakeOnlyGivenInput(&FeedHasInput, &FeedTake);
    GrFontFiles::setHook(&FontFiles);
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    FXWindow::installDesktop();

    double motionRate = 0, keyMs = 0;
    uint64_t asked = 0;
    {
        auto app = std::make_unique<FXApp>(FXString(u"Bench"), FXString(u"Vendor"));
        char prog[] = "bench";
        char* args[] = {prog, nullptr};
        int n = 1;
        app->init(n, args);
        app->create();
        Drain(*app);
        FXWindow* root = app->getRootWindow();
        // One top window, 3 rows of 13 leaves: 40 windows.
        Target target;
        auto* top = new Leaf(root, 0, 0, int32_t(kW), int32_t(kH));
        top->setTarget(&target);
        std::vector<Leaf*> leaves;
        for (int i = 0; i < 39; ++i) {
            auto* leaf = new Leaf(top, (i % 13) * 78 + 4, (i / 13) * 250 + 4, 70, 240);
            leaf->setTarget(&target);
            leaves.push_back(leaf);
        }
        // Plain windows create no children of their own.
        top->create();
        for (Leaf* leaf : leaves) leaf->create();
        top->show();
        Drain(*app);
        leaves[0]->setFocus();
        Drain(*app);

        // Motion inside one leaf: no enter, leave or refresh.
        uint32_t time = 1000;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < motions; i += 1000) {
            for (int j = 0; j < 1000; ++j) {
                GrEvent e;
                e.type = GrEventType::Motion;
                e.x = 10 + (j % 50);
                e.y = 10 + (j % 200);
                e.time = ++time;
                gFeed.push_back(e);
            }
            GrEventQueue::post();
            Drain(*app);
        }
        const double motionSecs = Seconds(std::chrono::steady_clock::now() - t0);
        motionRate = motionSecs > 0 ? double(motions) / motionSecs : 0;

        // Each key press consumed: the update walk over all 40 windows.
        target.asked = 0;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < keys; ++i) {
            GrEvent e;
            e.type = GrEventType::KeyPress;
            e.keysym = 'a';
            e.time = ++time;
            gFeed.push_back(e);
            GrEventQueue::post();
            Drain(*app);
        }
        const double keySecs = Seconds(std::chrono::steady_clock::now() - t0);
        keyMs = keys > 0 ? keySecs * 1000.0 / keys : 0;
        asked = target.asked;
        // Plain windows do not delete their children either.
        for (Leaf* leaf : leaves) delete leaf;
        delete top;
        Drain(*app);
    }
    FXWindow::uninstallDesktop();
    GrScreen::close();
    GrScreen::closeDevice();
    GrFbDevice::install(nullptr);
    FXScreenPort::install(nullptr);
    GrFontRegistry::unload();
    GrFontRegistry::unregisterKind(kGrFontKindFT);
    GrFontFiles::setHook(nullptr);
    Platform::SetRoot("");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    std::printf("pointer motion without refresh: %.0f events/s (budget 200000, ratio %.2f)\n",
                motionRate, motionRate / 200000.0);
    std::printf("key press with update walk over 40 windows: %.4f ms (budget 0.5, ratio %.2f)\n",
                keyMs, keyMs > 0 ? 0.5 / keyMs : 0.0);
    std::printf("updates asked per key: %.1f\n", keys > 0 ? double(asked) / keys : 0.0);
    return 0;
}
