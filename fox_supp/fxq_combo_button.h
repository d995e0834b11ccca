// A button in two parts: the main part (icon and text) sends its own
// command to its target when it is pressed and released on it; the arrow
// part at the right (15 pixels of the right padding) opens the popup menu.
// With the skinned look both parts are drawn from two picture strips that
// every combo button of the program shares.
#pragma once

#include <cstdint>

#include "toolkit/fx_menu_button.h"

class FXImage;

class FXQComboButton : public FXMenuButton {
    FXDECLARE(FXQComboButton)
public:
    // The look's state.
    enum State : int32_t { Normal = 0, MainPressed = 1, PopupShown = 2, ArrowPressed = 3 };
    // Pixels of the right padding that belong to the arrow part.
    static constexpr int32_t kArrowWidth = 15;
    // Height of one state row of the picture strips.
    static constexpr int32_t kStripRow = 23;

    FXQComboButton(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                   FXPopup* popup = nullptr, FXObject* target = nullptr, uint32_t id = 0);
    ~FXQComboButton() override;

    // The paddings around the content: left + 1, right + 15 (the arrow),
    // top + 1, bottom + 1.
    void setPaddings(int32_t left, int32_t right, int32_t top, int32_t bottom);
    FXObject* getMainTarget() const { return mainTarget_; }
    uint32_t getMainSelector() const { return mainId_; }
    void setMainTarget(FXObject* target, uint32_t id) {
        mainTarget_ = target;
        mainId_ = id;
    }
    int32_t getState() const { return state_; }
    // Where the arrow part begins.
    int32_t arrowStart() const { return getWidth() - paddingRight_; }

    void create() override;
    void destroy() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    // The shared strips while a combo button is created (tests look).
    static FXImage* mainStrip();
    static FXImage* arrowStrip();

    int32_t onEnterLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdItem(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQComboButton() = default;
    bool hot() const;
    // Icon, text, focus rectangle and arrow: common to both looks.
    void paintContent(FXPaintDevice* device, const FXRectangle& area);

private:
    FXObject* mainTarget_ = nullptr;
    uint32_t mainId_ = 0;
    int32_t state_ = Normal;
    bool counted_ = false;
};
