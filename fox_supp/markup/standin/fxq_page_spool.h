// A printer for machines without one: a page device whose pages are
// pictures of a fixed size, each put out as a PNG file ("page-001.png",
// ...) into a spool folder and kept in memory for the caller to read. It
// never counts as a real printer; the print code reaches it through the
// same page device interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/markup/fxq_page_device.h"

class FXApp;
class FXImage;

class FXQPageSpool final : public FXQPageDevice {
public:
    // Pages of width x height pixels whose printable area leaves margin
    // pixels on every side.
    FXQPageSpool(FXApp* app, std::string folder, int32_t width, int32_t height, int32_t margin);
    ~FXQPageSpool() override;

    FXRectangle printableArea() const override;
    FXPaintDevice* beginPage() override;
    bool endPage() override;

    // The pages put out: colours 0x00BBGGRR row by row, and their files.
    const std::vector<std::vector<uint32_t>>& pages() const { return pages_; }
    const std::vector<std::string>& files() const { return files_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    FXApp* app_;
    std::string folder_;
    int32_t width_, height_, margin_;
    std::unique_ptr<FXImage> page_;
    FXPaintDevice* device_ = nullptr;
    std::vector<std::vector<uint32_t>> pages_;
    std::vector<std::string> files_;
};
