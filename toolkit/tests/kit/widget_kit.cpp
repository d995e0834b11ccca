#include "widget_kit.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "graphics/event_queue.h"
#include "graphics/standin/fb_standin.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_hooks.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"

namespace WidgetKit {

namespace {

std::string ReferenceDir() {
    return TOOLKIT_REFERENCE_DIR;
}

// Beside the test binary's working folder; another test may have removed
// that folder, and then the system's temporary folder serves.
std::string OutputDir() {
    // The error code forms are used so that a missing folder gives a fallback instead of an
    // exception.
    std::error_code ec;
    std::filesystem::path base = std::filesystem::current_path(ec);
    if (ec) base = std::filesystem::temp_directory_path(ec);
    std::filesystem::path p = base / "toolkit_test_pictures";
    std::filesystem::create_directories(p, ec);
    return p.string();
}

// Packs three bytes per pixel into one number with red lowest: red 0x12, green 0x34, blue 0x56
// become 0x563412. The picture is filled only once the whole file has been read, so a failure
// leaves it untouched.
bool ReadPng(const std::string& path, Picture& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) return false;
    out.width = int32_t(image.width);
    out.height = int32_t(image.height);
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = uint32_t(buf[3 * i]) | (uint32_t(buf[3 * i + 1]) << 8) |
                        (uint32_t(buf[3 * i + 2]) << 16);
    return true;
}

// The modifier state the next posted event carries: the graphics layer
// reads it from the keyboard's state for every event it delivers.
uint32_t gModifiers = 0;
uint32_t KitModifiers() {
    return gModifiers;
}

// The keyboard layout the hot keys are looked up in (the keyboard layer's
// part): letters and digits are their own key codes.
uint32_t KitKeyboard(char16_t unit) {
    // Capitals and all other characters answer 0, which means they have no key here.
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) return unit;
    return 0;
}

}  // namespace

std::vector<uint8_t> Saved(FXApp* app, const FXObject* object) {
    FXMemoryStream out(app);
    if (!out.open(nullptr, FXStreamSave)) return {};
    object->save(out);
    // The position is what was really written, while the buffer handed over may be larger. It is
    // read before takeBuffer takes the memory away from the stream.
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    // The buffer is this function's own after takeBuffer, so it is released once the bytes are
    // copied.
    free(data);
    return bytes;
}

::testing::AssertionResult LoadInto(FXApp* app, FXObject* object, std::vector<uint8_t> bytes) {
    FXMemoryStream in(app);
    if (!in.open(bytes.data(), bytes.size(), FXStreamLoad))
        return ::testing::AssertionFailure() << "the stream does not open";
    object->load(in);
    if (in.status() != FXStreamOK)
        return ::testing::AssertionFailure() << "stream status " << int(in.status());
    // A good status is not enough: an object that reads fewer bytes than were saved would pass
    // without this check, though its load and save disagree.
    if (in.position() != bytes.size())
        return ::testing::AssertionFailure()
               << "read " << in.position() << " of " << bytes.size() << " bytes";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MatchesReference(const std::string& name, const Picture& picture) {
    const std::string ref = ReferenceDir() + "/" + name + ".png";
    // A value starting with 1 makes the run write the references and succeed without comparing
    // anything, so the pictures need a look afterwards.
    const char* bless = std::getenv("TOOLKIT_BLESS");
    if (bless && *bless == '1') {
        if (!GrWritePng(ref, uint32_t(picture.width), uint32_t(picture.height), picture.pixels))
            return ::testing::AssertionFailure() << "cannot write " << ref;
        return ::testing::AssertionSuccess();
    }
    Picture want;
    if (!ReadPng(ref, want))
        return ::testing::AssertionFailure()
               << "no reference picture " << ref << " (TOOLKIT_BLESS=1 writes it)";
    // Sizes must agree before the loop below, which uses one index for both pictures. The actual
    // picture is still written, to show what was drawn.
    if (want.width != picture.width || want.height != picture.height) {
        GrWritePng(OutputDir() + "/" + name + "-actual.png", uint32_t(picture.width),
                   uint32_t(picture.height), picture.pixels);
        return ::testing::AssertionFailure()
               << name << ": size " << picture.width << "x" << picture.height << ", reference "
               << want.width << "x" << want.height;
    }
    size_t diffs = 0, first = 0;
    std::vector<uint32_t> diff(picture.pixels.size());
    for (size_t i = 0; i < diff.size(); ++i) {
        // Only the three colour bytes count. In the difference picture each channel of an equal
        // pixel becomes a quarter of its value plus 192, so 0x80 turns into 0xE0.
        const bool same = (picture.pixels[i] & 0xFFFFFF) == (want.pixels[i] & 0xFFFFFF);
        // Unchanged pixels faded, changed ones red.
        diff[i] = same ? ((picture.pixels[i] >> 2) & 0x3F3F3F) | 0xC0C0C0 : 0x0000FF;
        if (!same && diffs++ == 0) first = i;
    }
    if (!diffs) return ::testing::AssertionSuccess();
    const std::string out = OutputDir() + "/" + name;
    GrWritePng(out + "-actual.png", uint32_t(picture.width), uint32_t(picture.height),
               picture.pixels);
    GrWritePng(out + "-diff.png", uint32_t(picture.width), uint32_t(picture.height), diff);
    char buf[200];
    // The index is turned back into a place: in a picture 100 wide, pixel 250 is at (50, 2).
    // Colours print with red as the last two digits, so pure red reads 0000FF. A message too long
    // for the buffer is cut off.
    std::snprintf(buf, sizeof buf, "%s: %zu pixels differ, first at (%d, %d): %06X, reference %06X",
                  name.c_str(), diffs, int(first % size_t(picture.width)),
                  int(first / size_t(picture.width)), picture.pixels[first] & 0xFFFFFF,
                  want.pixels[first] & 0xFFFFFF);
    return ::testing::AssertionFailure() << buf << " (pictures in " << OutputDir() << ")";
}

namespace {

// The paint choice is set before the theme is built, so the constructor already sees it.
FXTheme* MakeSkinnedTheme(FXApp* app, bool) {
    FXTheme::setPaintChoice(FXPaintChoice::Skinned);
    return new FXThemeXP(app);
}

}  // namespace

void Stage::installDesktop() {
    FXWindow::installDesktop();
    if (skinned_) FXDesktop().makeTheme = &MakeSkinnedTheme;
}

// Undoes installDesktop in reverse, and puts the paint choice back because it is a static setting
// that would carry over into the next test.
void Stage::uninstallDesktop() {
    if (skinned_) {
        FXDesktop().makeTheme = nullptr;
        FXTheme::setPaintChoice(FXPaintChoice::Plain);
    }
    FXWindow::uninstallDesktop();
}

// Has to run after AppKit::Stage is made, because that constructor clears keyboardState. Resetting
// the modifiers keeps a key held in one test from reaching the next.
void Stage::installInputHooks() {
    gModifiers = 0;
    GrInputHooks::get().keyboardState = &KitModifiers;
    Toolkit::SetKeyForCharHook(&KitKeyboard);
}

// The desktop is filled in first and the screen and input follow, so all hooks are in place when
// the application is constructed. The pump at the end works off what starting up has queued, so a
// test begins with an idle loop.
void Stage::SetUp() {
    installDesktop();
    stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(screenW_, screenH_, bitsPerPixel()));
    feed_ = std::make_unique<AppKit::InputFeed>();
    installInputHooks();
    app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
    AppKit::Init(*app_, args_);
    app_->create();
    AppKit::Pump(*app_);
    root_ = app_->getRootWindow();
}

