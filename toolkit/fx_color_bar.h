// The colour bar: a strip of the current hue and saturation from value 0
// to value 1 (vertical with COLORBAR_VERTICAL, value 1 at the top), with a
// marker at the current value. A press or drag moves the marker; the
// target hears MsgChanged while the button is down and MsgCommand once on
// the release when something changed, both with the address of the three
// floats hue, saturation and value.
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"

class FXImage;

constexpr uint32_t COLORBAR_VERTICAL = 0x8000;

class FXColorBar : public FXFrame {
    FXDECLARE(FXColorBar)
public:
    FXColorBar(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
               uint32_t options = BORDER_NONE, int32_t x = 0, int32_t y = 0, int32_t width = 0,
               int32_t height = 0, int32_t paddingLeft = 0, int32_t paddingRight = 0,
               int32_t paddingTop = 0, int32_t paddingBottom = 0);
    ~FXColorBar() override;

    // The frame part, the strip picture, the three floats, tip and help.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

    // Each clamps its argument and repaints only what changed.
    void changeHue(float hue);
    void changeSaturation(float saturation);
    void changeValue(float value);
    float getHue() const { return hsv_[0]; }
    float getSaturation() const { return hsv_[1]; }
    float getValue() const { return hsv_[2]; }
    // Only COLORBAR_VERTICAL is taken from the word.
    void setOrientation(uint32_t orientation);
    uint32_t getOrientation() const { return options_ & COLORBAR_VERTICAL; }

    void setTipText(const FXString& text) { tipText_ = text; }
    const FXString& getTipText() const { return tipText_; }
    void setHelpText(const FXString& text) { helpText_ = text; }
    const FXString& getHelpText() const { return helpText_; }
    const FXImage* getBar() const { return bar_; }

    // The value a pointer position in the window stands for; false when
    // the strip has no room to run (the value is then kept).
    bool valueAt(int32_t x, int32_t y, float& value) const;

    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorBar() = default;

private:
    bool vertical() const { return (options_ & COLORBAR_VERTICAL) != 0; }
    int32_t imageX() const { return borderWidth_ + paddingLeft_ + 2; }
    int32_t imageY() const { return borderWidth_ + paddingTop_ + 2; }
    void computeBar();
    void repaintInterior();
    bool offer(uint32_t type, void* data);

    FXImage* bar_ = nullptr;
    float hsv_[3] = {0.0f, 0.0f, 1.0f};
    FXString tipText_, helpText_;
};
