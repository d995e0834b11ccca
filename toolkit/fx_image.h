// Pictures: a pixel buffer of the toolkit (three or four bytes per pixel,
// rows top first) and, once created, an image of the graphics layer that
// the buffer is rendered into and that the paint device draws from.
// FXPNGImage fills the buffer from PNG data and writes it back as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/fx_id.h"

class GrImage;

constexpr uint32_t IMAGE_KEEP = 0x1;
constexpr uint32_t IMAGE_OWNED = 0x2;
constexpr uint32_t IMAGE_NEAREST = 0x4;
constexpr uint32_t IMAGE_ALPHA = 0x8;
constexpr uint32_t IMAGE_OPAQUE = 0x10;
constexpr uint32_t IMAGE_RENDERED = 0x10000000;

class FXStream;

class FXImage : public FXDrawable {
    FXDECLARE(FXImage)
public:
    // Without pixels and with IMAGE_OWNED a cleared buffer is made.
    FXImage(FXApp* app, const uint8_t* pixels, uint32_t options, int32_t width, int32_t height);
    ~FXImage() override;

    void create() override;
    void detach() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    virtual void render();
    // Resampled by area averaging, first the rows then the columns.
    virtual void scale(int32_t width, int32_t height);
    virtual void mirror(bool horizontal, bool vertical);
    // By 90, 180 or 270 degrees counter-clockwise; other angles warn.
    virtual void rotate(int32_t degrees);
    // The rectangle must lie inside the picture (fatal otherwise).
    virtual void crop(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual void savePixels(FXStream& stream) const;
    virtual void loadPixels(FXStream& stream);

    // IMAGE_OWNED is never taken from the caller; adding or dropping
    // IMAGE_ALPHA converts the buffer between four and three channels.
    void setOptions(uint32_t options);

    uint32_t getOptions() const { return options_; }
    int32_t getChannels() const { return channels_; }
    bool hasPixels() const { return !pixels_.empty(); }
    const uint8_t* getData() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    FXColor getPixel(int32_t x, int32_t y) const;
    void setPixel(int32_t x, int32_t y, FXColor colour);
    GrImage* backEnd() const { return static_cast<GrImage*>(getBackEnd()); }

protected:
    FXImage();
    // Takes a decoded four-channel picture as the buffer.
    void adopt(std::vector<uint8_t>&& rgba, int32_t width, int32_t height);
    // A new buffer of the current size as the image's own, then rendered.
    void replacePixels(std::vector<uint8_t>&& pixels);
    // The PNG form of the pixels in a stream: the PNG file's bytes as they
    // are; a load reads exactly one PNG (up to its end chunk) and takes it
    // as the buffer, or leaves none and sets the stream's error.
    void savePngPixels(FXStream& stream, std::string& error) const;
    void loadPngPixels(FXStream& stream, std::string& error);
    size_t pixelCount() const { return size_t(width_) * size_t(height_); }

    std::vector<uint8_t> pixels_;
    uint32_t options_ = 0;
    int32_t channels_ = 4;
};

class FXPNGImage : public FXImage {
    FXDECLARE(FXPNGImage)
public:
    // Damaged data leaves a picture without pixels of the given size; the
    // reason is kept for the caller.
    FXPNGImage(FXApp* app, const uint8_t* data, size_t size, uint32_t options = 0,
               int32_t width = 1, int32_t height = 1);
    // Reads a picture; false (and the picture unchanged) on damaged data.
    bool loadPng(const uint8_t* data, size_t size);
    // The buffer as PNG; false without a four-channel buffer.
    bool savePng(std::vector<uint8_t>& out);
    void savePixels(FXStream& stream) const override { savePngPixels(stream, error_); }
    void loadPixels(FXStream& stream) override { loadPngPixels(stream, error_); }
    const std::string& lastError() const { return error_; }

private:
    FXPNGImage() = default;
    mutable std::string error_;
};
