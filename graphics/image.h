// Off-screen pictures: GrImage, a pixel buffer in the screen's pixel format or
// in the 32-bit RGB layout with an optional alpha plane, and GrBitmap, a 1-bit
// picture. Rows have no padding.
//
// Sizes come from icon and picture files, so every buffer size is computed in
// 64 bits and a picture whose buffer would exceed kMaxBufferBytes is refused
// with Graphics::Err::ImageTooLarge; negative sizes count as 0.
#pragma once

#include <cstddef>
#include <cstdint>

class GrContext;
class GrContextI;

// GrImage flags.
constexpr uint32_t kGrImageNoDither = 0x00004;         // import and alpha drawing without dithering
constexpr uint32_t kGrImageAlpha = 0x00008;            // has an alpha plane; implies kGrImageRGB
constexpr uint32_t kGrImageBlendBackground = 0x00010;  // blend over the background colour
constexpr uint32_t kGrImageAlphaOnly = 0x00020;        // with kGrImageAlpha: no colour buffer
constexpr uint32_t kGrImageRGB = 0x10000;              // 32-bit RGB layout
constexpr uint32_t kGrImagePremultiplied = 0x20000;    // premultiplied RGBA (set by an import)

class GrImage {
public:
    // 64 MiB: four times a 2048 x 2048 picture of 4 bytes per pixel.
    static constexpr uint64_t kMaxBufferBytes = uint64_t(64) << 20;

    GrImage() = default;
    GrImage(const GrImage&) = delete;
    GrImage& operator=(const GrImage&) = delete;
    // Frees the buffers this image allocated itself; wrapped memory stays.
    ~GrImage() { destroy(); }

    // Depth and bytes per pixel from the screen format, or 32 and 4 in the
    // RGB layout; zero-filled pixels unless alpha-only; an alpha plane (not
    // cleared) with kGrImageAlpha. No buffers unless both sizes are positive.
    void init(int32_t width, int32_t height, uint32_t flags);
    // The same rules over existing memory (RGB layout only); nothing is
    // allocated and nothing will be freed.
    void wrap(int32_t width, int32_t height, uint8_t* pixels, uint8_t* alpha, uint32_t flags);
    // Forgets the buffers without freeing them.
    void detach();
    void destroy();
    // Takes kGrImageNoDither and kGrImageBlendBackground from options.
    void setOptions(uint32_t options);
    // A context in the image's format, or null; the caller deletes it.
    GrContext* createContext();
    GrContextI* createImageContext();
    // Whole image as packed R, G, B (A) bytes, step bytes per pixel.
    void exportPixels(uint8_t* dst, int32_t step);
    void importPixels(const uint8_t* src, int32_t step);

    bool hasAlpha() const { return (flags & kGrImageAlpha) != 0; }
    bool isRGB() const { return (flags & kGrImageRGB) != 0; }
    uint64_t pixelCount() const { return uint64_t(width) * uint64_t(height); }

    int32_t width = 0, height = 0;
    int32_t depth = 0;
    int32_t bytesPerPixel = 0;
    uint32_t flags = 0;
    uint8_t* pixels = nullptr;
    uint8_t* alpha = nullptr;

private:
    bool owned_ = false;
};

// 1 bit per pixel, rows of (width + 7) / 8 bytes, bit (x AND 7) of byte x / 8
// counted from the least significant bit; three spare bytes after the last row.
class GrBitmap {
public:
    GrBitmap() = default;
    GrBitmap(const GrBitmap&) = delete;
    GrBitmap& operator=(const GrBitmap&) = delete;
    ~GrBitmap() { destroy(); }

    void init(int32_t width, int32_t height);
    void destroy();
    // Copies ((width + 7) / 8) x height bytes.
    void setBits(const uint8_t* src);
    int32_t pitch() const { return (width + 7) / 8; }
    bool bit(int32_t x, int32_t y) const {
        return (bits[size_t(y) * size_t(pitch()) + size_t(x) / 8] >> (x & 7)) & 1;
    }

    int32_t width = 0, height = 0;
    uint8_t* bits = nullptr;
};
