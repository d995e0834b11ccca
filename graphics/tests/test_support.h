// Shared helpers of the graphics tests: images in every format, pictures as
// colour grids, PNG output of failing comparisons.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "graphics/context.h"
#include "graphics/image.h"
#include "graphics/image_context.h"
#include "graphics/screen_format.h"
#include "graphics/standin/fb_standin.h"

namespace GrTest {

// A pixel format of the image family: the screen format an image is made in
// (0 for the 32-bit RGB layout) and its flags.
struct Format {
    const char* name;
    int32_t depth;
    int32_t bytesPerPixel;
    uint32_t flags;
};

inline const std::vector<Format>& AllFormats() {
    static const std::vector<Format> formats = {
        {"d4", 4, 1, 0},
        {"d8", 8, 1, 0},
        {"d15", 15, 2, 0},
        {"d16", 16, 2, 0},
        {"d24", 24, 3, 0},
        {"d24x32", 24, 4, 0},
        {"rgb", 0, 0, kGrImageRGB},
        {"rgba", 0, 0, kGrImageRGB | kGrImagePremultiplied},
    };
    return formats;
}

// Sets the screen format (restored by the guard's end) so that images in a
// screen format can be made.
class ScreenGuard {
public:
    ScreenGuard() : saved_(GrScreenFormat::current()) {}
    ~ScreenGuard() { GrScreenFormat::current() = saved_; }

private:
    GrScreenFormat saved_;
};

inline std::unique_ptr<GrImage> MakeImage(const Format& f, int32_t w, int32_t h,
                                          uint32_t extraFlags = 0) {
    ScreenGuard guard;
    if (f.depth) {
        EXPECT_TRUE(GrScreenFormat::set(f.depth, f.bytesPerPixel));
    }
    auto img = std::make_unique<GrImage>();
    img->init(w, h, f.flags | extraFlags);
    return img;
}

inline std::unique_ptr<GrContextI> MakeContext(GrImage& img) {
    return std::unique_ptr<GrContextI>(img.createImageContext());
}

// The image as colours, row after row (through the image's own context).
inline std::vector<GrColor> Colours(GrImage& img) {
    std::vector<GrColor> out(size_t(img.width) * size_t(img.height));
    auto ctx = MakeContext(img);
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x)
            out[size_t(y) * img.width + x] = ctx->readPixel(x, y);
    return out;
}

inline std::string OutputDir() {
    std::filesystem::path p = std::filesystem::current_path() / "graphics_test_pictures";
    std::filesystem::create_directories(p);
    return p.string();
}

// Writes colours (0x00BBGGRR) as an RGB PNG; false on failure.
inline bool WritePng(const std::string& path, int32_t w, int32_t h,
                     const std::vector<GrColor>& px) {
    if (w < 0 || h < 0) return false;
    return GrWritePng(path, uint32_t(w), uint32_t(h), px);
}

// Reads an RGB(A) PNG back as colours (alpha dropped).
inline bool ReadPng(const std::string& path, int32_t& w, int32_t& h, std::vector<GrColor>& px) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr)) return false;
    w = int32_t(image.width);
    h = int32_t(image.height);
    px.resize(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = buf[3 * i] | (buf[3 * i + 1] << 8) | (buf[3 * i + 2] << 16);
    return true;
}

// Compares two pictures; on a difference both are written as PNG files named
// after the case, and the first difference is reported.
inline ::testing::AssertionResult SamePicture(const std::string& name, int32_t w, int32_t h,
                                              const std::vector<GrColor>& got,
                                              const std::vector<GrColor>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << name << ": sizes differ";
    size_t diffs = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if ((got[i] & 0xFFFFFF) != (want[i] & 0xFFFFFF) && diffs++ == 0) first = i;
    if (!diffs) return ::testing::AssertionSuccess();
    const std::string dir = OutputDir();
    WritePng(dir + "/" + name + "-got.png", w, h, got);
    WritePng(dir + "/" + name + "-want.png", w, h, want);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: %zu pixels differ, first at (%d, %d): got %06X want %06X",
                  name.c_str(), diffs, int(first % w), int(first / w), got[first] & 0xFFFFFF,
                  want[first] & 0xFFFFFF);
    return ::testing::AssertionFailure() << buf << " (pictures in " << dir << ")";
}

// A picture of booleans drawn as black on white.
inline std::vector<GrColor> Mask(const std::vector<bool>& on) {
    std::vector<GrColor> out(on.size());
    for (size_t i = 0; i < on.size(); ++i) out[i] = on[i] ? 0 : 0xFFFFFF;
    return out;
}

}  // namespace GrTest
