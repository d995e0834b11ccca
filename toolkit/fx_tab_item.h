// A tab item: the label of one tab of a tab bar or book. A press, the space
// key or its hot key makes it current (it reports to its parent); it draws
// the tab outline for its side of the book, or the tab skin under the
// skinned look (top tabs; the other sides keep the outline).
#pragma once

#include <cstdint>

#include "toolkit/fx_label.h"

constexpr uint32_t TAB_TOP = 0x0000000;
constexpr uint32_t TAB_LEFT = 0x0800000;
constexpr uint32_t TAB_RIGHT = 0x1000000;
constexpr uint32_t TAB_BOTTOM = 0x1800000;
constexpr uint32_t TAB_ORIENT_MASK = 0x1800000;

class FXTabItem : public FXLabel {
    FXDECLARE(FXTabItem)
public:
    FXTabItem(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
              uint32_t options = 0, int32_t x = 0, int32_t y = 0, int32_t width = 0,
              int32_t height = 0, int32_t paddingLeft = 6, int32_t paddingRight = 6,
              int32_t paddingTop = 2, int32_t paddingBottom = 2);
    ~FXTabItem() override;

    uint32_t getTabOrientation() const { return options_ & TAB_ORIENT_MASK; }
    void setTabOrientation(uint32_t orientation);

    bool canFocus() const override { return true; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    int32_t onFocusIn(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusOut(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);

protected:
    FXTabItem();

private:
    // Icon, text and focus rectangle over the outline or skin.
    void paintContent(FXPaintDevice* device, const FXRectangle& area);
    void tellParent(void* data);
};
