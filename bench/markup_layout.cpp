// bench-links: fox_supp toolkit graphics_standin
// Mark-up layout: a generated document of about 2 MB (paragraphs with bold,
// italic and coloured runs and links, 200 tables of 4 x 20 cells) is
// parsed, laid out at 600 pixels, painted page by page into an off-screen
// picture and written as PNG files; the same text as Pango mark-up (tables
// as tab-separated lines) is rendered by pango-view to a PNG of the same
// width in the same font family (Nimbus Sans). Prints both times and their
// ratio (the aim: at most half of pango-view's time), and the time of a
// second layout at 500 pixels against the first (the aim: a tenth).
// Usage: bench_markup_layout [megabytes (default 2)]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/screen_input.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "graphics/fb_device.h"
#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_registry.h"
#include "graphics/image.h"
#include "graphics/screen.h"
#include "graphics/standin/fb_standin.h"
#include "processor/platform.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_screen_port.h"

namespace {

// The relayout loop and the pango-view arguments spell 600 out, so a change of kWidth has to be
// made there too. kPage is the height of the one picture that is reused for each page.
constexpr int32_t kWidth = 600, kPage = 2048;

bool NoInput() {
    return false;
}
bool NoEvent(GrEvent&) {
    return false;
}
// The place asked for is ignored: each lookup reads the bench's own font folder, so the fonts do
// not depend on what the machine has installed.
bool FontFiles(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(BENCH_FONT_RESOURCES_DIR, name, out);
}

double Since(BenchSupport::Clock::time_point t0) {
    return BenchSupport::Seconds(BenchSupport::Clock::now() - t0);
}

// The same document in both mark-ups.
void Generate(size_t bytes, std::string& ours, std::string& pango) {
    // Exactly 16 entries, since word() takes next() % 16 as the index.
    static const char* words[] = {
        "backup", "archive",  "partition",   "volume", "sector", "restore", "image", "disk",
        "folder", "checksum", "incremental", "the",    "of",     "and",     "a",     "to"};
    // A fixed seed, so the same size gives the same document on each run.
    uint32_t seed = 7;
    // The product wraps at 32 bits, and the low bits of such a generator repeat quickly (the
    // lowest four after 16 steps). The shift drops the low eight, without which % 16 would run
    // through the words in a fixed cycle.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto word = [&] { return std::string(words[next() % 16]); };
    int tables = 0;
    size_t paragraphs = 0;
    pango = "<markup>";
    // Only our mark-up is measured against the wanted size; the Pango text gets the same words but
    // its own length. The check comes between paragraphs, so the last paragraph, and a table after
    // it, may overshoot.
    while (ours.size() < bytes) {
        ++paragraphs;
        std::string a, b;
        for (int i = 0; i < 60; ++i) {
            const std::string w = word();
            // Four of twelve values give a styled word, so about a third of the words are runs of
            // their own and the rest stay plain.
            switch (next() % 12) {
                case 0:
                    a += "<b>" + w + "</b> ";
                    b += "<b>" + w + "</b> ";
                    break;
                case 1:
                    a += "<i>" + w + "</i> ";
                    b += "<i>" + w + "</i> ";
                    break;
                case 2:
                    a += "<textcolor value=#C00000>" + w + "</textcolor> ";
                    b += "<span foreground=\"#C00000\">" + w + "</span> ";
                    break;
                case 3:
                    a += "<link verb=open>" + w + "</link> ";
                    // Pango mark-up has no link element, so the look of a link is spelled out as
                    // blue and underlined.
                    b += "<span foreground=\"#0000C0\"><u>" + w + "</u></span> ";
                    break;
                default:
                    a += w + " ";
                    b += w + " ";
            }
        }
        ours += a + "\n";
        pango += b + "\n";
        // A table follows each eighth paragraph, so the 200th comes after paragraph 1600; a
        // document that reaches its size sooner has fewer.
        if (tables < 200 && paragraphs % 8 == 0) {
            ++tables;
            ours += "<table width=100%>";
            for (int r = 0; r < 20; ++r) {
                ours += "<tr>";
                for (int c = 0; c < 4; ++c) {
                    const std::string w = word();
                    ours += "<td>" + w + "</td>";
                    pango += w + (c < 3 ? "\t" : "\n");
                }
                ours += "</tr>";
            }
            ours += "</table>\n";
        }
    }
    pango += "</markup>";
}

// Widens byte by byte without decoding UTF-8, which is right only because Generate writes nothing
// but ASCII.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::string ours, pango;
    Generate(size_t(megabytes * 1e6), ours, pango);

