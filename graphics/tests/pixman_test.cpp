// pixman as an independent renderer on the same memory: fills and
// same-format copies must match it byte for byte, blends within a small
// tolerance (the blend divides by 256 where pixman divides by 255).
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

using GrTest::AllFormats;
using GrTest::Format;

// An unknown name throws, so a misspelt format stops the test instead of comparing the wrong
// layouts.
const Format& F(const char* name) {
    for (const Format& f : AllFormats())
        if (std::string(f.name) == name) return f;
    throw std::runtime_error(name);
}

// Ties a format name that F() can look up to the pixman code for the same byte layout. Mirror
// copies raw bytes between the two, so a pair whose layouts differ would make each comparison
// meaningless.
struct Pair {
    const char* ours;
    pixman_format_code_t theirs;
};
const Pair kPairs[] = {
    {"d24x32", PIXMAN_x8r8g8b8},
    {"d24", PIXMAN_r8g8b8},
    {"d16", PIXMAN_r5g6b5},
};

// pixman wants a row stride that is a multiple of four bytes. A width of 64 gives 256, 192 and 128
// bytes for the three formats, so rows need no padding; a width such as 63 would break the 24-bit
// case.
constexpr int32_t kW = 64, kH = 48;

// pixman's view of a copy of an image's memory.
struct Mirror {
    // pixman draws straight into this buffer and does not own it, so it has to outlive the image.
    // The destructor body drops the image first, and the vector goes afterwards.
    std::vector<uint32_t> mem;
    pixman_image_t* image = nullptr;
    // Takes a snapshot: build it after the picture has its starting content and before our drawing
    // call, or the two renderers start from different bytes.
    Mirror(const GrImage& img, pixman_format_code_t fmt) {
        const size_t bytes = size_t(img.width) * img.height * img.bytesPerPixel;
        // Rounds up to whole 32-bit words, which also gives pixman the alignment it needs: 9216
        // bytes become 2304 words.
        mem.resize((bytes + 3) / 4);
        std::memcpy(mem.data(), img.pixels, bytes);
        image = pixman_image_create_bits(fmt, img.width, img.height, mem.data(),
                                         img.width * img.bytesPerPixel);
    }
    ~Mirror() { pixman_image_unref(image); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(mem.data()); }
};

// A noisy background shows up pixels that were written outside the region as well as those missed
// inside it. The fixed seed makes a failing round repeatable.
void Noise(GrImage& img, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t n = size_t(img.width) * img.height * img.bytesPerPixel;
    for (size_t i = 0; i < n; ++i) img.pixels[i] = uint8_t(rng());
}

// Red sits in the low byte of the colour. Multiplying by 257 repeats a byte in both halves of
// pixman's 16-bit channel, so 255 becomes 65535 and 0x80 becomes 0x8080.
pixman_color_t PixmanColour(GrColor c, uint32_t alpha = 255) {
    return {uint16_t((c & 255) * 257), uint16_t(((c >> 8) & 255) * 257),
            uint16_t(((c >> 16) & 255) * 257), uint16_t(alpha * 257)};
}

// A region built twice, by our operations and by pixman's.
struct TwoRegions {
    GrRegion ours;
    pixman_region32_t theirs;
    TwoRegions() { pixman_region32_init(&theirs); }
    ~TwoRegions() { pixman_region32_fini(&theirs); }
    // Op 0 unites, 1 subtracts and 2 intersects, with the same rectangle on both sides so that the
    // regions stay comparable. The rectangle must have x1 < x2 and y1 < y2, because pixman takes
    // the width and height as unsigned numbers.
    void apply(int32_t op, const GrRect& r) {
        pixman_region32_t rr;
        pixman_region32_init_rect(&rr, r.x1, r.y1, uint32_t(r.x2 - r.x1), uint32_t(r.y2 - r.y1));
        if (op == 0) ours.uniteRect(r), pixman_region32_union(&theirs, &theirs, &rr);
        if (op == 1) ours.subtractRect(r), pixman_region32_subtract(&theirs, &theirs, &rr);
        if (op == 2) ours.intersectRect(r), pixman_region32_intersect(&theirs, &theirs, &rr);
        pixman_region32_fini(&rr);
    }
};

