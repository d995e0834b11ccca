// A small three-dimensional pie (an elliptic disc with a ten-pixel side
// wall) of how a whole divides into parts, such as the used and free space
// of a disk. Slices are angular extents in 1/64 degree, drawn clockwise from
// 3 o'clock in ascending key order; what they leave of the circle shows in
// the free colour. Neighbouring slices of one colour alternate between the
// colour and a darker shade so that they stay apart. A shading overlay of
// 141 by 78 pixels is drawn over the pie and gives the chart its size.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "toolkit/fx_window.h"

class FXImage;

class FXQPieChart : public FXWindow {
    FXDECLARE(FXQPieChart)
public:
    static constexpr int32_t kFullCircle = 23040;
    static constexpr int32_t kFrontHalf = 11520;
    static constexpr FXColor kDefaultBack = 0xFFFFFFFFu;
    static constexpr FXColor kDefaultFree = 0xFFFF00FFu;

    FXQPieChart(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                int32_t width = 0, int32_t height = 0);
    ~FXQPieChart() override;

    void create() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    // An extent of 0 changes nothing; otherwise replaces the slice of the
    // key and repaints.
    void setSlice(uint32_t key, uint32_t extent, FXColor colour);
    // Without repainting.
    void clearSlices() { slices_.clear(); }
    void setBackgroundColor(FXColor c) { background_ = c; }
    void setFreeColor(FXColor c) { free_ = c; }
    FXColor getFreeColor() const { return free_; }
    size_t sliceCount() const { return slices_.size(); }

    // Each of red, green and blue times 0.9, opaque.
    static FXColor darker(FXColor c);

protected:
    FXQPieChart() = default;

private:
    struct Slice {
        uint32_t extent;
        FXColor colour;
    };
    FXColor background_ = kDefaultBack;
    FXColor free_ = kDefaultFree;
    std::map<uint32_t, Slice> slices_;
    std::unique_ptr<FXImage> overlay_;
};
