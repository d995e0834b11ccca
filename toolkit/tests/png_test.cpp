// PNG pictures: fixtures of every colour type made by PIL decode to PIL's
// own pixels; pictures written here pass pngcheck and read back in PIL to
// the same pixels; damaged data (truncated, bad CRC, lying sizes) fails
// with a message; a decoded picture drawn on the stand-in screen is pixel
// exact, and an area reaching past the picture reads nothing beyond it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kit/app_kit.h"
#include "test_kit.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_png.h"
#include "toolkit/fx_window.h"

namespace {

// Gives every byte of the file at path. A file that cannot be opened yields an empty vector rather
// than an error, so a missing file shows up later as unequal contents.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The streambuf iterator passes raw bytes on. A formatted read would skip bytes that look like
    // white space.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so a tool started afterwards finds the whole file on disk.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A small picture with every pixel different, as RGBA bytes.
std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
    // Each side is widened before multiplying, so the byte count is formed in size_t.
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // The cast keeps the low eight bits: at x = 8, y = 3 the sum is 299 and the byte
            // stored is 43.
            q[0] = uint8_t(x * 37 + y);
            q[1] = uint8_t(y * 53 + x * 3);
            q[2] = uint8_t((x ^ y) * 17);
            // Alpha changes by column, from 255 at x = 0 to 183 at x = 8, so a lost or constant
            // alpha cannot pass a comparison.
            q[3] = uint8_t(255 - x * 9);
        }
    return p;
}

// PIL writes each fixture and the RGBA bytes it decodes it to.
const char kMaker[] = R"(
import sys
from PIL import Image
mode, path, raw = sys.argv[1], sys.argv[2], sys.argv[3]
w, h = 7, 5
rgba = Image.new('RGBA', (w, h))
for y in range(h):
    for x in range(w):
        rgba.putpixel((x, y), ((x * 37 + y) % 256, (y * 53 + x * 3) % 256, ((x ^ y) * 17) % 256, (255 - x * 30) % 256))
if mode == 'RGB': im = rgba.convert('RGB'); im.save(path)
elif mode == 'RGBA': im = rgba; im.save(path)
elif mode == 'L': im = rgba.convert('L'); im.save(path)
elif mode == 'LA': im = rgba.convert('LA'); im.save(path)
elif mode == '1': im = rgba.convert('1'); im.save(path)
elif mode == 'I16':
    # 16-bit grey whose high byte is the 8-bit value: stripping keeps it.
    grey = rgba.convert('L')
    data = b''.join((v * 257).to_bytes(2, 'little') for v in grey.tobytes())
    Image.frombytes('I;16', (w, h), data).save(path)
    open(raw, 'wb').write(b''.join(bytes((v, v, v, 255)) for v in grey.tobytes()))
    sys.exit(0)
elif mode == 'P':
    im = rgba.convert('RGB').quantize(8); im.info['transparency'] = 2; im.save(path, transparency=2)
elif mode == 'P4':
    im = rgba.convert('RGB').quantize(16); im.save(path, bits=4)
elif mode == 'RGBtRNS':
    im = rgba.convert('RGB'); im.putpixel((0, 0), (1, 2, 3)); im.save(path, transparency=(1, 2, 3))
else: sys.exit(2)
open(raw, 'wb').write(Image.open(path).convert('RGBA').tobytes())
)";

// A python3 that has PIL: the one on PATH, else Debian's own (a private
// interpreter earlier on PATH may lack python3-pil).
std::string PilPython() {
    // Importing PIL is the whole probe: the first interpreter that starts and exits with 0 is
    // taken, and an empty result means that neither did.
    for (const std::string& p : {std::string("python3"), std::string("/usr/bin/python3")}) {
        Platform::RunResult r = TestSupport::RunTool({p, "-c", "import PIL"});
        if (r.started && r.status == 0) return p;
    }
    return "";
}

class PngPilIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        python_ = PilPython();
        // A skip raised in SetUp also keeps the test body from running, so the tests may rely on
        // python_ being usable.
        if (python_.empty()) GTEST_SKIP() << "python3 with PIL (python3-pil) is not installed";
    }
    std::string python_;
    // Runs the maker script for one mode and loads both files it leaves: the PNG and the RGBA
    // bytes expected from it. On failure it records the error itself and leaves png and raw
    // untouched, so a caller only has to stop or go on.
    bool make(const std::string& mode, std::vector<uint8_t>& png, std::vector<uint8_t>& raw) {
        const std::string script = dir_.File("maker.py");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before Python opens it.
        std::ofstream(script) << kMaker;
        const std::string path = dir_.File(mode + ".png"), rawPath = dir_.File(mode + ".raw");
        Platform::RunResult r = TestSupport::RunTool({python_, script, mode, path, rawPath});
        if (!r.started || r.status != 0) {
            ADD_FAILURE() << "PIL could not make " << mode << ": " << r.err;
            return false;
        }
        png = ReadAll(path);
        raw = ReadAll(rawPath);
        return true;
    }
    TestSupport::TempDir dir_;
};

TEST_F(PngPilIntegration, EveryColourTypeDecodesToPilsPixels) {
    for (const char* mode : {"RGB", "RGBA", "L", "LA", "1", "I16", "P", "P4", "RGBtRNS"}) {
        std::vector<uint8_t> png, raw;
        // The failure is already recorded by make(), so the remaining modes still get their turn.
        if (!make(mode, png, raw)) continue;
        FXPngPicture pic;
        std::string error;
        ASSERT_TRUE(FXPngDecode(png.data(), png.size(), pic, error)) << mode << ": " << error;
        EXPECT_EQ(pic.width, 7) << mode;
        EXPECT_EQ(pic.height, 5) << mode;
        // Comparing the vectors covers the length too: 7 x 5 pixels of 4 bytes are 140 bytes in
        // every mode, whatever depth the file stores.
        EXPECT_EQ(pic.rgba, raw) << mode;
    }
}

TEST_F(PngPilIntegration, PaletteTransparencyGivesAlphaZero) {
    std::vector<uint8_t> png, raw;
    // This fixture is an RGB picture with one colour, (1, 2, 3), declared transparent. The maker
    // puts that colour at pixel (0, 0).
    ASSERT_TRUE(make("RGBtRNS", png, raw));
    FXPngPicture pic;
    std::string error;
    ASSERT_TRUE(FXPngDecode(png.data(), png.size(), pic, error)) << error;
    // Byte 3 is the alpha of pixel (0, 0), which has the transparent colour. Byte 7 is the alpha
    // of pixel (1, 0), whose colour (37, 3, 17) differs from it and stays opaque.
    EXPECT_EQ(pic.rgba[3], 0);
    EXPECT_EQ(pic.rgba[7], 255);
}

TEST_F(PngPilIntegration, WrittenPicturesPassPngcheckAndReadBackInPil) {
    if (!TestSupport::RequireTool("pngcheck")) return;
    const int32_t w = 9, h = 4;
    const std::vector<uint8_t> pixels = Pattern(w, h);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(FXPngEncode(pixels.data(), w, h, png, error)) << error;
    const std::string path = dir_.File("ours.png"), raw = dir_.File("ours.raw");
    WriteAll(path, png);
    // A failed check does not end the test, so PIL's view of the same file is reported as well.
    Platform::RunResult check = TestSupport::RunTool({"pngcheck", path});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const std::string script = dir_.File("read.py");
    // The script insists on mode RGBA instead of converting, since a conversion would hide a file
    // written without alpha. A failed assert makes Python exit with a non-zero status, which is
    // caught below.
    std::ofstream(script) << "import sys\nfrom PIL import Image\n"
                             "im = Image.open(sys.argv[1]); assert im.mode == 'RGBA', im.mode\n"
                             "open(sys.argv[2], 'wb').write(im.tobytes())\n";
    Platform::RunResult r = TestSupport::RunTool({python_, script, path, raw});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(raw), pixels);
}

