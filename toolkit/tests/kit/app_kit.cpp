#include "app_kit.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "graphics/fb_device.h"
#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_registry.h"
#include "graphics/screen.h"
#include "processor/platform.h"
#include "toolkit/fx_desktop.h"

namespace AppKit {

GrFbStandin::Mode ModeOf(uint32_t width, uint32_t height, uint32_t bpp) {
    GrFbStandin::Mode m;
    m.xres = width;
    m.yres = height;
    m.bitsPerPixel = bpp;
    if (bpp == 16) {
        m.redLength = 5;
        m.greenLength = 6;
        m.blueLength = 5;
    } else if (bpp == 32 || bpp == 24) {
        m.redLength = m.greenLength = m.blueLength = 8;
    }
    // Whole bytes per pixel, rounded up: 800 pixels at 16 bits give 800 * 2 = 1600 bytes a line,
    // at 24 bits 2400. Depths other than 16, 24 and 32 keep the channel lengths a default Mode
    // has.
    m.lineLength = width * ((bpp + 7) / 8);
    return m;
}

namespace {
// The place asked for is ignored: every name is looked up in the build's font folder.
bool FontFiles(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(FONT_RESOURCES_DIR, name, out);
}
}  // namespace

Stage::Stage(const GrFbStandin::Mode& mode) {
    oldInput_ = GrInputHooks::get();
    oldConsole_ = GrConsoleHooks::get();
    GrInputHooks& in = GrInputHooks::get();
    // With these hooks empty no real mouse or keyboard reaches the test. An InputFeed therefore
    // has to be made after the Stage, or its two mouse hooks would be wiped here.
    in.mouseOpen = nullptr;
    in.mouseClose = nullptr;
    in.mouseHasInput = nullptr;
    in.mouseTake = nullptr;
    in.keyboardHasByte = nullptr;
    in.keyboardDecode = nullptr;
    in.keyboardState = nullptr;
    in.consoleService = nullptr;
    GrConsoleHooks& con = GrConsoleHooks::get();
    con.openKeyboard = nullptr;
    con.closeKeyboard = nullptr;
    con.restoreConsoleInSignal = nullptr;
    Platform::SetRoot(dir_.Path());
    // The dev folder must exist before the framebuffer file can be created inside it.
    mkdir(dir_.File("dev").c_str(), 0755);
    mkdir(home().c_str(), 0755);
    standin_ = std::make_unique<GrFbStandin>(mode);
    standin_->createFile(dir_.File("dev/fb0"));
    GrFbDevice::install(standin_.get());
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change of the environment.
    if (const char* h = std::getenv("HOME")) {
        hadHome_ = true;
        oldHome_ = h;
    }
    setenv("HOME", home().c_str(), 1);
    unsetenv("FOXDIR");
    // The fonts from the build's resources; the application itself loads
    // the registry and registers the scalable kind when it opens the screen.
    GrFontFiles::setHook(&FontFiles);
}

Stage::~Stage() {
    GrScreen::close();
    GrScreen::closeDevice();
    GrFbDevice::install(nullptr);
    FXScreenPort::install(nullptr);
    GrFontRegistry::unload();
    GrFontRegistry::unregisterKind(kGrFontKindFT);
    GrFontFiles::setHook(nullptr);
    Platform::SetRoot("");
    // A HOME that was not set before is removed again rather than left as an empty string, which
    // programs can tell apart.
    if (hadHome_)
        setenv("HOME", oldHome_.c_str(), 1);
    else
        unsetenv("HOME");
}

std::string Stage::settingsFile(const std::string& vendor, const std::string& app) const {
    return home() + "/.foxrc/" + vendor + "/" + app;
}

// The argument strings are this call's own copies, so the pointers in argv hold only until it
// returns. The list ends with a null pointer that argc does not count, as in main: two arguments
// give argc 2 and three entries.
void Init(FXApp& app, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(args.size());
    app.init(argc, argv.data());
}

int32_t Pump(FXApp& app, int32_t limit) {
    // What the loop waits for may be a worker's result: on a loaded machine
    // it comes after the limit's passes, so the loop also has ten seconds
    // before it counts as one that never runs out of work (a whole test run
    // under the address sanitizer kept a loop busy past two). A loop that
    // runs out of work sooner is left at once.
    const auto start = std::chrono::steady_clock::now();
    int32_t passes = 0;
    bool busy = false;
    while ((busy = app.peekEvent())) {
        // Both bounds must be exceeded before giving up. A loop that does 1000 quick passes in a
        // second goes on, and so does a slow one with 50 passes after eleven seconds. Leaving here
        // keeps busy true, which fails the expectation below; running out of work leaves it false.
        if (passes >= limit && std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
            break;
        app.runPass(false);
        ++passes;
    }
    EXPECT_FALSE(busy) << "the loop never ran out of work";
    return passes;
}

namespace {
// Counted in microseconds and shared by all DrivenClock objects. It is not reset, so a later clock
// goes on from where the last one stopped.
std::atomic<int64_t> gDrivenNow{1000000};
}

DrivenClock::DrivenClock() {
    FXApp::setClock(&DrivenClock::now);
}
DrivenClock::~DrivenClock() {
    FXApp::setClock(nullptr);
}
// Milliseconds become microseconds: advance(250) adds 250000. Time stands still between calls, so
// timers come due only when the test moves the clock.
void DrivenClock::advance(int64_t milliseconds) {
    gDrivenNow.fetch_add(milliseconds * 1000);
}
int64_t DrivenClock::now() {
    return gDrivenNow.load();
}

namespace {
std::mutex gFeedMutex;
std::deque<GrEvent> gFeed;

bool FeedHasInput() {
    std::lock_guard<std::mutex> lock(gFeedMutex);
    return !gFeed.empty();
}
// Emptiness is checked again under this lock, since the answer of FeedHasInput may be out of date
// by the time an event is taken.
bool FeedTake(GrEvent& event) {
    std::lock_guard<std::mutex> lock(gFeedMutex);
    if (gFeed.empty()) return false;
    event = gFeed.front();
    gFeed.pop_front();
    return true;
}
}  // namespace

InputFeed::InputFeed() {
    GrInputHooks& hooks = GrInputHooks::get();
    old_ = hooks;
    hooks.mouseHasInput = &FeedHasInput;
    hooks.mouseTake = &FeedTake;
}

// Puts back just the two hooks the constructor replaced, so changes made to the others meanwhile
// stay. Events not yet taken are dropped, or they would turn up in the next feed.
InputFeed::~InputFeed() {
    GrInputHooks& hooks = GrInputHooks::get();
    hooks.mouseHasInput = old_.mouseHasInput;
    hooks.mouseTake = old_.mouseTake;
    std::lock_guard<std::mutex> lock(gFeedMutex);
    gFeed.clear();
}

// The inner block releases the mutex before the queue is told. The feed's hooks take the same
// non-recursive mutex and would deadlock if they ran inside that call.
void InputFeed::post(const GrEvent& event) {
    {
        std::lock_guard<std::mutex> lock(gFeedMutex);
        gFeed.push_back(event);
    }
    GrEventQueue::post();
}

size_t InputFeed::waiting() const {
    std::lock_guard<std::mutex> lock(gFeedMutex);
    return gFeed.size();
}

// The message is recorded before the action runs, so an action finds it at the back of received. A
// recorder named ok that gets type 2 with id 7 logs "ok:2:7". With an action set, its result is
// the answer and the answer field is not used.
int32_t Recorder::onDefault(FXObject*, FXSelector sel, void* data) {
    received.push_back(Received{FXSELTYPE(sel), FXSELID(sel), data});
    if (log_)
        log_->push_back(name_ + ":" + std::to_string(FXSELTYPE(sel)) + ":" +
                        std::to_string(FXSELID(sel)));
    return action ? action(*this, FXSELTYPE(sel), FXSELID(sel), data) : answer;
}

// Appends at the end, which fixes the sibling order. The parent does not own the child, and the
// child should have no parent yet, as it is not taken out of an earlier list.
void KitWindow::add(KitWindow* child) {
    child->parent = this;
    children.push_back(child);
}

// The window keeps its own children and is not deleted. Without a parent, as for the root, nothing
// happens.
void KitWindow::unlink() {
    if (!parent) return;
    auto& list = parent->children;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    parent = nullptr;
}

namespace {
KitWindows* gKitWindows = nullptr;

// The operations cast each handle straight back to a KitWindow, so they may only be given handles
// that came from KitWindow::handle.
FXWindowOps KitOps() {
    FXWindowOps ops;
    ops.object = [](FXWindow* w) -> FXObject* { return KitWindow::of(w); };
    ops.parent = [](FXWindow* w) -> FXWindow* {
        KitWindow* p = KitWindow::of(w)->parent;
        return p ? p->handle() : nullptr;
    };
    ops.firstChild = [](FXWindow* w) -> FXWindow* {
        auto& c = KitWindow::of(w)->children;
        return c.empty() ? nullptr : c.front()->handle();
    };
    // Finds the window in its parent's list and answers the one after it. In a list a, b, c the
    // sibling of a is b, and c has none.
    ops.nextSibling = [](FXWindow* w) -> FXWindow* {
        KitWindow* k = KitWindow::of(w);
        if (!k->parent) return nullptr;
        auto& c = k->parent->children;
        auto it = std::find(c.begin(), c.end(), k);
        return it == c.end() || it + 1 == c.end() ? nullptr : (*(it + 1))->handle();
    };
    ops.isShown = [](FXWindow* w) { return KitWindow::of(w)->shown; };
    ops.takesUpdate = [](FXWindow*) { return true; };
    // Walks up from the window itself, so a window counts as inside itself.
    ops.isInside = [](FXWindow* w, FXWindow* ancestor) {
        for (KitWindow* k = KitWindow::of(w); k; k = k->parent)
            if (k == KitWindow::of(ancestor)) return true;
        return false;
    };
    ops.owner = [](FXWindow* w) -> FXWindow* {
        KitWindow* o = KitWindow::of(w)->owner;
        return o ? o->handle() : nullptr;
    };
    return ops;
}
}  // namespace

KitWindows::KitWindows(std::vector<std::string>* log) : log_(log) {
    root_ = std::make_unique<KitWindow>(log, "root");
    gKitWindows = this;
    FXDesktopParts& parts = FXDesktop();
    parts.windows = KitOps();
    parts.makeRootWindow = [](FXApp*, FXVisual*) -> FXWindow* {
        return gKitWindows ? gKitWindows->root()->handle() : nullptr;
    };
    // The root belongs to root_, so the application's request to delete it must do nothing.
    parts.deleteRootWindow = [](FXWindow*) {};
}

KitWindows::~KitWindows() {
    FXDesktopParts& parts = FXDesktop();
    parts.windows = FXWindowOps{};
    parts.makeRootWindow = nullptr;
    parts.deleteRootWindow = nullptr;
    gKitWindows = nullptr;
}

// Each window is held by its own pointer, so addresses handed out earlier stay valid when made_
// grows.
KitWindow* KitWindows::make(const std::string& name, KitWindow* parent) {
    made_.push_back(std::make_unique<KitWindow>(log_, name));
    (parent ? parent : root_.get())->add(made_.back().get());
    return made_.back().get();
}

// The request is noted before anything can change the values, so refused attempts are listed too.
// With 32 refused, opening at 32 and then at 16 leaves two requests, and only the second gets past
// the refusal.
bool RefusingPort::open(uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t extra) {
    requests.push_back(Request{width, height, depth});
    if (std::find(refused_.begin(), refused_.end(), depth) != refused_.end()) return false;
    if (acceptWithoutScreen_) {
        fakeOpen_ = true;
        return true;
    }
    return FXScreenPort::open(width, height, depth, extra);
}

void RefusingPort::close() {
    fakeOpen_ = false;
    FXScreenPort::close();
}

// After a pretended open there is no screen to switch, so the request is noted and accepted with
// its values unchanged.
bool RefusingPort::setMode(uint32_t& width, uint32_t& height, uint32_t& depth) {
    modeRequests.push_back(Request{width, height, depth});
    if (fakeOpen_) return true;
    return FXScreenPort::setMode(width, height, depth);
}

}  // namespace AppKit
