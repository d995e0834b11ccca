#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "test_support.h"

namespace {

using GrTest::AllFormats;
using GrTest::Format;

const Format& F(const char* name) {
    for (const Format& f : AllFormats())
        if (std::string(f.name) == name) return f;
    throw std::runtime_error(name);
}

// An image filled with a colour ramp through its own context.
std::unique_ptr<GrImage> Ramp(const Format& f, int32_t w, int32_t h, uint32_t extra = 0) {
    auto img = GrTest::MakeImage(f, w, h, extra);
    auto ctx = GrTest::MakeContext(*img);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            ctx->setForeground(0xFF000000u | GrColor((x * 29) & 255) |
                               (GrColor((y * 41) & 255) << 8) |
                               (GrColor((x + y) * 13 & 255) << 16));
            ctx->drawPoint(x, y);
        }
    return img;
}

TEST(GrDrawImage, SameFormatCopiesAndOtherFormatsConvert) {
    for (const Format& df : AllFormats()) {
        for (const Format& sf : AllFormats()) {
            auto dst = GrTest::MakeImage(df, 12, 10);
            auto src = Ramp(sf, 6, 5);
            auto ctx = GrTest::MakeContext(*dst);
            ctx->setOrigin(1, 2);
            // Four columns and three rows from (1, 1) of the source, at (2, 3).
            ctx->drawImage({2, 3, 6, 6}, src.get(), 1, 1);
            ctx->setOrigin(0, 0);
            auto sc = GrTest::MakeContext(*src);
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 12; ++x) {
                    const bool in = x >= 3 && x < 7 && y >= 5 && y < 8;
                    GrColor want = 0;
                    const bool rgbPair = df.bytesPerPixel == 0 && sf.bytesPerPixel == 0;
                    if (in && rgbPair) {
                        // Both 32-bit layouts are the same format: the word is copied.
                        uint32_t word;
                        std::memcpy(&word, src->pixels + 4 * ((y - 5 + 1) * 6 + (x - 3 + 1)), 4);
                        auto probe = GrTest::MakeImage(df, 1, 1);
                        std::memcpy(probe->pixels, &word, 4);
                        want = GrTest::MakeContext(*probe)->readPixel(0, 0);
                    } else if (in) {
                        // What the destination makes of the source's colour.
                        auto probe = GrTest::MakeImage(df, 1, 1);
                        auto pc = GrTest::MakeContext(*probe);
                        pc->setForeground(sc->readPixel(x - 3 + 1, y - 5 + 1));
                        pc->drawPoint(0, 0);
                        want = pc->readPixel(0, 0);
                    }
                    const GrColor got = ctx->readPixel(x, y);
                    if (!in) {
                        ASSERT_EQ(got & 0xFFFFFF, want)
                            << df.name << "<-" << sf.name << " " << x << "," << y;
                    } else {
                        ASSERT_EQ(got & 0xFFFFFF, want & 0xFFFFFF)
                            << df.name << "<-" << sf.name << " " << x << "," << y;
                    }
                }
        }
    }
}

// The area past the source image's edge is not read (and not drawn).
TEST(GrDrawImage, StaysInsideTheSourceImage) {
    auto dst = GrTest::MakeImage(F("d16"), 20, 20);
    auto src = Ramp(F("d16"), 4, 4);
    auto ctx = GrTest::MakeContext(*dst);
    ctx->setForeground(0x0000FF);
    ctx->fillRegion(GrRegion({0, 0, 20, 20}));
    const GrColor red = ctx->readPixel(0, 0);
    ctx->drawImage({0, 0, 20, 20}, src.get(), 2, -1);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x) {
            const bool in = x < 2 && y >= 1 && y < 5;
            EXPECT_EQ(ctx->readPixel(x, y) == red, !in) << x << "," << y;
        }
    // The same through a mask.
    GrBitmap mask;
    mask.init(4, 4);
    std::vector<uint8_t> ones(4, 0xFF);
    mask.setBits(ones.data());
    ctx->fillRegion(GrRegion({0, 0, 20, 20}));
    ctx->drawImageMasked({10, 10, 30, 30}, src.get(), &mask, 3, 3);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            EXPECT_EQ(ctx->readPixel(x, y) == red, !(x == 10 && y == 10)) << x << "," << y;
}

