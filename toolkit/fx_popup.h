// Popups: undecorated shells that open above everything at a screen
// position, hold their items in one column (or row), take the grabs unless
// the window that opened them holds them on their behalf, and close on a
// click outside, a closing key or a choice. Menu panes are popups with a
// line border and an accelerator table of their own for the items' hot
// keys.
#pragma once

#include <cstdint>

#include "toolkit/fx_border.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_shell.h"

// The popup flag of the flags word.
constexpr uint32_t WINFLAG_POPUP = 0x200000;

constexpr uint32_t POPUP_ROW = 0x20000;
constexpr uint32_t POPUP_FIT_CONTENT = 0x40000;

class FXPopup : public FXShell {
    FXDECLARE(FXPopup)
public:
    // Command ids of everything that opens or closes a popup.
    enum : uint32_t {
        Unpost = 39,
        Post = 40,
        ChoiceFirst = 63,
        ChoiceLast = 1062,
    };

    explicit FXPopup(FXWindow* owner, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                     int32_t width = 0, int32_t height = 0);
    ~FXPopup() override;

    void layout() override;
    bool isPopup() const override { return true; }
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override { return false; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void raise() override;

    // Opens at the screen rectangle (kept on the screen) with the window
    // that grabs and closes on the popup's behalf (null: the popup).
    virtual void popup(FXWindow* grabOwner, int32_t x, int32_t y, int32_t width = 0,
                       int32_t height = 0);
    virtual void popdown();
    // The grab owner, or the popup itself when it has none.
    FXWindow* getGrabOwner();
    int32_t getBorderWidth() const { return border_; }

    void setBaseColour(FXColor c);
    void setLightColour(FXColor c);
    void setDarkColour(FXColor c);
    void setEdgeColour(FXColor c);
    void setBorderStyle(uint32_t style);
    uint32_t getBorderStyle() const { return options_ & BORDER_MASK; }
    void setOrientation(uint32_t value);
    uint32_t getOrientation() const { return options_ & POPUP_ROW; }
    void setFitContent(bool fit);
    bool getFitContent() const { return (options_ & POPUP_FIT_CONTENT) != 0; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onMap(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdChoice(FXObject* sender, FXSelector sel, void* data);

protected:
    FXPopup() = default;
    // The first child marked active, or null.
    FXWindow* activeItem() const;
    // Every window of the popup is asked for its update.
    void updatePass();

private:
    FXBorderColours colours() const;

    FXWindow* grabOwner_ = nullptr;
    FXColorRef baseColour_, lightColour_, darkColour_, edgeColour_;
    int32_t border_ = 0;
};

class FXMenuPane : public FXPopup {
    FXDECLARE(FXMenuPane)
public:
    explicit FXMenuPane(FXWindow* owner, uint32_t options = 0);
    ~FXMenuPane() override;

    bool canFocus() const override { return false; }
    // Inside the pane, or inside what its active item opened.
    bool contains(int32_t x, int32_t y) const override;
    void popup(FXWindow* grabOwner, int32_t x, int32_t y, int32_t width = 0,
               int32_t height = 0) override;

protected:
    FXMenuPane() = default;
};
