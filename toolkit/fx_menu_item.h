// The items of a menu pane: a caption (a heading that does nothing when
// clicked), a command (chosen by the mouse, Return, its underlined hot key
// or its accelerator shown at its right; may carry a check mark or a radio
// dot) and a separator that hides itself where it would separate nothing.
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

class FXAccelTable;

constexpr uint32_t MENU_ITEM_AUTO_DISABLE = 0x800000;
constexpr uint32_t MENU_ITEM_AUTO_HIDE = 0x1000000;
constexpr uint32_t MENU_ITEM_CLIP_TEXT = 0x4000000;
constexpr uint32_t MENU_ITEM_UNDERLINE_ACTIVE = 0x8000000;
constexpr uint32_t MENU_ITEM_DEFAULT = 0x10000000;
constexpr uint32_t MENU_ITEM_HIDE_DISABLED = 0x20000000;
// Command state bits beside the label's own.
constexpr uint32_t MENU_ITEM_CHECKED = 0x10;
constexpr uint32_t MENU_ITEM_RADIO_ON = 0x20;

class FXMenuCaption : public FXLabel {
    FXDECLARE(FXMenuCaption)
public:
    FXMenuCaption(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                  uint32_t options = 0);

    void enable() override;
    void disable() override;
    void layoutContent(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    virtual void setActive(bool active);
    bool isActive() const { return (flags_ & WINFLAG_ACTIVE) != 0; }

    void setSelBackColour(FXColor c);
    void setSelTextColour(FXColor c);
    void setHiliteColour(FXColor c);
    void setShadowColour(FXColor c);
    FXColor getSelBackColour() const { return selBack_.color(); }
    FXColor getSelTextColour() const { return selText_.color(); }
    FXColor getHiliteColour() const { return hilite_.color(); }
    FXColor getShadowColour() const { return shadow_.color(); }
    // The window part, the text, help text, icon, font, hot key and its
    // offset, then the text colour and the four item colours (8 bytes each).
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenuCaption() { flags_ |= WINFLAG_SHOWN; }
    // Background and text of the item's look; the active item is selected.
    void paintItem(FXPaintDevice* device, const FXRectangle& area, bool selected);
    // The icon at its place: sunken when disabled, shaded when active (an
    // icon with its masks; a plain picture is drawn as it is).
    void drawItemIcon(FXPaintDevice* device);

    FXColorRef selBack_, selText_, hilite_, shadow_;
    FXString accelText_;
};

class FXMenuCommand : public FXMenuCaption {
    FXDECLARE(FXMenuCommand)
public:
    // Command ids of the check and radio states.
    enum : uint32_t { RadioOff = 11, RadioOn = 12, Accelerator = 38 };

    FXMenuCommand(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                  FXObject* target = nullptr, uint32_t selector = 0, uint32_t options = 0);
    ~FXMenuCommand() override;
    // The caption's part, then the accelerator text and key.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void create() override;
    void destroy() override;
    void layout() override;
    int32_t getDefaultWidth() override;
    void setFocus() override;
    void killFocus() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void enable() override;
    void disable() override;
    int32_t textAreaWidth(int32_t width) override;
    int32_t iconWidth() override;

    void setAccelText(const FXString& text);
    const FXString& getAccelText() const { return accelText_; }
    uint32_t getAccelKey() const { return accelKey_; }
    FXRectangle accelRect() const { return FXRectangle{accelX_, accelY_, accelW_, accelH_}; }
    bool isChecked() const { return (labelState_ & MENU_ITEM_CHECKED) != 0; }
    bool isRadioOn() const { return (labelState_ & MENU_ITEM_RADIO_ON) != 0; }
    void check();
    void uncheck();
    void setRadioOn();
    void setRadioOff();
    // Commands created and not yet destroyed: the shared check and radio
    // marks live while there is one.
    static int32_t createdCount();

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onActivate(FXObject* sender, FXSelector sel, void* data);
    int32_t onDeactivate(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUncheck(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRadioOn(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRadioOff(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdSetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdGetIntValue(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdAccel(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenuCommand() = default;

private:
    // Closes the menu, then tells the target.
    void choose();
    void fire();
    void setStateBit(uint32_t bit, bool on);

    uint32_t accelKey_ = 0;
    FXAccelTable* accelTable_ = nullptr;
    int16_t accelX_ = 0, accelY_ = 0, accelW_ = 0, accelH_ = 0;
    bool counted_ = false;
};

class FXMenuSeparator : public FXWindow {
    FXDECLARE(FXMenuSeparator)
public:
    explicit FXMenuSeparator(FXWindow* parent, uint32_t options = 0);

    int32_t getDefaultWidth() override { return 38; }
    int32_t getDefaultHeight(int32_t) override { return 2; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void setHiliteColour(FXColor c);
    void setShadowColour(FXColor c);
    FXColor getHiliteColour() const { return hilite_.color(); }
    FXColor getShadowColour() const { return shadow_.color(); }
    // The window part, then the two colours (8 bytes each).
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenuSeparator() { flags_ |= WINFLAG_SHOWN; }

private:
    FXColorRef hilite_, shadow_;
};
