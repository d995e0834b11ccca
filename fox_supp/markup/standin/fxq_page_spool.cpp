/*
 * Draws each page into an off-screen image and saves it as a numbered PNG. beginPage() opens a
 * device on a fresh image; endPage() closes it, reads the pixels back and writes them out. A
 * non-null device_ means a page is open, so the two calls must alternate.
 */
#include "fox_supp/markup/standin/fxq_page_spool.h"

#include <cstdio>
#include <utility>

#include "graphics/image.h"
#include "graphics/standin/fb_standin.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"

FXQPageSpool::FXQPageSpool(FXApp* app, std::string folder, int32_t width, int32_t height,
                           int32_t margin)
    : app_(app), folder_(std::move(folder)), width_(width), height_(height), margin_(margin) {}

FXQPageSpool::~FXQPageSpool() {
    FXPaintDevice::close(device_);
}

FXRectangle FXQPageSpool::printableArea() const {
    const int32_t w = width_ - 2 * margin_, h = height_ - 2 * margin_;
    // The rectangle holds 16-bit values, so a larger page, or margins that leave no room, gives
    // the default rectangle.
    if (w <= 0 || h <= 0 || width_ > 32767 || height_ > 32767) return FXRectangle();
    return FXRectangle(int16_t(margin_), int16_t(margin_), int16_t(w), int16_t(h));
}

FXPaintDevice* FXQPageSpool::beginPage() {
    if (device_) return nullptr;  // the page before was not ended
    page_ = std::make_unique<FXImage>(app_, nullptr, IMAGE_OWNED, width_, height_);
    device_ = FXPaintDevice::open(page_.get());
    // Paper is white also where nothing is printed (the margins).
    device_->setForeground(0xFFFFFFFFu);
    device_->fillRectangle(0, 0, width_, height_);
    return device_;
}

bool FXQPageSpool::endPage() {
    if (!device_) return false;
    FXPaintDevice::close(device_);
    // Cleared before the checks below, so a failed page does not block the next beginPage().
    device_ = nullptr;
    GrImage* back = page_->backEnd();
    if (!back || back->width != width_ || back->height != height_) return false;
    std::vector<uint8_t> rgba(size_t(width_) * size_t(height_) * 4);
    back->exportPixels(rgba.data(), 4);
    std::vector<uint32_t> colours(size_t(width_) * size_t(height_));
    // Alpha is dropped: bytes 10 20 30 FF (hex) become 0x00302010.
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = uint32_t(rgba[4 * i]) | uint32_t(rgba[4 * i + 1]) << 8 |
                     uint32_t(rgba[4 * i + 2]) << 16;
    page_.reset();
    char name[32];
    std::snprintf(name, sizeof name, "/page-%03zu.png", pages_.size() + 1);
    const std::string path = folder_ + name;
    // A failed write records nothing, so the next page reuses this number.
    if (!GrWritePng(path, uint32_t(width_), uint32_t(height_), colours)) return false;
    pages_.push_back(std::move(colours));
    files_.push_back(path);
    return true;
}