TEST(GrDrawImage, MaskedCopiesSetBitsAndRefusesOtherSizes) {
    auto dst = GrTest::MakeImage(F("rgb"), 8, 8);
    auto src = Ramp(F("rgb"), 8, 8);
    auto ctx = GrTest::MakeContext(*dst);
    GrBitmap mask;
    mask.init(8, 8);
    const uint8_t rows[8] = {0x81, 0, 0xFF, 0, 0, 0, 0, 0x01};
    mask.setBits(rows);
    GrBitmap narrow;
    narrow.init(7, 8);
    narrow.setBits(rows);
    ctx->drawImageMasked({0, 0, 8, 8}, src.get(), &narrow, 0, 0);
    for (GrColor c : GrTest::Colours(*dst)) ASSERT_EQ(c, 0u);
    ctx->drawImageMasked({0, 0, 8, 8}, src.get(), &mask, 0, 0);
    auto sc = GrTest::MakeContext(*src);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            ASSERT_EQ(ctx->readPixel(x, y), mask.bit(x, y) ? sc->readPixel(x, y) : 0u)
                << x << "," << y;
    // An image in another format is not copied byte for byte.
    auto other = Ramp(F("d16"), 8, 8);
    ctx->drawImageMasked({0, 0, 8, 8}, other.get(), &mask, 0, 0);
    EXPECT_EQ(ctx->readPixel(0, 0), sc->readPixel(0, 0));
}

TEST(GrReadImage, ClipDecidesWhatIsWritten) {
    auto ctxImg = Ramp(F("d16"), 10, 10);
    auto ctx = GrTest::MakeContext(*ctxImg);
    ctx->setClipRegion(GrRegion({0, 0, 5, 10}));
    // Own format: pixels outside the clip stay as they were.
    auto same = GrTest::MakeImage(F("d16"), 6, 6);
    {
        auto sc = GrTest::MakeContext(*same);
        sc->setForeground(0x00FF00);
        sc->fillRegion(GrRegion({0, 0, 6, 6}));
    }
    ctx->readImage({2, 2, 8, 8}, same.get(), 0, 0);
    auto sameCtx = GrTest::MakeContext(*same);
    // Another format: every pixel of the area is written, black outside.
    auto other = GrTest::MakeImage(F("rgb"), 6, 6);
    {
        auto oc = GrTest::MakeContext(*other);
        oc->setForeground(0x00FF00);
        oc->fillRegion(GrRegion({0, 0, 6, 6}));
    }
    ctx->readImage({2, 2, 8, 8}, other.get(), 0, 0);
    auto otherCtx = GrTest::MakeContext(*other);
    ctx->resetClip();
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const bool inClip = x + 2 < 5;
            const GrColor src = ctx->readPixel(x + 2, y + 2);
            EXPECT_EQ(sameCtx->readPixel(x, y), inClip ? src : 0x0000FC00u) << x << "," << y;
            EXPECT_EQ(otherCtx->readPixel(x, y), inClip ? src : 0u) << x << "," << y;
        }
}

// readImage of an area larger than the image writes only into the image:
// the wrapped memory's guard bytes stay.
TEST(GrReadImage, NeverWritesPastTheImage) {
    auto ctxImg = Ramp(F("rgb"), 16, 16);
    auto ctx = GrTest::MakeContext(*ctxImg);
    std::vector<uint8_t> mem(4 * 4 * 4 + 64, 0x5A);
    GrImage small;
    small.wrap(4, 4, mem.data(), nullptr, kGrImageRGB);
    ctx->readImage({0, 0, 16, 16}, &small, 1, 1);
    ctx->readImageRaw({0, 0, 16, 16}, &small, 2, 0);
    ctx->drawImageRaw({-3, 0, 16, 16}, &small, 0, 0);
    for (size_t i = 64; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0x5A) << i;
    small.detach();
}

