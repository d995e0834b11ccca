// A title of the menu bar: posts its menu pane below itself (with the bar
// as the pane's grab owner), holds the keyboard grab while it is active
// and hands keys and pointer events to its pane. A plain letter typed
// while it holds the keyboard with its menu closed works as Alt plus that
// letter (the menu hot keys). The skinned look draws it through the
// theme's menu-title painter.
#pragma once

#include <cstdint>

#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_skin.h"

class FXPopup;
struct FXEventRecord;

// The entry owns its popup: destroyed and deleted with it.
constexpr uint32_t MENU_OWNS_POPUP = 0x2000000;

class FXMenuTitle : public FXMenuCaption, public FXMenuTitleView {
    FXDECLARE(FXMenuTitle)
public:
    FXMenuTitle(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                FXPopup* popup = nullptr, uint32_t options = 0);
    ~FXMenuTitle() override;

    void create() override;
    void detach() override;
    void destroy() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    bool contains(int32_t x, int32_t y) const override;
    // The caption's part, then the popup.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    // Whether the popup is still a shell on the root of the window's tree,
    // by pointer alone: a window that goes deletes the shells it owns
    // before its children, so an entry's popup may already be gone.
    static bool popupLives(const FXWindow* entry, const FXPopup* popup);

    FXPopup* getMenu() const { return popup_; }
    void setMenu(FXPopup* popup) { popup_ = popup; }
    bool isPosted() const;

    FXFont* titleFont() const override { return font_; }
    FXIcon* titleIcon() const override;
    FXString titleText() const override { return labelText_; }
    int32_t titleHotKeyOffset() const override { return hotKeyIndex_; }
    FXColor titleShadowColour() const override { return shadow_.color(); }
    FXColor titleTextColour() const override { return textColour_.color(); }
    bool titleActive() const override { return isActive(); }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onOtherButton(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onActivate(FXObject* sender, FXSelector sel, void* data);
    int32_t onDeactivate(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenuTitle();

private:
    // Keys other than the moves: plain letters to the shell's hot keys.
    int32_t accelPass(FXObject* sender, FXSelector sel, FXEventRecord* e, bool testText);
    void deactivatePaneEntry();

    FXPopup* popup_ = nullptr;
};
