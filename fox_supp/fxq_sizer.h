// A slider drawn as a split bar: the part left of the head and the part
// right of it are filled in two contrasting colours and carry texts
// computed from the value (by default the left and right shares of a total
// as percentages). An empty range shows a left share of 0.
#pragma once

#include <cstdint>

#include "toolkit/fx_slider.h"

class FXFont;

class FXQSizer : public FXSlider {
    FXDECLARE(FXQSizer)
public:
    FXQSizer(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0, uint32_t options = 0,
             int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
             int32_t paddingLeft = 0, int32_t paddingRight = 0, int32_t paddingTop = 0,
             int32_t paddingBottom = 0);

    void setLeftFormat(const FXString& format);
    void setRightFormat(const FXString& format);
    void setTotal(int32_t total) { total_ = total; }
    int32_t getTotal() const { return total_; }
    void setColors(FXColor first, FXColor second);
    // The slider's value, then the texts.
    virtual void setSizerValue(int32_t v);
    virtual void updateTexts(int32_t v);

    const FXString& getLeftText() const { return leftText_; }
    const FXString& getRightText() const { return rightText_; }
    int32_t getLeftAmount() const { return leftAmount_; }

    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override {
        paint(device, area);
    }

protected:
    FXQSizer() = default;

private:
    FXFont* font_ = nullptr;
    int32_t total_ = 100;
    FXColor first_ = 0xFFFF0000u;
    FXColor second_ = 0xFFFFFFFFu;
    int32_t leftAmount_ = -1;
    FXString leftFormat_;
    FXString rightFormat_;
    FXString leftText_;
    FXString rightText_;
};