TEST(GrRawTransfer, CutToTargetButSourceKeepsItsStart) {
    auto dst = GrTest::MakeImage(F("rgb"), 10, 4);
    auto src = Ramp(F("rgb"), 10, 4);
    auto ctx = GrTest::MakeContext(*dst);
    ctx->setClipRegion(GrRegion({0, 0, 1, 1}));  // raw transfers ignore the clip
    ctx->drawImageRaw({-5, 0, 5, 4}, src.get(), 2, 0);
    ctx->resetClip();
    auto sc = GrTest::MakeContext(*src);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 10; ++x)
            EXPECT_EQ(ctx->readPixel(x, y), x < 5 ? sc->readPixel(x + 2, y) : 0u) << x << "," << y;
}

TEST(GrBlend, ConstantAlphaAndImageAlpha) {
    // Constant 128, no image, white over black: 255 x 128 >> 8 = 127.
    auto img = GrTest::MakeImage(F("d24x32"), 4, 4);
    auto ctx = GrTest::MakeContext(*img);
    ctx->setForeground(0xFFFFFF);
    const GrBlendMode half{1, 1, 1, 128};
    ctx->blendImage({0, 0, 4, 4}, nullptr, 0, 0, &half);
    EXPECT_EQ(ctx->readPixel(2, 2), 0x7F7F7Fu);

    // a = 255 from the alpha plane writes the image colour exactly; a = 0
    // leaves the destination.
    auto src = GrTest::MakeImage(F("rgb"), 2, 1, kGrImageAlpha);
    const uint8_t px[8] = {0x12, 0x34, 0x56, 0xFF, 0x9A, 0xBC, 0xDE, 0x00};
    src->importPixels(px, 4);
    uint32_t stored;
    std::memcpy(&stored, src->pixels, 4);
    ctx->drawImage({0, 0, 2, 1}, src.get(), 0, 0);
    EXPECT_EQ(ctx->readPixel(0, 0), stored & 0xFFFFFF);
    EXPECT_EQ(ctx->readPixel(1, 0), 0x7F7F7Fu);
    // Over the background instead (flag 0x10): a = 0 writes the background.
    src->setOptions(kGrImageBlendBackground);
    ctx->setBackground(0x0000FF);
    ctx->drawImage({0, 0, 2, 1}, src.get(), 0, 0);
    EXPECT_EQ(ctx->readPixel(1, 0), 0x0000FFu);
    // An image without the 32-bit RGB layout is ignored.
    auto plain = Ramp(F("d24x32"), 4, 4);
    ctx->blendImage({0, 0, 4, 4}, plain.get(), 0, 0, &half);
    EXPECT_EQ(ctx->readPixel(3, 3), 0x7F7F7Fu);
}

TEST(GrBlend, DitheringFollowsTheImageFlags) {
    // A half-covered mid grey over black: dithered it mixes cube levels,
    // undithered it is one flat level.
    auto make = [](uint32_t flags) {
        auto src = GrTest::MakeImage(F("rgb"), 8, 8, kGrImageAlpha | flags);
        std::vector<uint8_t> px(8 * 8 * 4);
        for (size_t i = 0; i < 64; ++i)
            px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 0xFF, px[4 * i + 3] = 0x80;
        src->importPixels(px.data(), 4);
        src->setOptions(flags);
        return src;
    };
    for (uint32_t flags : {0u, kGrImageNoDither}) {
        auto dst = GrTest::MakeImage(F("d8"), 8, 8);
        auto ctx = GrTest::MakeContext(*dst);
        ctx->setForeground(0);
        ctx->fillRegion(GrRegion({0, 0, 8, 8}));
        auto src = make(flags);
        ctx->drawImage({0, 0, 8, 8}, src.get(), 0, 0);
        std::set<GrColor> seen;
        for (GrColor c : GrTest::Colours(*dst)) seen.insert(c);
        if (flags) {
            EXPECT_EQ(seen, (std::set<GrColor>{0x666666u}));  // 127 rounds to level 2
        } else {
            EXPECT_EQ(seen, (std::set<GrColor>{0x666666u, 0x999999u}));
        }
    }
}

