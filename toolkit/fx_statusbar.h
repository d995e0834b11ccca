// The status bar: the strip at the bottom of a main window holding a drag
// corner (its first child) and a status line, over a glossy background
// picture of its own size that is made at the first paint after each
// resize. The corner shows only on a top window that is not maximised,
// and only with the corner option.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/fx_packer.h"

class FXDragCorner;
class FXImage;
class FXStatusline;

constexpr uint32_t STATUSBAR_WITH_DRAGCORNER = 0x20000;

class FXStatusbar : public FXHorizontalFrame {
    FXDECLARE(FXStatusbar)
public:
    FXStatusbar(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 3,
                int32_t paddingRight = 3, int32_t paddingTop = 2, int32_t paddingBottom = 2,
                int32_t spacingX = 4, int32_t spacingY = 0);
    ~FXStatusbar() override;

    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void destroy() override;
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    FXStatusline* getStatusline() const { return statusline_; }
    FXDragCorner* getDragCorner() const { return corner_; }
    void setCornerStyle(bool withCorner);
    bool getCornerStyle() const { return (options_ & STATUSBAR_WITH_DRAGCORNER) != 0; }
    // The cached background (null until painted after a resize).
    const FXImage* background() const { return background_.get(); }

    int32_t onDisplayChanged(FXObject* sender, FXSelector sel, void* data);

protected:
    FXStatusbar() = default;

private:
    void makeParts();
    void paintGloss(FXPaintDevice* device, const FXRectangle& area);

    FXDragCorner* corner_ = nullptr;
    FXStatusline* statusline_ = nullptr;
    std::unique_ptr<FXImage> background_;
};
