// The base of the colour wheel and the colour bar: a frame that edits a
// colour in the hue/saturation/value model through a picture of its own.
// Both report to their target with the address of their three floats (hue
// 0..360, saturation and value 0..1): MsgChanged while the button is down,
// MsgCommand once on the release when something changed.
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"

class FXImage;

class FXColorControl : public FXFrame {
    FXDECLARE(FXColorControl)
public:
    ~FXColorControl() override;

    // The frame part, the picture, the three floats, tip and help.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    void create() override;
    void detach() override;

    float getHue() const { return hsv_[0]; }
    float getSaturation() const { return hsv_[1]; }
    float getValue() const { return hsv_[2]; }

    void setTipText(const FXString& text) { tipText_ = text; }
    const FXString& getTipText() const { return tipText_; }
    void setHelpText(const FXString& text) { helpText_ = text; }
    const FXString& getHelpText() const { return helpText_; }

    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryTip(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryHelp(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorControl() = default;
    // The picture is made pictureWidth x pictureHeight; the floats start
    // at hue 0, saturation 0, value 1.
    FXColorControl(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
                   int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                   int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                   int32_t pictureWidth, int32_t pictureHeight);

    // Fills the picture from the floats.
    virtual void computePicture() {}
    // After a load took the floats.
    virtual void floatsLoaded() {}
    bool offer(uint32_t type, void* data);
    // The press's bookkeeping: the grab is taken and the target asked
    // first; false when the target took the press.
    bool beginPress(void* data);

    FXImage* picture_ = nullptr;
    // Hue, saturation and value in this order: the target gets their address.
    float hsv_[3] = {0.0f, 0.0f, 1.0f};
    FXString tipText_, helpText_;
};
