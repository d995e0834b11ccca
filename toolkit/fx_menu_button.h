// The menu button: a label that opens a popup beside itself on any side
// and stays the popup's grab owner while it is open, holding the pointer
// grab while the pointer is outside both, and closes it again.
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

class FXPopup;

constexpr uint32_t MENU_BUTTON_AUTO_DISABLE = 0x800000;
constexpr uint32_t MENU_BUTTON_AUTO_HIDE = 0x1000000;
constexpr uint32_t MENU_BUTTON_FLAT = 0x2000000;
constexpr uint32_t MENU_BUTTON_POPUP_DOWN = 0x0;
constexpr uint32_t MENU_BUTTON_POPUP_UP = 0x4000000;
constexpr uint32_t MENU_BUTTON_POPUP_LEFT = 0x8000000;
constexpr uint32_t MENU_BUTTON_POPUP_RIGHT = 0xC000000;
constexpr uint32_t MENU_BUTTON_POPUP_MASK = 0xC000000;
constexpr uint32_t MENU_BUTTON_NO_ARROW = 0x10000000;
constexpr uint32_t MENU_BUTTON_ALIGN_FAR = 0x20000000;
constexpr uint32_t MENU_BUTTON_ALIGN_CENTRE = 0x40000000;
constexpr uint32_t MENU_BUTTON_SKINNED = 0x80000000;

class FXMenuButton : public FXLabel {
    FXDECLARE(FXMenuButton)
public:
    FXMenuButton(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                 FXPopup* popup = nullptr, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                 int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 2,
                 int32_t paddingRight = 2, int32_t paddingTop = 2, int32_t paddingBottom = 2);

    void create() override;
    void detach() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool canFocus() const override { return false; }
    void killFocus() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // A skinned button is the look's to paint first; the plain paint when
    // the look leaves it.
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    // The label's state, then the popup (as a reference) and the offsets;
    // whether it is open is not kept.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    // The button, or its open popup.
    bool contains(int32_t x, int32_t y) const override;

    FXPopup* getMenu() const { return popup_; }
    void setMenu(FXPopup* popup) { popup_ = popup; }
    void setOffsets(int32_t x, int32_t y) {
        offsetX_ = x;
        offsetY_ = y;
    }
    int32_t getOffsetX() const { return offsetX_; }
    int32_t getOffsetY() const { return offsetY_; }
    bool isPosted() const { return posted_ != 0; }
    void setPosted(bool posted);
    void setButtonStyle(uint32_t style);
    uint32_t getButtonStyle() const { return options_ & 0x13800000u; }
    void setPopupStyle(uint32_t style);
    uint32_t getPopupStyle() const { return options_ & MENU_BUTTON_POPUP_MASK; }
    void setAttachment(uint32_t attachment);
    uint32_t getAttachment() const { return options_ & 0x60000000u; }
    // Where the popup opens, in screen coordinates.
    void placement(int32_t& x, int32_t& y, int32_t& width, int32_t& height);

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusChange(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenuButton() = default;

private:
    void setOptionBits(uint32_t mask, uint32_t value);
    bool outsideBoth(int32_t rootX, int32_t rootY) const;
    // Flat buttons, and every button when the look asks for it, repaint as
    // the pointer comes and goes.
    bool repaintsOnHover();
    // The icon's width and state height, or the arrow's size.
    void contentSize(int32_t& width, int32_t& height) const;

    FXPopup* popup_ = nullptr;
    int32_t offsetX_ = 0, offsetY_ = 0;
    int32_t posted_ = 0;
};
