// The title buttons of MDI child windows: push buttons that draw a small
// glyph (close, maximise, minimise, restore) instead of a text; their
// texts carry only a tooltip and a status help from the catalogue.
#pragma once

#include <cstdint>

#include "toolkit/fx_button.h"

class FXMDITitleButton : public FXButton {
    FXDECLARE(FXMDITitleButton)
public:
    enum Kind : uint8_t { Close = 0, Maximize = 1, Minimize = 2, Restore = 3 };

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    Kind kind() const { return kind_; }

protected:
    FXMDITitleButton(FXWindow* parent, Kind kind, uint32_t message, FXObject* target, uint32_t id,
                     uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height);
    FXMDITitleButton() = default;

private:
    Kind kind_ = Close;
};

#define FX_MDI_TITLE_BUTTON(Name)                                                        \
    class Name : public FXMDITitleButton {                                               \
        FXDECLARE(Name)                                                                  \
    public:                                                                              \
        Name(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,              \
             uint32_t options = 0x2000, int32_t x = 0, int32_t y = 0, int32_t width = 0, \
             int32_t height = 0);                                                        \
                                                                                         \
    protected:                                                                           \
        Name() = default;                                                                \
    };

FX_MDI_TITLE_BUTTON(FXMDIDeleteButton)
FX_MDI_TITLE_BUTTON(FXMDIMaximizeButton)
FX_MDI_TITLE_BUTTON(FXMDIMinimizeButton)
FX_MDI_TITLE_BUTTON(FXMDIRestoreButton)

#undef FX_MDI_TITLE_BUTTON
