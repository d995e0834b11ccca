// Packing layouts. FXPacker places each shown child against one side of
// the space still free (the cavity), in list order, with paddings, spacings
// and a border in one of the border styles. FXHorizontalFrame and
// FXVerticalFrame lay their children out in one row or one column in which
// the stretching children share the free space in proportion to their
// natural sizes, the rounding remainders handed out one pixel at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "toolkit/fx_border.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_pack_rules.h"

constexpr uint32_t PACKER_SAME_HEIGHT = 0x8000;
constexpr uint32_t PACKER_SAME_WIDTH = 0x10000;

class FXPacker : public FXComposite {
    FXDECLARE(FXPacker)
public:
    FXPacker(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
             int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
             int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1,
             int32_t spacingX = 1, int32_t spacingY = 1);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;
    // After the window part: the four colour words, paddings, spacings and
    // border width.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setPaddingTop(int32_t v);
    void setPaddingBottom(int32_t v);
    void setPaddingLeft(int32_t v);
    void setPaddingRight(int32_t v);
    void setSpacingX(int32_t v);
    void setSpacingY(int32_t v);
    int32_t getPaddingTop() const { return paddingTop_; }
    int32_t getPaddingBottom() const { return paddingBottom_; }
    int32_t getPaddingLeft() const { return paddingLeft_; }
    int32_t getPaddingRight() const { return paddingRight_; }
    int32_t getSpacingX() const { return spacingX_; }
    int32_t getSpacingY() const { return spacingY_; }
    int32_t getBorderWidth() const { return borderWidth_; }
    void setFrameStyle(uint32_t style);
    uint32_t getFrameStyle() const { return options_ & BORDER_MASK; }
    void setPackingHints(uint32_t hints);
    uint32_t getPackingHints() const { return options_ & (PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT); }
    void setBaseColour(FXColor c);
    void setLightColour(FXColor c);
    void setDarkColour(FXColor c);
    void setEdgeColour(FXColor c);
    FXBorderColours borderColours() const;

    // The packer's own border drawing (the thick styles in two colours, the
    // groove never offered to the look).
    void paintBorder(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);

    int32_t onFocusRight(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusLeft(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusDown(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusUp(FXObject* sender, FXSelector sel, void* data);

protected:
    FXPacker() = default;
    // Width of a child for the default and minimum widths: fixed, uniform,
    // 0 without width demand, else its own (minimum or default).
    int32_t demandWidth(FXWindow* child, int32_t uniform, bool minimum);
    int32_t uniformWidth();
    int32_t uniformHeight(int32_t width);
    int32_t packedWidth(bool minimum);
    int32_t packedHeight(int32_t width, bool minimum);
    // Insets, spacings and packing options of this packer.
    FXPackRules packRules() const;

    FXColorRef baseColour_, lightColour_, darkColour_, edgeColour_;
    int32_t paddingTop_ = 0, paddingBottom_ = 0, paddingLeft_ = 0, paddingRight_ = 0;
    int32_t spacingX_ = 0, spacingY_ = 0;
    int32_t borderWidth_ = 0;
};

class FXHorizontalFrame : public FXPacker {
    FXDECLARE(FXHorizontalFrame)
public:
    FXHorizontalFrame(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                      int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                      int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1,
                      int32_t spacingX = 1, int32_t spacingY = 1);
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override;

protected:
    FXHorizontalFrame() = default;

private:
    struct Slot {
        int16_t x = 0, w = 0;
    };
    // Fills the cached x and width of every child for the total width.
    void distributeChildWidths(int32_t total, int32_t left, int32_t rightInset, int32_t spacing);
    int32_t rowWidth(bool minimum);
    int32_t rowHeight(int32_t width, bool minimum);
    // The cached x and width (16-bit), one per child in list order.
    std::vector<Slot> slots_;
};

class FXVerticalFrame : public FXPacker {
    FXDECLARE(FXVerticalFrame)
public:
    FXVerticalFrame(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                    int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 1,
                    int32_t paddingRight = 1, int32_t paddingTop = 1, int32_t paddingBottom = 1,
                    int32_t spacingX = 1, int32_t spacingY = 1);
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override;

protected:
    FXVerticalFrame() = default;

private:
    int32_t columnWidth(bool minimum);
    int32_t columnHeight(int32_t width, bool minimum);
};
