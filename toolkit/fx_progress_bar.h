// The progress bar: a frame that shows how far an operation has come, as a
// horizontal or vertical bar or as a round dial, optionally with the
// percentage printed on it. The look may paint it and decide what a change
// of the value repaints (it reads the value and total through the view).
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"
#include "toolkit/fx_skin.h"

class FXFont;

constexpr uint32_t PROGRESSBAR_HORIZONTAL = 0;
constexpr uint32_t PROGRESSBAR_VERTICAL = 0x8000;
constexpr uint32_t PROGRESSBAR_PERCENTAGE = 0x10000;
constexpr uint32_t PROGRESSBAR_DIAL = 0x20000;
constexpr uint32_t PROGRESSBAR_MASK = 0x38000;

class FXProgressBar : public FXFrame, public FXProgressView {
    FXDECLARE(FXProgressBar)
public:
    FXProgressBar(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                  uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                  int32_t height = 0, int32_t paddingLeft = 1, int32_t paddingRight = 1,
                  int32_t paddingTop = 1, int32_t paddingBottom = 1);

    // The frame part, progress, total, bar size, the font (object
    // reference) and the four colours.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    uint32_t progressValue() const override { return progress_; }
    uint32_t progressTotal() const override { return total_; }

    // Cut to the total.
    void setProgress(uint32_t value);
    uint32_t getProgress() const { return progress_; }
    void increment(uint32_t amount);
    void setTotal(uint32_t total);
    uint32_t getTotal() const { return total_; }
    // A size of 0 or less is a misuse (fatal).
    void setBarSize(int32_t size);
    int32_t getBarSize() const { return barSize_; }
    // A null font is a misuse (fatal).
    void setFont(FXFont* font);
    FXFont* getFont() const { return font_; }
    void setBarColor(FXColor c);
    FXColor getBarColor() const { return barColour_.color(); }
    void setBarBGColor(FXColor c);
    FXColor getBarBGColor() const { return barBackColour_.color(); }
    void setTextColor(FXColor c);
    FXColor getTextColor() const { return numberColour_.color(); }
    void setTextAltColor(FXColor c);
    FXColor getTextAltColor() const { return numberOnBarColour_.color(); }
    void setBarStyle(uint32_t style);
    uint32_t getBarStyle() const { return options_ & PROGRESSBAR_MASK; }
    void showNumber();
    void hideNumber();
    int32_t getRangeLow() const { return rangeLow_; }
    int32_t getRangeHigh() const { return rangeHigh_; }

    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntRange(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXProgressBar() = default;

private:
    // Offers the change to the look; repaints the inside (all of the bar
    // for a value of 0) when the look leaves it.
    void changed(uint32_t value, uint32_t old);
    void updateInside();
    void paintNumber(FXPaintDevice* device, int32_t fillStart, bool vertical);
    void paintDial(FXPaintDevice* device);
    // The percentage text of the current value.
    FXString percentText() const;

    uint32_t progress_ = 0;
    int32_t rangeLow_ = 0, rangeHigh_ = 100;
    uint32_t total_ = 100;
    int32_t barSize_ = 5;
    FXFont* font_ = nullptr;
    FXColorRef barBackColour_, barColour_, numberColour_, numberOnBarColour_;
};
