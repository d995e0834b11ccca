// FXFrame: the base of the simple widgets with a border and paddings
// (labels, buttons, separators). It keeps the four border colours, the
// paddings and the border width of its border style, and draws the border
// styles for itself and for the widgets derived from it.
#pragma once

#include <cstdint>

#include "toolkit/fx_border.h"
#include "toolkit/fx_window.h"

class FXFrame : public FXWindow {
    FXDECLARE(FXFrame)
public:
    FXFrame(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
            int32_t height = 0, int32_t paddingLeft = 1, int32_t paddingRight = 1,
            int32_t paddingTop = 1, int32_t paddingBottom = 1);

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // After the window part: the four colour words, the paddings (top,
    // bottom, left, right) and the border width.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setFrameStyle(uint32_t style);
    uint32_t getFrameStyle() const { return options_ & BORDER_MASK; }
    void setPaddingTop(int32_t v);
    void setPaddingBottom(int32_t v);
    void setPaddingLeft(int32_t v);
    void setPaddingRight(int32_t v);
    int32_t getPaddingTop() const { return paddingTop_; }
    int32_t getPaddingBottom() const { return paddingBottom_; }
    int32_t getPaddingLeft() const { return paddingLeft_; }
    int32_t getPaddingRight() const { return paddingRight_; }
    int32_t getBorderWidth() const { return borderWidth_; }
    void setBaseColour(FXColor c);
    void setLightColour(FXColor c);
    void setDarkColour(FXColor c);
    void setEdgeColour(FXColor c);
    FXColor getBaseColour() const { return baseColour_.color(); }
    FXColor getLightColour() const { return lightColour_.color(); }
    FXColor getDarkColour() const { return darkColour_.color(); }
    FXColor getEdgeColour() const { return edgeColour_.color(); }
    FXBorderColours borderColours() const;

    // Border drawing for this widget and others (menus, lists, headers).
    void paintBorder(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintLineBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintRaisedBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintSunkenBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintRidgeBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    // Offered to the look first; drawn here when the look leaves it.
    void paintGrooveBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintThickRaisedBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintThickSunkenBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);
    void paintFocusBorder(FXPaintDevice* d, int32_t x, int32_t y, int32_t w, int32_t h);

protected:
    FXFrame() = default;

    FXColorRef baseColour_, lightColour_, darkColour_, edgeColour_;
    int32_t paddingTop_ = 0, paddingBottom_ = 0, paddingLeft_ = 0, paddingRight_ = 0;
    int32_t borderWidth_ = 0;
};