// A PNG chunk with its length and CRC.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    // PNG stores numbers high byte first, so a length of 13 becomes 00 00 00 0D. The length counts
    // the data alone, without type or CRC.
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
    // Exactly four letters are taken, which leaves out the string's closing zero.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    // The CRC runs over type and data together but not over the length, which is why body is built
    // apart from out.
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(crc >> s));
}

// Builds a PNG with any claimed sides. Its chunk lengths and CRCs are right, so a decoder that
// refuses it does so for what the chunks say and not for broken framing.
std::vector<uint8_t> HeaderOnly(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    // These five bytes complete the 13 of IHDR after the two sides: 8 bits a channel, RGBA, and
    // the zero values for compression, filter and interlace.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    Chunk(out, "IEND", {});
    return out;
}

TEST(PngDamage, DamagedPicturesFailCleanly) {
    const std::vector<uint8_t> pixels = Pattern(6, 6);
    std::vector<uint8_t> good;
    std::string error;
    ASSERT_TRUE(FXPngEncode(pixels.data(), 6, 6, good, error)) << error;
    FXPngPicture pic;
    // The undamaged picture has to decode first. Otherwise the refusals below could come from the
    // encoder's output and not from the damage.
    ASSERT_TRUE(FXPngDecode(good.data(), good.size(), pic, error)) << error;
    EXPECT_EQ(pic.rgba, pixels);

    std::vector<uint8_t> badCrc = good;
    // The file ends with a 4-byte CRC and the 12-byte IEND chunk, so 20 bytes from the end lies
    // just before that CRC.
    badCrc[good.size() - 20] ^= 0x40;  // inside the image data
    std::vector<uint8_t> lyingLength = good;
    // The signature takes 8 bytes and the IHDR chunk 25, so the next chunk starts at 33. Its
    // length is stored high byte first, and + 3 picks the low byte.
    lyingLength[33 + 3] = 0xFF;  // the first chunk after IHDR claims more than is there
    // The header cases judge sizes before any pixels exist. 100000 x 100000 at 4 bytes a pixel is
    // 40,000,000,000 bytes, which no longer fits in 32 bits, and the side cap is tried with a
    // height of 1 so that the area plays no part.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"not a picture", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut in the data", std::vector<uint8_t>(good.begin(), good.end() - 30)},
        {"bad CRC", badCrc},
        {"lying chunk length", lyingLength},
        {"huge sides", HeaderOnly(100000, 100000)},
        {"wide beyond the cap", HeaderOnly(kFXPngMaxSide + 1, 1)},
        {"4096 x 4096 is more memory than a picture may take", HeaderOnly(4096, 4097)},
        {"zero width", HeaderOnly(0, 5)},
    };
    for (const Case& k : cases) {
        FXPngPicture out;
        // A leftover value is planted so that the zero expected below proves that a failed decode
        // resets the picture.
        out.width = 99;
        std::string why;
        EXPECT_FALSE(FXPngDecode(k.data.data(), k.data.size(), out, why)) << k.name;
        EXPECT_FALSE(why.empty()) << k.name;
        EXPECT_TRUE(out.rgba.empty()) << k.name;
        EXPECT_EQ(out.width, 0) << k.name;
    }
}

TEST(PngDamage, EncodeRefusesBadSizes) {
    std::vector<uint8_t> out;
    std::string error;
    // One valid pixel serves both the zero width and the final success, so the size alone makes
    // the difference between them.
    const uint8_t one[4] = {1, 2, 3, 4};
    EXPECT_FALSE(FXPngEncode(one, 0, 1, out, error));
    EXPECT_FALSE(FXPngEncode(nullptr, 1, 1, out, error));
    EXPECT_TRUE(FXPngEncode(one, 1, 1, out, error));
}