// The caller owns the result. Coordinates run 8 pixels past the picture on all sides, so the
// drawing code also has to clip.
TwoRegions* RandomRegions(std::mt19937& rng) {
    auto* t = new TwoRegions;
    std::uniform_int_distribution<int32_t> x(-8, kW + 8), y(-8, kH + 8);
    for (int32_t i = 0; i < 7; ++i) {
        int32_t a = x(rng), b = x(rng), c = y(rng), d = y(rng);
        // Equal corners would give an empty rectangle; 5 and 5 become 5 and 6.
        if (a == b) ++b;
        if (c == d) ++d;
        // The first step is a union, since subtracting from an empty region does nothing. Later
        // steps subtract about one time in three, which cuts holes and notches.
        t->apply(i == 0 ? 0 : int32_t(rng() % 3 == 0),
                 {std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)});
    }
    return t;
}

// Byte for byte, except the unused top byte of x8r8g8b8 (pixman fills it
// with the colour's alpha, the 24-bit model leaves it 0).
bool SameBytes(const Pair& p, const GrImage& ours, const Mirror& theirs) {
    const size_t n = size_t(ours.width) * ours.height * ours.bytesPerPixel;
    for (size_t i = 0; i < n; ++i) {
        if (p.theirs == PIXMAN_x8r8g8b8 && i % 4 == 3) continue;
        if (ours.pixels[i] != theirs.bytes()[i]) {
            // Both pictures beside the test output.
            auto other = GrTest::MakeImage(F(p.ours), ours.width, ours.height);
            // Putting pixman's bytes into an image of our format lets the same reader turn both
            // pictures into colours.
            std::memcpy(other->pixels, theirs.bytes(), n);
            EXPECT_TRUE(GrTest::SamePicture(
                std::string("pixman_") + p.ours, ours.width, ours.height,
                GrTest::Colours(const_cast<GrImage&>(ours)), GrTest::Colours(*other)));
            return false;
        }
    }
    return true;
}

TEST(GrPixman, SolidFillRegionIsByteExact) {
    std::mt19937 rng(7);
    for (const Pair& p : kPairs) {
        for (int32_t round = 0; round < 20; ++round) {
            auto img = GrTest::MakeImage(F(p.ours), kW, kH);
            Noise(*img, round);
            // Copied after the noise and before the fill, so both sides begin with identical
            // bytes.
            Mirror ref(*img, p.theirs);
            std::unique_ptr<TwoRegions> r(RandomRegions(rng));
            const GrColor c = rng() & 0xFFFFFF;
            auto ctx = GrTest::MakeContext(*img);
            ctx->setForeground(c);
            ctx->fillRegion(r->ours);

            int n = 0;
            const pixman_box32_t* boxes = pixman_region32_rectangles(&r->theirs, &n);
            std::vector<pixman_rectangle16_t> rects;
            for (int i = 0; i < n; ++i) {
                // The filling call takes 16-bit rectangles with unsigned sizes, so each box is cut
                // to the picture first: -8..10 becomes 0..10. A box wholly outside ends with x1 >=
                // x2 or y1 >= y2 and is dropped, as its negative size would wrap to a huge one.
                const int32_t x1 = std::max(boxes[i].x1, 0), y1 = std::max(boxes[i].y1, 0);
                const int32_t x2 = std::min(boxes[i].x2, kW), y2 = std::min(boxes[i].y2, kH);
                if (x1 < x2 && y1 < y2)
                    rects.push_back(
                        {int16_t(x1), int16_t(y1), uint16_t(x2 - x1), uint16_t(y2 - y1)});
            }
            const pixman_color_t pc = PixmanColour(c);
            pixman_image_fill_rectangles(PIXMAN_OP_SRC, ref.image, &pc, int(rects.size()),
                                         rects.data());
            ASSERT_TRUE(SameBytes(p, *img, ref)) << p.ours << " round " << round;
        }
    }
}

