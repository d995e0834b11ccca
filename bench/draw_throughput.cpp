// bench-links: graphics PkgConfig::BENCH_PIXMAN
// Drawing: solid rectangle fills and image copies into a 1024 x 768 32-bit
// RGB image through the drawing context, against pixman's pixman_fill and
// pixman_blt of the same rectangles on the same memory.
// Usage: bench_draw_throughput [rounds (default 200)]
#include <pixman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "graphics/context.h"
#include "graphics/image.h"
#include "graphics/region.h"

namespace {

// Times four passes over one list of rectangles: fills by the context, fills by pixman, then image
// copies by each. The context draws into dst, and pixman writes through a raw pointer to the same
// pixels, so memory layout is equal for both sides. The passes run one after another, each with
// its own clock start.
constexpr int32_t kW = 1024, kH = 768;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The same pseudo-random rectangles for both sides.
std::vector<GrRect> Rectangles() {
    std::vector<GrRect> out;
    uint32_t seed = 12345;
    // The shift drops the lowest bits, which repeat after very few steps in a generator of this
    // kind.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < 400; ++i) {
        // Widths are 16 to 415 and heights 8 to 307, so the moduli below stay at least 609 and
        // 461, and every rectangle lies wholly inside the image.
        const int32_t w = 16 + int32_t(next() % 400), h = 8 + int32_t(next() % 300);
        const int32_t x = int32_t(next() % uint32_t(kW - w)),
                      y = int32_t(next() % uint32_t(kH - h));
        out.push_back({x, y, x + w, y + h});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::vector<GrRect> rects = Rectangles();
    GrImage dst, src;
    dst.init(kW, kH, kGrImageRGB);
    src.init(kW, kH, kGrImageRGB);
    // Four bytes per pixel with no padding between rows; the values wrap at 256, so byte 37 gets
    // 259 - 256 = 3.
    for (size_t i = 0; i < size_t(kW) * kH * 4; ++i) src.pixels[i] = uint8_t(i * 7);
    std::unique_ptr<GrContext> ctx(dst.createContext());
    uint32_t* pix = reinterpret_cast<uint32_t*>(dst.pixels);
    uint32_t* spix = reinterpret_cast<uint32_t*>(src.pixels);
    const int stride = kW;  // in 32-bit words

    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        // The colour changes with each round, and pixman is given the same value for the same
        // round.
        ctx->setForeground(GrColor(0x102030 + r));
        for (const GrRect& rc : rects) {
            // The region is built anew for every rectangle, so its cost is part of our fill time.
            GrRegion region;
            region.fromRect(rc);
            ctx->fillRegion(region);
        }
    }
    const double fill_ours = Seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const GrRect& rc : rects)
            pixman_fill(pix, stride, 32, rc.x1, rc.y1, rc.x2 - rc.x1, rc.y2 - rc.y1,
                        0x00102030u + uint32_t(r));
    const double fill_pixman = Seconds(std::chrono::steady_clock::now() - t0);

    // The source corner differs from the target's: x1 = 100 reads from column 300 % 64 = 44.
    // Columns end by 63 + 415 = 478 and rows by 537, so no copy reads outside the source image.
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const GrRect& rc : rects) ctx->drawImage(rc, &src, (rc.x1 * 3) % 64, rc.y1 / 2);
    const double copy_ours = Seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const GrRect& rc : rects)
            pixman_blt(spix, pix, stride, stride, 32, 32, (rc.x1 * 3) % 64, rc.y1 / 2, rc.x1, rc.y1,
                       rc.x2 - rc.x1, rc.y2 - rc.y1);
    const double copy_pixman = Seconds(std::chrono::steady_clock::now() - t0);

    // Above 1 means the context was faster: 0.30 s for pixman against 0.20 s for ours gives 1.50.
    std::printf("rectangle fills, 32-bit: ours %.3f s, pixman %.3f s, ratio (pixman/ours) %.2f\n",
                fill_ours, fill_pixman, fill_pixman / fill_ours);
    std::printf("image copies, 32-bit:    ours %.3f s, pixman %.3f s, ratio (pixman/ours) %.2f\n",
                copy_ours, copy_pixman, copy_pixman / copy_ours);
    return 0;
}