// Blending into a premultiplied RGBA image blends the alpha as well: a
// half-covered pixel over a transparent one keeps its colour and coverage.
TEST(GrBlend, PremultipliedTargetKeepsCoverage) {
    auto dst = GrTest::MakeImage(F("rgba"), 2, 1);
    auto ctx = GrTest::MakeContext(*dst);
    ctx->setForeground(0xFF0000FF);  // opaque red
    const GrBlendMode half{1, 0, 1, 128};
    ctx->blendImage({0, 0, 1, 1}, nullptr, 0, 0, &half);
    uint32_t w;
    std::memcpy(&w, dst->pixels, 4);
    EXPECT_EQ(w, 0x8000007Fu);
    EXPECT_EQ(ctx->readPixel(0, 0), 0x800000FEu);
    // Over an opaque pixel the result stays (nearly) opaque.
    ctx->setForeground(0xFFFFFFFF);
    ctx->drawPoint(1, 0);
    ctx->setForeground(0xFF000000);
    ctx->blendImage({1, 0, 2, 1}, nullptr, 0, 0, &half);
    std::memcpy(&w, dst->pixels + 4, 4);
    EXPECT_GE(w >> 24, 0xFEu);
    EXPECT_NEAR(double(w & 0xFF), 254.0 * 127 / 256, 1.0);
}

}  // namespace

namespace {

// The colour a model holds for c.
GrColor Held(const char* format, GrColor c) {
    auto probe = GrTest::MakeImage(F(format), 1, 1);
    auto pc = GrTest::MakeContext(*probe);
    pc->setForeground(c);
    pc->drawPoint(0, 0);
    return pc->readPixel(0, 0);
}

// The blend rule written out per channel (s + u x (255 - a) / 256, s scaled
// by a for the foreground and for constant alpha, a = 0 and a = 255 taken
// apart) against every undithered model, for every mode.
TEST(GrBlend, EveryModelFollowsThePerChannelRule) {
    std::mt19937 rng(5);
    for (const char* name : {"d4", "d8", "d15", "d16", "d24", "d24x32", "rgb"}) {
        for (int32_t variant = 0; variant < 8; ++variant) {
            const bool useDest = variant & 1, constant = variant & 2, withImage = variant & 4;
            auto dst = GrTest::MakeImage(F(name), 16, 4);
            auto ctx = GrTest::MakeContext(*dst);
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    ctx->setForeground(rng() & 0xFFFFFF);
                    ctx->drawPoint(x, y);
                }
            const GrColor fgIn = rng() & 0xFFFFFF, bgIn = rng() & 0xFFFFFF;
            ctx->setForeground(fgIn);
            ctx->setBackground(bgIn);
            const GrColor fg = Held(name, fgIn), bg = Held(name, bgIn);
            auto src = GrTest::MakeImage(F("rgb"), 16, 4, kGrImageAlpha);
            std::vector<uint8_t> rgba(16 * 4 * 4);
            for (auto& b : rgba) b = uint8_t(rng());
            for (size_t i = 0; i < 64; i += 5) rgba[4 * i + 3] = (i % 2) ? 255 : 0;
            src->importPixels(rgba.data(), 4);
            const uint8_t ca = uint8_t(rng() % 3 == 0 ? 255 : rng());
            const GrBlendMode mode{uint8_t(useDest), 0, uint8_t(constant), ca};
            const std::vector<GrColor> under = GrTest::Colours(*dst);
            ctx->blendImage({0, 0, 16, 4}, withImage ? src.get() : nullptr, 0, 0, &mode);
            const std::vector<GrColor> got = GrTest::Colours(*dst);

            for (size_t i = 0; i < got.size(); ++i) {
                const uint32_t a = (constant || !withImage) ? ca : src->alpha[i];
                uint32_t word;
                std::memcpy(&word, src->pixels + 4 * i, 4);
                const GrColor s = withImage ? word : fg;
                const GrColor u = useDest ? under[i] : bg;
                GrColor want;
                if (a == 0) {
                    want = useDest ? under[i] : bg;
                } else if (a == 255) {
                    want = Held(name, s);
                } else {
                    const bool scale = !withImage || constant;
                    GrColor r = 0;
                    for (int32_t sh = 0; sh < 24; sh += 8) {
                        uint32_t sv = (s >> sh) & 255, uv = (u >> sh) & 255;
                        if (scale) sv = sv * a >> 8;
                        r |= std::min(255u, sv + uv * (255 - a) / 256) << sh;
                    }
                    want = Held(name, r);
                }
                ASSERT_EQ(got[i] & 0xFFFFFF, want & 0xFFFFFF)
                    << name << " variant " << variant << " pixel " << i << " alpha " << a;
            }
        }
    }
}

