// Separators: frames that draw one horizontal or vertical rule, grooved,
// ridged or a plain line, centred in their inner area.
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"

constexpr uint32_t RULE_GROOVE = 0x8000;
constexpr uint32_t RULE_RIDGE = 0x10000;
constexpr uint32_t RULE_LINE = 0x20000;

class FXHorizontalSeparator : public FXFrame {
    FXDECLARE(FXHorizontalSeparator)
public:
    FXHorizontalSeparator(FXWindow* parent, uint32_t options = RULE_GROOVE, int32_t x = 0,
                          int32_t y = 0, int32_t width = 0, int32_t height = 0,
                          int32_t paddingLeft = 1, int32_t paddingRight = 1, int32_t paddingTop = 0,
                          int32_t paddingBottom = 0);
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXHorizontalSeparator() = default;
};

class FXVerticalSeparator : public FXFrame {
    FXDECLARE(FXVerticalSeparator)
public:
    FXVerticalSeparator(FXWindow* parent, uint32_t options = RULE_GROOVE, int32_t x = 0,
                        int32_t y = 0, int32_t width = 0, int32_t height = 0,
                        int32_t paddingLeft = 0, int32_t paddingRight = 0, int32_t paddingTop = 1,
                        int32_t paddingBottom = 1);
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXVerticalSeparator() = default;
};
