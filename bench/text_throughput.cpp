// bench-links: graphics PkgConfig::BENCH_PIXMAN
// Text drawing: a page of text drawn with drawText16 into a 1024 x 768
// 32-bit RGB image, in the bitmap font and in the anti-aliased scalable
// font, against pixman's glyph compositing (pixman_composite_glyphs) of the
// same glyph masks at the same positions on the same memory.
// Usage: bench_text_throughput RESOURCE_FOLDER [pages (default 200)]
// (RESOURCE_FOLDER: the build's "resources" folder with the font files).
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/context.h"
#include "graphics/font.h"
#include "graphics/font_files.h"
#include "graphics/font_ft.h"
#include "graphics/font_qvb.h"
#include "graphics/image.h"

namespace {

constexpr int32_t kW = 1024, kH = 768;
// The hook is a plain function pointer and can't carry state, so main leaves the folder here for
// it.
std::string g_folder;

bool FolderHook(const char* name, GrFontFiles::Where, std::vector<uint8_t>& out) {
    return GrFontFiles::readFromFolder(g_folder, name, out);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::vector<std::u16string> Page() {
    const std::u16string words =
        u"The quick brown fox jumps over the lazy dog; back up, restore and verify "
        u"every partition of the disk before resizing it (0123456789). ";
    std::vector<std::u16string> lines;
    for (int i = 0; i < 40; ++i) {
        std::u16string l;
        while (l.size() < 110) l += words.substr(size_t(i * 7) % 40);
        lines.push_back(l.substr(0, 110));
    }
    return lines;
}

struct Result {
    double ours = 0, pixman = 0;
};

// Draws the same page with both libraries into one image and times each. Building pixman's masks
// and glyph list happens before either clock starts.
Result Run(GrFont& font, int pages) {
    GrImage img;
    img.init(kW, kH, kGrImageRGB);
    std::unique_ptr<GrContext> ctx(img.createContext());
    ctx->setForeground(0x202020);
    const std::vector<std::u16string> page = Page();
    const int32_t lineStep = font.height() + 2;

    // The same glyph masks as coverage bytes, cached by pixman once.
    pixman_glyph_cache_t* cache = pixman_glyph_cache_create();
    std::vector<pixman_image_t*> masks;
    // pixman_image_create_bits uses the memory it is given without copying, so these buffers must
    // outlive the mask images. Growing the outer vector moves the inner ones but leaves their
    // bytes in place.
    std::vector<std::vector<uint8_t>> keep;
    std::vector<pixman_glyph_t> glyphs;
    // pixman accepts inserts only while the cache is frozen, and evicts nothing meanwhile, so the
    // pointers gathered in glyphs stay valid.
    pixman_glyph_cache_freeze(cache);
    for (size_t li = 0; li < page.size(); ++li) {
        int32_t pen = 4;
        const int32_t base = 4 + font.ascent() + int32_t(li) * lineStep;
        uint32_t previous = 0;
        for (char16_t ch : page[li]) {
            GrGlyph g{};
            // A character without a glyph moves neither the pen nor previous.
            if (!font.getGlyph(ch, g)) continue;
            int32_t kern[2] = {0, 0};
            // Zero in previous marks the start of a line, where there is no pair to kern; a failed
            // lookup also means no shift.
            if (previous && !font.getKerning(kern, ch, previous)) kern[0] = kern[1] = 0;
            previous = ch;
            const void* found = pixman_glyph_cache_lookup(cache, nullptr, (void*)uintptr_t(ch));
            // Glyphs without area never enter the cache; found stays null and they just advance
            // the pen.
            if (!found && g.width > 0 && g.height > 0) {
                // pixman needs row strides in multiples of 4 bytes: width 9 gives 12.
                const int32_t stride = (g.width + 3) & ~3;
                keep.emplace_back(size_t(stride) * g.height, 0);
                uint8_t* a8 = keep.back().data();
                for (int32_t r = 0; r < g.height; ++r)
                    for (int32_t i = 0; i < g.width; ++i) {
                        uint8_t v;
                        // Glyph bits come in three layouts, all expanded to one coverage byte per
                        // pixel. This one already has a byte per pixel, with rows packed at the
                        // glyph's width.
                        if (g.bitsPerPixel != 1) {
                            v = g.bits[size_t(r) * g.width + i];
                        } else if (g.pitch > 0) {
                            // Rows start every pitch bytes, highest bit first: i = 10 reads byte
                            // 1, shifted right by 5.
                            v = (g.bits[size_t(r) * g.pitch + i / 8] >> (7 - (i & 7))) & 1 ? 255
                                                                                           : 0;
                        } else {
                            // One unbroken bit stream with no row padding, lowest bit first: at
                            // width 5, row 2, column 3 is bit 13, so byte 1, bit 5.
                            const uint64_t n = uint64_t(r) * g.width + i;
                            v = (g.bits[n / 8] >> (n & 7)) & 1 ? 255 : 0;
                        }
                        a8[size_t(r) * stride + i] = v;
                    }
                pixman_image_t* m = pixman_image_create_bits(
                    PIXMAN_a8, g.width, g.height, reinterpret_cast<uint32_t*>(a8), stride);
                masks.push_back(m);
                // pixman subtracts the origin from the position, so -left moves the mask right and
                // top lifts it above the baseline: pen 100 with left 2 lands at 102.
                found = pixman_glyph_cache_insert(cache, nullptr, (void*)uintptr_t(ch), -g.left,
                                                  g.top, m);
            }
            // Kerning shifts this glyph alone; the pen then moves on by the plain advance.
            if (found) glyphs.push_back({pen + kern[0], base + kern[1], found});
            pen += g.advance;
        }
    }
    // The cache must be thawed before it can be destroyed.
    pixman_glyph_cache_thaw(cache);

    Result r;
    auto t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < pages; ++p)
        for (size_t li = 0; li < page.size(); ++li)
            ctx->drawText16(4, 4 + font.ascent() + int32_t(li) * lineStep,
                            reinterpret_cast<const uint16_t*>(page[li].data()),
                            int32_t(page[li].size()), &font, true);
    r.ours = Seconds(std::chrono::steady_clock::now() - t0);

    // Wraps the image's own pixels, so pixman writes to the memory just drawn on.
    pixman_image_t* dest = pixman_image_create_bits(
        PIXMAN_x8b8g8r8, kW, kH, reinterpret_cast<uint32_t*>(img.pixels), kW * 4);
    // Matches the foreground 0x202020: each 8-bit 0x20 widens to 0x2020, at full opacity.
    pixman_color_t ink = {0x2020, 0x2020, 0x2020, 0xFFFF};
    pixman_image_t* src = pixman_image_create_solid_fill(&ink);
    t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < pages; ++p)
        pixman_composite_glyphs(PIXMAN_OP_OVER, src, dest, PIXMAN_a8, 0, 0, 0, 0, 0, 0, kW, kH,
                                cache, int(glyphs.size()), glyphs.data());
    r.pixman = Seconds(std::chrono::steady_clock::now() - t0);
    pixman_image_unref(src);
    pixman_image_unref(dest);
    pixman_glyph_cache_destroy(cache);
    for (auto* m : masks) pixman_image_unref(m);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s RESOURCE_FOLDER [pages]\n", argv[0]);
        return 2;
    }
    g_folder = argv[1];
    // Text that is no number parses as 0 and is raised to 1, so at least one page is timed.
    const int pages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    // Folder and hook are set before the fonts are constructed, so their files are looked up
    // there.
    GrFontFiles::setHook(&FolderHook);
    GrFontQVB bitmap(GrFontDesc{});
    GrFontDesc d;
    d.file = "Nimbus_Sans.afm";
    d.metrics = "Nimbus_Sans_Metrics.afm";
    d.size = 140;
    d.flags = kGrFontAntiAliased | kGrFontKerning;
    GrFontFT scalable(d);
    if (!bitmap.isUsable() || !scalable.isUsable()) {
        std::fprintf(stderr, "fonts not found in %s\n", argv[1]);
        return 1;
    }
    // Each call has its own glyph cache, which matters because the keys are character codes
    // without the font.
    const Result b = Run(bitmap, pages);
    const Result s = Run(scalable, pages);
    std::printf("bitmap font:   ours %.3f s, pixman %.3f s, ratio (pixman/ours) %.2f\n", b.ours,
                b.pixman, b.pixman / b.ours);
    std::printf("scalable font: ours %.3f s, pixman %.3f s, ratio (pixman/ours) %.2f\n", s.ours,
                s.pixman, s.pixman / s.ours);
    return 0;
}
