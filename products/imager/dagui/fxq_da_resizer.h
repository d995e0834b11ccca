// The partition resizer: a bar standing for the free region a planned
// partition may use, with the partition as a block inside it. Dragging the
// left end moves the begin and keeps the end, the right end sets the size,
// the block moves the begin and keeps the size. Every drag writes the open
// operation context at once and the bar then shows what the layer made of
// it (alignment, limits); it keeps no partition values of its own.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_follow_box.h"
#include "products/imager/dagui/fxq_da_graph_view.h"

class FXQDaResizer : public FXQFollowBox, public FXQDaBaseGraphView {
    FXDECLARE(FXQDaResizer)
public:
    // Refresh bits: the edited object changed; its values changed.
    static constexpr uint32_t kObjectChanged = 0x11, kValuesChanged = 0x400,
                              kColoursChanged = 0x100, kAfterWrite = 0x411;

    FXQDaResizer(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                 uint32_t options = FOLLOW_LEFT_EDGE | FOLLOW_RIGHT_EDGE | FOLLOW_BLOCK,
                 int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
                 int32_t paddingLeft = 2, int32_t paddingRight = 2, int32_t paddingTop = 2,
                 int32_t paddingBottom = 2);

    void layout() override;
    int32_t getDefaultHeight(int32_t width) override;
    virtual void refresh(uint32_t mask);
    void refresh() override { refresh(0xFFFFFFFFu); }

    // Drag steps, in sectors from the region's start: each writes the
    // context and answers whether the layer took it.
    bool setLow(uint64_t v) override;
    bool setHigh(uint64_t v) override;
    bool applyStart();
    int32_t minimumBlockPixels() const override { return 4; }
    void drawBlock(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h) override;

    FXColor getColour() const { return colour_; }

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQDaResizer() = default;

private:
    // Whether the context is filled; when so the bar follows the layer.
    bool written();
    // The bar set to exactly what the layer holds.
    void show(uint64_t total, uint64_t start, uint64_t end, uint64_t minimum, uint64_t maximum);

    bool syncing_ = false;
    FXColor colour_ = 0;
    FXQDaHolderFacts facts_;
};
