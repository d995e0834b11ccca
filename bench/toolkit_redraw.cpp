// bench-links: toolkit graphics_standin
// Redrawing a realistic dialog: a framed top window of about 40 widgets
// (labels, push buttons, check and radio buttons in group boxes, text
// fields, a spinner, a combo box, a slider and a list of 200 items with its
// scroll bar, laid out in a matrix and frames) on a 1024 x 768 stand-in
// screen. Every window is damaged and the screen repainted until idle, in
// the skinned and the plain look, at 32 and 16 bits per pixel. The peer is
// the frame budget of a 60 Hz display: half a frame (8.33 ms) on one core.
// Prints the median time per full repaint, its share of a frame and the
// ratio to the budget (above 1 is better than the budget).
// Usage: bench_toolkit_redraw [repaints per case (default 60)]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_matrix.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_screen_port.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_spinner.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

constexpr uint32_t kW = 1024, kH = 768;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kBudgetMs = kFrameMs / 2;

// Together with NoEvent this is the whole input source handed to TakeOnlyGivenInput: both report
// that nothing is there, so the timed loop has only its own work to do.
bool NoInput() {
    return false;
}
bool NoEvent(GrEvent&) {
    return false;
}

// The location argument is ignored: a font asked for from anywhere is looked up by name in the one
// resource folder.
bool FontFiles(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(BENCH_FONT_RESOURCES_DIR, name, out);
}

// Stops only once no event is waiting and a pass returns false. With an event waiting, the ||
// skips the pass in the condition and the body runs it; with none, the condition itself runs a
// pass, and a true result leads to another in the body.
void Drain(FXApp& app) {
    while (app.peekEvent() || app.runPass(false)) app.runPass(false);
}

// Counts the window itself and its whole subtree, so a leaf gives 1 and a parent of two leaves
// gives 3. The window must not be null.
int32_t Count(FXWindow* w) {
    int32_t n = 1;
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) n += Count(c);
    return n;
}

// Marks parents before their children. The painting is left to the Drain that follows in RunCase.
void DamageAll(FXWindow* w) {
    w->update();
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) DamageAll(c);
}

// Widens each char to one UTF-16 unit without decoding, so the text has to be ASCII.
FXString S(const char* text) {
    return FXString(std::u16string(text, text + std::char_traits<char>::length(text)).c_str());
}

// The dialog: a frame of group boxes in a two-column matrix, a list beside
// it and a row of push buttons at the bottom.
FXMainWindow* MakeDialog(FXApp* app) {
    auto* top = new FXMainWindow(app, S("Backup options"), nullptr, nullptr, DECOR_ALL, 60, 40, 900,
                                 660, 8, 8, 8, 8, 6, 6);
    auto* buttons = new FXPacker(top, HINT_SIDE_BOTTOM | HINT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0);
    // Listed from right to left: each button is packed against the right side, so Help ends up
    // outermost and Back innermost.
    for (const char* t : {"&Help", "&Cancel", "&Next >", "< &Back"})
        new FXButton(buttons, S(t), nullptr, nullptr, 0, BORDER_RAISED | HINT_SIDE_RIGHT);
    auto* list =
        new FXList(top, nullptr, 0, LISTSEL_BROWSE | HINT_SIDE_RIGHT | HINT_FILL_Y, 0, 0, 260, 0);
    char line[64];
    for (int i = 0; i < 200; ++i) {
        // Runs from "Partition 1 (512 MB)" to "Partition 200 (102400 MB)", 25 characters at the
        // longest, well within the buffer.
        std::snprintf(line, sizeof line, "Partition %d (%d MB)", i + 1, (i + 1) * 512);
        list->appendItem(S(line));
    }
    auto* grid = new FXMatrix(top, 2, MATRIX_BY_COLUMNS | HINT_FILL_X | HINT_FILL_Y);
    auto* names = new FXGroupBox(grid, S("Archive"), BORDER_GROOVE | HINT_FILL_X);
    auto* fields = new FXMatrix(names, 2, MATRIX_BY_COLUMNS);
    // Label and field are created in turn because the two-column matrix is filled in creation
    // order, which gives three rows of one pair each.
    for (const char* t : {"File name:", "Password:", "Comment:"}) {
        new FXLabel(fields, S(t));
        new FXTextField(fields, 24, nullptr, 0, BORDER_SUNKEN);
    }
    auto* sizes = new FXGroupBox(grid, S("Volumes"), BORDER_GROOVE | HINT_FILL_X);
    new FXLabel(sizes, S("Split size (MB):"));
    auto* spin = new FXSpinner(sizes, 8, nullptr, 0, BORDER_SUNKEN);
    // The range is set first so that 4096 already lies inside it when the value arrives.
    spin->setRange(0, 100000);
    spin->setValue(4096);
    new FXLabel(sizes, S("Compression:"));
    auto* combo = new FXComboBox(sizes, 16, 5, nullptr, 0, BORDER_SUNKEN);
    for (const char* t : {"None", "Fast", "Normal", "Best"}) combo->appendItem(S(t));
    new FXSlider(sizes, nullptr, 0, SLIDE_HORIZONTAL | HINT_FILL_X, 0, 0, 200, 24);
    auto* checks = new FXGroupBox(grid, S("Options"), BORDER_GROOVE | HINT_FILL_X);
    for (const char* t : {"Verify after writing", "Eject the disc", "Shut down when done",
                          "Keep a log", "Skip bad sectors"})
        new FXCheckButton(checks, S(t));
    auto* radios = new FXGroupBox(grid, S("Mode"), BORDER_GROOVE | HINT_FILL_X);
    for (const char* t : {"Whole disk", "Partitions", "Files and folders", "Incremental"})
        new FXRadioButton(radios, S(t));
    return top;
}

