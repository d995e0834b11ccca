// FXGroupBox: a packer with a title written into its top border, which
// also makes its radio-button children mutually exclusive.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"
#include "toolkit/fx_string.h"

class FXFont;

constexpr uint32_t GROUPBOX_CAPTION_LEFT = 0;
constexpr uint32_t GROUPBOX_CAPTION_CENTRE = 0x20000;
constexpr uint32_t GROUPBOX_CAPTION_RIGHT = 0x40000;
constexpr uint32_t GROUPBOX_CAPTION_MASK = 0x60000;

class FXGroupBox : public FXPacker {
    FXDECLARE(FXGroupBox)
public:
    FXGroupBox(FXWindow* parent, const FXString& title, uint32_t options = 0, int32_t x = 0,
               int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 4,
               int32_t paddingRight = 4, int32_t paddingTop = 4, int32_t paddingBottom = 4,
               int32_t spacingX = 4, int32_t spacingY = 4);

    void create() override;
    void detach() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;
    // The packer part, the title, the font reference and the title colour;
    // load reads the same, font reference included, so the two agree.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setText(const FXString& text);
    const FXString& getText() const { return titleText_; }
    void setFont(FXFont* font);
    FXFont* getFont() const { return titleFont_; }
    void setTextColour(FXColor c);
    FXColor getTextColour() const { return titleColour_.color(); }
    void setGroupBoxStyle(uint32_t style);
    uint32_t getGroupBoxStyle() const { return options_ & GROUPBOX_CAPTION_MASK; }

    int32_t onRadioChecked(FXObject* sender, FXSelector sel, void* data);

protected:
    FXGroupBox() = default;

private:
    int32_t titleWidth() const;
    int32_t titleBand() const;

    FXString titleText_;
    FXFont* titleFont_ = nullptr;
    FXColorRef titleColour_;
};