void Stage::TearDown() {
    // Deleted last made first, so a child made after its parent goes before it, and all of them go
    // while the application still exists.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) delete *it;
    made_.clear();
    app_.reset();
    feed_.reset();
    stage_.reset();
    Toolkit::SetKeyForCharHook(nullptr);
    uninstallDesktop();
}

// The window leaves made_ before it is deleted, or TearDown would delete it a second time. The
// pump then handles what its removal has queued.
void Stage::drop(FXWindow* window) {
    made_.erase(std::remove(made_.begin(), made_.end(), window), made_.end());
    delete window;
    pump();
}

// After the pump the window has its place and its painting is done, so it can be grabbed straight
// away.
void Stage::place(FXWindow* top, int32_t x, int32_t y, int32_t w, int32_t h) {
    top->create();
    top->show();
    top->position(x, y, w, h);
    top->layout();
    pump();
}

void Stage::post(int32_t type, int32_t x, int32_t y, uint32_t state, int32_t key) {
    GrEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.state = state;
    e.keysym = key;
    // The keyboard hook has to report the same modifiers as the event carries. They stay in force
    // until the next post, also for typeChar, which does not set them.
    gModifiers = state;
    // Presses far apart in time: every click counts as a first one.
    time_ += 5000;
    e.time = time_;
    feed_->post(e);
    pump();
}

// Sends two events for one character, each pumped on its own, so the first is fully handled before
// the second arrives. One UTF-16 unit is all that fits, so characters that need a pair cannot be
// typed this way.
void Stage::typeChar(char16_t ch) {
    for (int32_t kind : {0x100, 0x101}) {
        GrEvent e;
        e.type = kind;
        e.keysym = ch;
        e.textLength = 1;
        e.text[0] = ch;
        time_ += 10;
        e.time = time_;
        feed_->post(e);
        pump();
    }
}

// Reads the whole screen and copies the rectangle out row by row. On a screen 800 wide, a grab at
// (10, 2) starts at index 2 * 800 + 10 = 1610. The rectangle is not clipped, so it must lie within
// the screen.
Picture Stage::grab(int32_t x, int32_t y, int32_t w, int32_t h) {
    const std::vector<uint32_t> all =
        stage_->standin().colours(stage_->standin().memory(stage_->dir().File("dev/fb0")));
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(size_t(w) * size_t(h));
    for (int32_t row = 0; row < h; ++row)
        for (int32_t col = 0; col < w; ++col)
            p.pixels[size_t(row) * size_t(w) + size_t(col)] =
                all[size_t(y + row) * screenW_ + size_t(x + col)];
    return p;
}

// Takes the window's area from the screen, so another window lying over it is in the picture too.
Picture Stage::grab(FXWindow* w) {
    int32_t x = 0, y = 0;
    w->screenOrigin(x, y);
    return grab(x, y, w->getWidth(), w->getHeight());
}

}  // namespace WidgetKit