TEST(GrPixman, SameFormatDrawImageIsByteExact) {
    std::mt19937 rng(11);
    for (const Pair& p : kPairs) {
        for (int32_t round = 0; round < 20; ++round) {
            auto dst = GrTest::MakeImage(F(p.ours), kW, kH);
            auto src = GrTest::MakeImage(F(p.ours), 40, 36);
            Noise(*dst, 100 + round);
            Noise(*src, 200 + round);
            Mirror ref(*dst, p.theirs);
            Mirror srcRef(*src, p.theirs);
            std::unique_ptr<TwoRegions> clip(RandomRegions(rng));
            const int32_t sx = int32_t(rng() % 12), sy = int32_t(rng() % 12);
            // The size depends on the offset so that the source rectangle stays inside the 40 x 36
            // image: with sx = 11 the width is at most 29.
            const int32_t w = 1 + int32_t(rng() % (40 - sx)), h = 1 + int32_t(rng() % (36 - sy));
            // The target may start 8 pixels before the left or top edge, and may run past the far
            // edges: 31 + 40 = 71 is beyond the width of 64.
            const int32_t dx = int32_t(rng() % 40) - 8, dy = int32_t(rng() % 30) - 8;
            auto ctx = GrTest::MakeContext(*dst);
            ctx->setClipRegion(clip->ours);
            ctx->drawImage({dx, dy, dx + w, dy + h}, src.get(), sx, sy);

            // The clip belongs to the destination image and has to be set before the composite.
            // The mirror is new in each round, so no clip carries over.
            pixman_image_set_clip_region32(ref.image, &clip->theirs);
            pixman_image_composite32(PIXMAN_OP_SRC, srcRef.image, nullptr, ref.image, sx, sy, 0, 0,
                                     dx, dy, w, h);
            ASSERT_TRUE(SameBytes(p, *dst, ref)) << p.ours << " round " << round;
        }
    }
}

// Largest per-channel difference between two pictures of one format, in
// the 8-bit units of the channel read back.
int32_t MaxDifference(const Pair& p, GrImage& ours, const Mirror& theirs) {
    // Both pictures are read back through the same format code, so the result measures the
    // rendering and not two ways of widening a channel. The loop looks at the low 24 bits only,
    // which leaves out the unused byte of the 32-bit format.
    auto other = GrTest::MakeImage(F(p.ours), ours.width, ours.height);
    std::memcpy(other->pixels, theirs.bytes(),
                size_t(ours.width) * ours.height * ours.bytesPerPixel);
    const auto a = GrTest::Colours(ours), b = GrTest::Colours(*other);
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int32_t s = 0; s < 24; s += 8)
            worst =
                std::max(worst, std::abs(int32_t((a[i] >> s) & 255) - int32_t((b[i] >> s) & 255)));
    return worst;
}

// The largest error the blend's arithmetic allows against an exact "over":
// s x a >> 8 and u x (255 - a) / 256 each fall short by less than one step
// of the channel plus their truncations; a 5- or 6-bit channel then rounds
// to its own step (8 or 4) once more.
// Two steps in 5-6-5: the under colour and the foreground are read back by
// plain shifts (low bits 0) where pixman replicates the high bits.
int32_t Tolerance(const Pair& p) {
    return p.theirs == PIXMAN_r5g6b5 ? 16 : 3;
}

