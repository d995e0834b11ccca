// FXButton: the push button. A label pressed with the left mouse button,
// Return, keypad Enter, space or its hot key, which sends its target
// MsgCommand when released over itself (the hot key sends at the press).
// A button may be framed, flat (a toolbar button that cannot take the
// focus), the default button of its shell, or a link. This paints the
// plain look; the skinned look's pictures come with the skinned theme.
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

constexpr uint32_t BUTTON_AUTO_DISABLE = 0x800000;
constexpr uint32_t BUTTON_AUTO_HIDE = 0x1000000;
constexpr uint32_t BUTTON_FLAT = 0x2000000;
constexpr uint32_t BUTTON_CAN_DEFAULT = 0x4000000;
constexpr uint32_t BUTTON_INITIAL_DEFAULT = 0x8000000;
constexpr uint32_t BUTTON_LINK = 0x10000000;
constexpr uint32_t BUTTON_STYLE_MASK = 0x7800000;

class FXButton : public FXLabel {
    FXDECLARE(FXButton)
public:
    enum : uint8_t { StateUp = 0, StateDown = 1, StateEngaged = 2 };

    FXButton(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
             FXObject* target = nullptr, uint32_t id = 0, uint32_t options = BORDER_RAISED,
             int32_t x = 0, int32_t y = 0, int32_t width = 0, int32_t height = 0,
             int32_t paddingLeft = 4, int32_t paddingRight = 4, int32_t paddingTop = 2,
             int32_t paddingBottom = 2);

    ~FXButton() override;
    void create() override;
    void destroy() override;
    bool canFocus() const override;
    void setFocus() override;
    void killFocus() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;

    void setState(uint8_t state);
    uint8_t getState() const { return state_; }
    void setButtonOptions(uint32_t style);
    uint32_t getButtonOptions() const { return options_ & BUTTON_STYLE_MASK; }

    // The skinned look's two pictures shared by all buttons (0 the normal
    // set, 1 the toolbar set): made on the first skinned paint that needs
    // them, freed when the last created button is destroyed.
    static const FXImage* skinPicture(int32_t set);
    static int32_t createdCount();
    // The frame of its picture the skinned paint shows; -1 for none.
    int32_t skinFrame() const;

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusChange(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUncheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);

protected:
    FXButton() = default;
    void paintContent(FXPaintDevice* device, const FXRectangle& area);
    bool offer(FXSelector type, void* data);
    void sendCommand();

    uint8_t state_ = StateUp;

private:
    void uncount();
    bool counted_ = false;
};