// The defaults are also the answer of a case that could not start; main counts a median of 0 as a
// miss.
struct Result {
    double medianMs = 0;
    int32_t windows = 0;
};

// Each case builds its own root folder, screen, fonts and application and takes them down again,
// because most of that state is process-wide and the next case needs another depth or look. The
// one early return comes before any of it has been changed.
Result RunCase(uint32_t bpp, bool skinned, int repaints) {
    Result result;
    // mkdtemp writes the unique name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/bench_toolkit_redraw.XXXXXX";
    if (!mkdtemp(tmpl)) return result;
    const std::string dir = tmpl;
    Platform::SetRoot(dir);
    mkdir((dir + "/dev").c_str(), 0755);
    mkdir((dir + "/home").c_str(), 0755);
    setenv("HOME", (dir + "/home").c_str(), 1);
    GrFbStandin::Mode mode;
    mode.xres = kW;
    mode.yres = kH;
    mode.bitsPerPixel = bpp;
    // The channel widths add up to 16 bits here; the other branch uses 24 of the 32.
    if (bpp == 16) {
        mode.redLength = 5;
        mode.greenLength = 6;
        mode.blueLength = 5;
    } else {
        mode.redLength = mode.greenLength = mode.blueLength = 8;
    }
    // Bytes per row without padding: 1024 * 4 = 4096 at 32 bits, 1024 * 2 = 2048 at 16.
    mode.lineLength = kW * (bpp / 8);
    auto standin = std::make_unique<GrFbStandin>(mode);
    standin->createFile(dir + "/dev/fb0");
    GrFbDevice::install(standin.get());
    BenchSupport::TakeOnlyGivenInput(&NoInput, &NoEvent);
    // The hook is in place before the registry loads and stays until after it is unloaded.
    GrFontFiles::setHook(&FontFiles);
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    FXRootWindow::installDesktop();
    {
        // The inner scope destroys the application before the desktop, screen and device are taken
        // down.
        auto app = std::make_unique<FXApp>(FXString(u"Bench"), FXString(u"Vendor"));
        char prog[] = "bench", opt[] = "-theme", plain[] = "2";
        char* args[] = {prog, opt, plain, nullptr};
        // With a count of 1 the application sees only the program name; with 3 it also sees
        // "-theme 2", which asks for the plain look.
        int n = skinned ? 1 : 3;
        app->init(n, args);
        app->create();
        Drain(*app);
        FXMainWindow* top = MakeDialog(app.get());
        top->create();
        top->show(PLACEMENT_SCREEN);
        // Creation, layout and the first paint are worked off here, so they stay out of the
        // samples.
        Drain(*app);
        const bool isSkinned = FXTheme::paintChoice() == FXPaintChoice::Skinned;
        if (isSkinned != skinned) std::fprintf(stderr, "the look is not the one asked for\n");
        // Damage starts at the root window, above the dialog, while the window count covers the
        // dialog's subtree only.
        FXWindow* root = app->getRootWindow();
        result.windows = Count(top);
        std::vector<double> times;
        for (int i = 0; i < repaints; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            DamageAll(root);
            Drain(*app);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(times.begin(), times.end());
        // Takes the upper middle for an even count: 60 samples give index 30, the 31st smallest.
        if (!times.empty()) result.medianMs = times[times.size() / 2];
        // Deleted and drained while the application still exists, so that work left by the removal
        // can be handled.
        delete top;
        Drain(*app);
    }
    FXRootWindow::uninstallDesktop();
    GrScreen::close();
    GrScreen::closeDevice();
    GrFbDevice::install(nullptr);
    FXScreenPort::install(nullptr);
    GrFontRegistry::unload();
    GrFontRegistry::unregisterKind(kGrFontKindFT);
    GrFontFiles::setHook(nullptr);
    Platform::SetRoot("");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing; the result is ignored.
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is no number, and max raises that and negative counts to one
    // repaint.
    const int repaints = std::max(1, argc > 1 ? std::atoi(argv[1]) : 60);
    bool allMet = true;
    for (uint32_t bpp : {32u, 16u}) {
        for (bool skinned : {true, false}) {
            const Result r = RunCase(bpp, skinned, repaints);
            const bool met = r.medianMs > 0 && r.medianMs < kBudgetMs;
            allMet = allMet && met;
            // A median of 4.17 ms, for example, prints as 25% of a frame and a ratio of 2.00.
            std::printf(
                "%2u bpp %-7s %d windows: median %.3f ms per full repaint, %.0f%% of a 60 Hz "
                "frame (budget %.2f ms, ratio %.2f)\n",
                bpp, skinned ? "skinned" : "plain", r.windows, r.medianMs,
                100.0 * r.medianMs / kFrameMs, kBudgetMs,
                r.medianMs > 0 ? kBudgetMs / r.medianMs : 0.0);
        }
    }
    std::printf("%s\n",
                allMet ? "every case within half a frame" : "some case outruns half a frame");
    // The verdict is only printed; a missed budget does not change the exit status.
    return 0;
}
