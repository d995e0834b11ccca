// The colour selector: a panel for choosing one colour. A main well and an
// eyedropper, a tab book with five ways of editing the colour (the wheel
// with its value bar, red/green/blue, hue/saturation/value and
// cyan/magenta/yellow sliders with typed fields, and the named colours),
// 24 custom wells the settings file remembers, and accept and cancel
// buttons (a dialog gives them their targets). Every edit reaches the
// target as MsgChanged while it goes on and MsgCommand when it is done,
// with the colour word as data.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXButton;
class FXColorBar;
class FXColorWell;
class FXColorWheel;
class FXIcon;
class FXLabel;
class FXList;
class FXSlider;
class FXTabBook;
class FXTextField;

class FXColorSelector : public FXPacker {
    FXDECLARE(FXColorSelector)
public:
    static constexpr int32_t kCustomWells = 24;

    // Ids of the parts, as they report to the selector.
    enum : uint32_t {
        CustomWell = 62,  // 62 .. 85
        RgbSlider = 87,   // red, green, blue
        RgbField = 90,
        HsvSlider = 93,  // hue, saturation, value
        HsvField = 96,
        CmySlider = 99,  // cyan, magenta, yellow
        CmyField = 102,
        Wheel = 105,
        Bar = 106,
        NameList = 107,
        MainWell = 108,
        Notify = 109,
        Tabs = 110,
        AlphaSlider = 111,
        AlphaField = 112,
        AlphaLabel = 113,
        Eyedropper = 114,
    };

    FXColorSelector(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                    uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                    int32_t height = 0);
    ~FXColorSelector() override;

    // The packer part, the parts by reference, then the red, green, blue,
    // alpha and hue, saturation, value, alpha floats.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    // Reads the custom wells and the last tab from the settings.
    void create() override;

    // Changes nothing and sends nothing when the colour is the current one.
    void setColor(FXColor colour);
    FXColor getColor() const;
    void setOpaque(bool opaque);
    bool isOpaque() const;

    FXButton* acceptButton() const { return accept_; }
    FXButton* cancelButton() const { return cancel_; }
    FXTabBook* tabBook() const { return tabs_; }
    FXColorWell* mainWell() const { return well_; }
    FXColorWell* customWell(int32_t i) const;
    FXColorWheel* wheel() const { return wheel_; }
    FXColorBar* bar() const { return bar_; }
    FXList* nameList() const { return list_; }
    // Row r (0 red/hue/cyan .. 3 alpha) of the RGB (0), HSV (1) or CMY (2)
    // tab.
    FXSlider* slider(int32_t tab, int32_t row) const;
    FXTextField* field(int32_t tab, int32_t row) const;
    FXLabel* alphaLabel(int32_t tab) const;
    const float* rgba() const { return rgba_; }
    const float* hsva() const { return hsva_; }

    int32_t onRgbSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdRgbSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onRgbField(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdRgbField(FXObject* sender, FXSelector sel, void* data);
    int32_t onHsvSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdHsvSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onHsvField(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdHsvField(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmySlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCmySlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmyField(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCmyField(FXObject* sender, FXSelector sel, void* data);
    int32_t onWheel(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdWheel(FXObject* sender, FXSelector sel, void* data);
    int32_t onBar(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdBar(FXObject* sender, FXSelector sel, void* data);
    int32_t onNameList(FXObject* sender, FXSelector sel, void* data);
    int32_t onMainWellChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onMainWellCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onNotify(FXObject* sender, FXSelector sel, void* data);
    int32_t onTabs(FXObject* sender, FXSelector sel, void* data);
    int32_t onAlphaSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdAlphaSlider(FXObject* sender, FXSelector sel, void* data);
    int32_t onAlphaField(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdAlphaField(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdAlphaLabel(FXObject* sender, FXSelector sel, void* data);
    int32_t onEyedropper(FXObject* sender, FXSelector sel, void* data);
    int32_t onCustomWellCommand(FXObject* sender, FXSelector sel, void* data);
    int32_t onCustomWellChanged(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXColorSelector() = default;

private:
    void makeParts();
    // The main well from the floats, then the notification of an edit.
    void edit(uint32_t type);
    void rgbFromHsv();
    void hsvFromRgb();
    void takeColour(FXColor colour);

    FXTabBook* tabs_ = nullptr;
    FXColorWell* well_ = nullptr;
    FXList* list_ = nullptr;
    FXColorBar* bar_ = nullptr;
    FXColorWheel* wheel_ = nullptr;
    // [tab][row]: tabs RGB, HSV, CMY; rows three channels then alpha.
    FXSlider* sliders_[3][4] = {};
    FXTextField* fields_[3][4] = {};
    FXLabel* alphaLabels_[3] = {};
    FXColorWell* wells_[kCustomWells] = {};
    // Eyedropper, then the five tab icons in tab order.
    FXIcon* icons_[6] = {};
    FXButton* accept_ = nullptr;
    FXButton* cancel_ = nullptr;
    float rgba_[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float hsva_[4] = {360.0f, 0.0f, 0.0f, 1.0f};
};