// Pictures drawn on a window of the 32-bit stand-in screen.
class PictureStage : public ::testing::Test {
protected:
    static constexpr uint32_t kW = 48, kH = 32;
    void SetUp() override {
        // The desktop and the stage are set up before the application, and TearDown undoes them in
        // the reverse order.
        FXWindow::installDesktop();
        stage_ = std::make_unique<AppKit::Stage>(AppKit::ModeOf(kW, kH, 32));
        app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
        AppKit::Init(*app_, {"prog"});
        app_->create();
        window_ = new FXWindow(app_->getRootWindow(), 0, 4, 2, 40, 28);
        // With black behind it, a spot that no picture touched reads as 0 through at().
        window_->setBackColor(FXColorRef::makeColor(0xFF000000u));
        window_->create();
        window_->show();
        AppKit::Pump(*app_);
    }
    void TearDown() override {
        // The window goes while its application still exists, and the application goes before the
        // stage.
        delete window_;
        app_.reset();
        stage_.reset();
        FXWindow::uninstallDesktop();
    }
    // Reads one pixel in window coordinates by adding the window's position (4, 2): at(0, 0) is
    // entry 2 * 48 + 4 = 100. The index is not checked, so x and y must stay on the screen.
    uint32_t at(int32_t x, int32_t y) {
        // The screen memory is fetched anew on each call, so drawing done between two calls is
        // seen.
        std::vector<uint32_t> s =
            stage_->standin().colours(stage_->standin().memory(stage_->dir().File("dev/fb0")));
        return s[size_t(y + 2) * kW + size_t(x + 4)];
    }
    std::unique_ptr<AppKit::Stage> stage_;
    std::unique_ptr<FXApp> app_;
    FXWindow* window_ = nullptr;
};

TEST_F(PictureStage, DecodedPictureIsDrawnPixelExact) {
    const int32_t w = 7, h = 5;
    std::vector<uint8_t> pixels = Pattern(w, h);
    // Full alpha lets the test expect the picture's own colours on the screen, with no mixing with
    // the background.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(FXPngEncode(pixels.data(), w, h, png, error));
    FXPNGImage image(app_.get(), png.data(), png.size());
    ASSERT_TRUE(image.hasPixels()) << image.lastError();
    EXPECT_EQ(image.getWidth(), w);
    // Red sits in the lowest byte. Pixel (2, 3) starts at byte 92 and has red 77, green 165 and
    // blue 17, which gives 0xFF11A54D.
    EXPECT_EQ(image.getPixel(2, 3), 0xFF000000u | pixels[(3 * 7 + 2) * 4] |
                                        uint32_t(pixels[(3 * 7 + 2) * 4 + 1]) << 8 |
                                        uint32_t(pixels[(3 * 7 + 2) * 4 + 2]) << 16);
    image.create();
    EXPECT_FALSE(image.hasPixels());  // no client copy unless asked to keep it
    FXPaintDevice* d = FXPaintDevice::openWindow(window_);
    // The picture covers x 3 to 9 and y 2 to 6, so the later checks at (2, 2) and (10, 2) look
    // just outside its left and right edges.
    d->drawImage(&image, 3, 2);
    // An area larger than the rest of the picture from (5, 3) reads only the
    // 2 x 2 pixels that are there.
    d->drawImage(FXRectangle{20, 10, 15, 15}, &image, 5, 3);
    FXPaintDevice::close(d);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * w + size_t(x)) * 4];
            const uint32_t want = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            ASSERT_EQ(at(x + 3, y + 2), want) << x << "," << y;
        }
    EXPECT_EQ(at(2, 2), 0u);
    EXPECT_EQ(at(10, 2), 0u);
    // Counts the pixels that were drawn. Without it, a call that painted nothing would satisfy the
    // loop.
    int32_t lit = 0;
    for (int32_t y = 10; y < 25 && y < 28; ++y)
        for (int32_t x = 20; x < 35; ++x)
            if (at(x, y) != 0) {
                ++lit;
                EXPECT_TRUE(x < 22 && y < 12) << x << "," << y;
            }
    EXPECT_GT(lit, 0);
}

TEST_F(PictureStage, DamagedPictureKeepsItsSizeAndNoPixels) {
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    FXPNGImage image(app_.get(), junk, sizeof(junk));
    EXPECT_FALSE(image.hasPixels());
    // After a failed load the image reports a width of 1, unlike FXPngPicture, whose width falls
    // to 0.
    EXPECT_EQ(image.getWidth(), 1);
    EXPECT_FALSE(image.lastError().empty());
}

}  // namespace