    char tmpl[] = "/tmp/bench_markup_layout.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    Platform::SetRoot(dir);
    // The folder has to exist before createFile puts fb0 into it.
    mkdir((dir + "/dev").c_str(), 0755);
    mkdir((dir + "/home").c_str(), 0755);
    setenv("HOME", (dir + "/home").c_str(), 1);
    GrFbStandin::Mode mode;
    mode.xres = 1024;
    mode.yres = 768;
    mode.bitsPerPixel = 32;
    mode.redLength = mode.greenLength = mode.blueLength = 8;
    // Bytes per row: 1024 pixels of 4 bytes, 4096 without padding.
    mode.lineLength = 1024 * 4;
    auto standin = std::make_unique<GrFbStandin>(mode);
    standin->createFile(dir + "/dev/fb0");
    GrFbDevice::install(standin.get());
    BenchSupport::TakeOnlyGivenInput(&NoInput, &NoEvent);
    GrFontFiles::setHook(&FontFiles);
    GrFontRegistry::load();
    GrFontRegistry::registerKind(kGrFontKindFT, &GrFontFT::make);
    FXRootWindow::installDesktop();
    double oursSeconds = 0, relayoutSeconds = 0, firstLayout = 0;
    int32_t height = 0;
    size_t pages = 0;
    {
        // Declared first in this block, so it is destroyed last, after the layout and the picture
        // that was made with it. The block ends before the desktop and the screen are taken down.
        auto app = std::make_unique<FXQorvaneApp>(FXString(u"Bench"), FXString(u"Vendor"));
        char prog[] = "bench";
        char* args[] = {prog, nullptr};
        int n = 1;
        app->init(n, args);
        app->create();
        // Widened before the clock starts, so the conversion is not counted.
        const std::u16string text = Wide(ours);
        const auto t0 = BenchSupport::Clock::now();
        FXQTextLayout layout;
        layout.setText(text);
        // A second clock, started after setText, so that firstLayout covers the layout call alone
        // and compares with the relayouts below.
        const auto t1 = BenchSupport::Clock::now();
        layout.layout(kWidth);
        firstLayout = Since(t1);
        height = layout.contentHeight();
        FXImage page(app.get(), nullptr, IMAGE_OWNED, kWidth, kPage);
        page.create();
        std::vector<uint8_t> rgba(size_t(kWidth) * kPage * 4), png;
        std::string error;
        // The last page is painted and written at full height: 5000 pixels give tops 0, 2048 and
        // 4096, so three pages. A height of 0 gives none.
        for (int32_t top = 0; top < height; top += kPage) {
            {
                // The guard lives in a block of its own, so painting has ended before exportPixels
                // reads the picture.
                FXPaintGuard device(&page);
                layout.setScroll(0, top);
                layout.paint(&*device, FXRectangle(0, 0, kWidth, kPage));
            }
            page.backEnd()->exportPixels(rgba.data(), 4);
            png.clear();
            if (!FXPngEncode(rgba.data(), kWidth, kPage, png, error)) {
                std::fprintf(stderr, "png: %s\n", error.c_str());
                return 1;
            }
            // The temporary stream is closed at the end of this statement, so writing the file
            // falls within the measured time.
            std::ofstream(dir + "/page" + std::to_string(pages++) + ".png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        }
        oursSeconds = Since(t0);
        // A window resized: the best of a few layouts at 500 and back.
        relayoutSeconds = 1e9;
        for (int i = 0; i < 5; ++i) {
            // Back to 600 first and untimed, so that each timed layout at 500 is a real change of
            // width.
            layout.layout(600);
            const auto t2 = BenchSupport::Clock::now();
            layout.layout(500);
            relayoutSeconds = std::min(relayoutSeconds, Since(t2));
        }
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

    const std::string source = dir + "/pango.txt";
    std::ofstream(source) << pango;
    const double pangoSeconds = BenchSupport::TimedToNull(
        {"/usr/bin/pango-view", "--markup", "-q", "--width=600", "--font=Nimbus Sans 10",
         "--output=" + dir + "/pango.png", source});
    std::printf("document: %.2f MB of mark-up, %d pixels high, %zu pages of %d\n",
                double(ours.size()) / 1e6, height, pages, kPage);
    std::printf("ours (parse, layout at 600, paint, PNG): %.3f s (first layout %.3f s)\n",
                oursSeconds, firstLayout);
    // A negative time means that pango-view did not run; our own figures are still printed.
    if (pangoSeconds < 0) {
        std::printf("pango-view: could not run (package pango1.0-tools)\n");
    } else {
        std::printf("pango-view: %.3f s\n", pangoSeconds);
        std::printf("ratio ours / pango-view: %.3f (aim: at most 0.5)\n",
                    oursSeconds / pangoSeconds);
    }
    std::printf("second layout at 500: %.3f s, %.3f of the first (aim: at most 0.1)\n",
                relayoutSeconds, firstLayout > 0 ? relayoutSeconds / firstLayout : 0.0);
    std::filesystem::remove_all(dir);
    // Success even when an aim is missed: the ratios are there to be read, not to pass or fail.
    return 0;
}