// The foreground through a coverage plane without colours (how anti-aliased
// glyphs are drawn), over each byte-channel model: rows of widths that are
// not a multiple of four, coverage 0 and 255 among the others, with and
// without the destination, inside a plain clip and one with a hole (which
// keeps what it leaves out), against the per-channel rule.
TEST(GrBlend, CoverageMaskFollowsThePerChannelRule) {
    std::mt19937 rng(9);
    const int32_t w = 23, h = 5, mw = 19, mh = 4, mx = 2, my = 1;
    for (const char* name : {"d24", "d24x32", "rgb"}) {
        for (int32_t variant = 0; variant < 4; ++variant) {
            const bool useDest = variant & 1, holed = variant & 2;
            auto dst = GrTest::MakeImage(F(name), w, h);
            auto ctx = GrTest::MakeContext(*dst);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    ctx->setForeground(rng() & 0xFFFFFF);
                    ctx->drawPoint(x, y);
                }
            const GrColor fgIn = rng() & 0xFFFFFF, bgIn = rng() & 0xFFFFFF;
            ctx->setForeground(fgIn);
            ctx->setBackground(bgIn);
            const GrColor fg = Held(name, fgIn), bg = Held(name, bgIn);
            std::vector<uint8_t> cover(size_t(mw) * mh);
            for (size_t i = 0; i < cover.size(); ++i) {
                const uint32_t k = rng() % 4;
                cover[i] = k == 0 ? 0 : k == 1 ? 255 : uint8_t(rng());
            }
            // A run of four clear pixels: left as they are over the destination.
            for (int32_t i = 4; i < 8; ++i) cover[size_t(i)] = 0;
            GrRegion clip({0, 0, w, h});
            const GrRect hole{mx + 5, my + 1, mx + 9, my + 3};
            if (holed) clip.subtractRect(hole);
            ctx->setClipRegion(clip);
            GrImage mask;
            mask.wrap(mw, mh, nullptr, cover.data(), kGrImageAlpha);
            const GrBlendMode mode{uint8_t(useDest), 0, 0, 0};
            const std::vector<GrColor> under = GrTest::Colours(*dst);
            ctx->blendImage({mx, my, mx + mw, my + mh}, &mask, 0, 0, &mode);
            mask.detach();
            const std::vector<GrColor> got = GrTest::Colours(*dst);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * w + x;
                    const bool inMask = x >= mx && x < mx + mw && y >= my && y < my + mh;
                    const bool inHole =
                        holed && x >= hole.x1 && x < hole.x2 && y >= hole.y1 && y < hole.y2;
                    GrColor want = under[i];
                    if (inMask && !inHole) {
                        const uint32_t a = cover[size_t(y - my) * mw + size_t(x - mx)];
                        const GrColor u = useDest ? under[i] : bg;
                        if (a == 0) {
                            want = u;
                        } else if (a == 255) {
                            want = fg;
                        } else {
                            GrColor r = 0;
                            for (int32_t sh = 0; sh < 24; sh += 8) {
                                const uint32_t sv = ((fg >> sh) & 255) * a >> 8;
                                const uint32_t uv = (u >> sh) & 255;
                                r |= std::min(255u, sv + uv * (255 - a) / 256) << sh;
                            }
                            want = Held(name, r);
                        }
                    }
                    ASSERT_EQ(got[i] & 0xFFFFFF, want & 0xFFFFFF)
                        << name << " variant " << variant << " at " << x << "," << y;
                }
        }
    }
}

}  // namespace