TEST(GrPixman, ConstantAlphaBlendIsCloseToOver) {
    std::mt19937 rng(13);
    for (const Pair& p : kPairs) {
        int32_t worst = 0;
        for (int32_t round = 0; round < 12; ++round) {
            auto img = GrTest::MakeImage(F(p.ours), kW, kH);
            Noise(*img, 300 + round);
            Mirror ref(*img, p.theirs);
            const GrColor c = rng() & 0xFFFFFF;
            // Gives 1 to 254, so neither fully transparent nor fully opaque comes up here.
            const uint8_t a = uint8_t(1 + rng() % 254);
            auto ctx = GrTest::MakeContext(*img);
            ctx->setForeground(c);
            const GrBlendMode mode{1, 0, 1, a};
            // With no source image the foreground colour is what gets blended, which matches the
            // solid fill on pixman's side.
            ctx->blendImage({0, 0, kW, kH}, nullptr, 0, 0, &mode);

            // The mask carries only alpha. pixman scales the opaque source by it before applying
            // "over", which gives a constant alpha of a / 255.
            const pixman_color_t solid = PixmanColour(c), coverage = {0, 0, 0, uint16_t(a * 257)};
            pixman_image_t* s = pixman_image_create_solid_fill(&solid);
            pixman_image_t* m = pixman_image_create_solid_fill(&coverage);
            pixman_image_composite32(PIXMAN_OP_OVER, s, m, ref.image, 0, 0, 0, 0, 0, 0, kW, kH);
            pixman_image_unref(s);
            pixman_image_unref(m);
            // The maximum runs over all rounds of a format and is checked once after them, so the
            // recorded figure is the worst case and shows how much of the tolerance is used.
            worst = std::max(worst, MaxDifference(p, *img, ref));
        }
        EXPECT_LE(worst, Tolerance(p)) << p.ours;
        RecordProperty(std::string("constant_alpha_worst_") + p.ours, worst);
        std::printf("constant alpha %s worst %d\n", p.ours, worst);
    }
}

TEST(GrPixman, PremultipliedImageOverDestinationIsCloseToOver) {
    std::mt19937 rng(17);
    for (const Pair& p : kPairs) {
        int32_t worst = 0;
        for (int32_t round = 0; round < 12; ++round) {
            auto dst = GrTest::MakeImage(F(p.ours), kW, kH);
            Noise(*dst, 400 + round);
            Mirror ref(*dst, p.theirs);
            auto src = GrTest::MakeImage(F("rgb"), 32, 24, kGrImageAlpha | kGrImageNoDither);
            std::vector<uint8_t> rgba(32 * 24 * 4);
            for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(rng());
            // Random bytes seldom hit the two extremes, so every seventh pixel is forced to one:
            // pixel 0 gets alpha 0, pixel 7 gets 255, pixel 14 gets 0 again.
            for (size_t i = 0; i < 32 * 24; i += 7) rgba[4 * i + 3] = (i % 2) ? 255 : 0;
            src->importPixels(rgba.data(), 4);
            src->setOptions(kGrImageNoDither);
            auto ctx = GrTest::MakeContext(*dst);
            // The target is exactly 32 x 24 and lies inside the picture, so neither scaling nor
            // clipping affects the comparison.
            ctx->drawImage({10, 5, 42, 29}, src.get(), 0, 0);

            // The same premultiplied words, as pixman's a8b8g8r8.
            pixman_image_t* s = pixman_image_create_bits(
                PIXMAN_a8b8g8r8, 32, 24, reinterpret_cast<uint32_t*>(src->pixels), 128);
            pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, ref.image, 0, 0, 0, 0, 10, 5, 32,
                                     24);
            // Frees only pixman's wrapper; the pixels still belong to src, which has to stay alive
            // until the composite is done.
            pixman_image_unref(s);
            worst = std::max(worst, MaxDifference(p, *dst, ref));
        }
        EXPECT_LE(worst, Tolerance(p)) << p.ours;
        RecordProperty(std::string("image_alpha_worst_") + p.ours, worst);
        std::printf("image alpha %s worst %d\n", p.ours, worst);
    }
}

}  // namespace
