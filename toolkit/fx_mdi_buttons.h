// The title-bar controls of MDI child windows and their window menu:
//  - four title buttons, push buttons that draw a small glyph (close,
//    maximise, minimise, restore) instead of a text; their texts carry only
//    a tooltip and a status help from the catalogue;
//  - the window-menu button, a menu button showing the child's icon (or a
//    small drawn window) that opens the child's window menu;
//  - the window menu: Next, Previous, Restore, Minimize, Maximize and Close,
//    all aimed at one target (normally the MDI client, which passes them to
//    its active child).
#pragma once

#include <cstdint>

#include "toolkit/fx_button.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_popup.h"

class FXIcon;

class FXMDITitleButton : public FXButton {
    FXDECLARE(FXMDITitleButton)
public:
    enum Kind : uint8_t { Close = 0, Maximize = 1, Minimize = 2, Restore = 3 };

    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    Kind kind() const { return kind_; }
    // A title-bar button never takes the keyboard focus: the keys stay with
    // the window, and a frame hidden by its close button takes none along.
    bool canFocus() const override { return false; }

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

class FXMDIWindowButton : public FXMenuButton {
    FXDECLARE(FXMDIWindowButton)
public:
    FXMDIWindowButton(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                      uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                      int32_t height = 0);

    // The icon's size (16 x 14 without one) plus paddings and border.
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXMDIWindowButton() = default;

private:
    FXIcon* windowIcon() const;
};

class FXMDIMenu : public FXMenuPane {
    FXDECLARE(FXMDIMenu)
public:
    // Message ids of the entries (those of the MDI client and children).
    enum : uint32_t {
        Maximize = 44,
        Minimize = 45,
        Restore = 46,
        Close = 47,
        Next = 53,
        Previous = 54
    };

    FXMDIMenu(FXWindow* owner, FXObject* target = nullptr);
    ~FXMDIMenu() override;

    FXIcon* getCloseIcon() const { return closeIcon_; }
    FXIcon* getMaximizeIcon() const { return maximizeIcon_; }
    FXIcon* getMinimizeIcon() const { return minimizeIcon_; }
    FXIcon* getRestoreIcon() const { return restoreIcon_; }

protected:
    FXMDIMenu() = default;

private:
    FXIcon* closeIcon_ = nullptr;
    FXIcon* maximizeIcon_ = nullptr;
    FXIcon* minimizeIcon_ = nullptr;
    FXIcon* restoreIcon_ = nullptr;
};
