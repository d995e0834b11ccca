// The tool-bar tab: a thin button that collapses (hides) and expands
// (shows) the tool bar beside it: its next sibling, or its previous one
// when it is the last child. The next update follows the sibling when
// something else shows or hides it.
#pragma once

#include <cstdint>

#include "toolkit/fx_frame.h"

// Laid across (wide and 9 high when expanded) instead of upright.
constexpr uint32_t TOOLBARTAB_HORIZONTAL = 0x8000;

class FXToolbarTab : public FXFrame {
    FXDECLARE(FXToolbarTab)
public:
    enum : uint32_t { Collapse = 62, Expand = 63 };

    FXToolbarTab(FXWindow* parent, FXObject* target = nullptr, uint32_t id = 0,
                 uint32_t options = BORDER_RAISED, int32_t x = 0, int32_t y = 0, int32_t width = 0,
                 int32_t height = 0);
    ~FXToolbarTab() override;

    bool canFocus() const override { return false; }
    void enable() override;
    void disable() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;
    // The frame's part, then the hover colour.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return collapsed_; }
    void setOrientationBit(bool horizontal);
    uint32_t getOrientationBit() const { return options_ & TOOLBARTAB_HORIZONTAL; }
    void setHoverColour(FXColor c);
    FXWindow* controlled() const;

    int32_t onUpdate(FXObject* sender, FXSelector sel, void* data);
    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdCollapse(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdExpand(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdCollapse(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdExpand(FXObject* sender, FXSelector sel, void* data);

protected:
    FXToolbarTab();

private:
    void toggle();
    // Ridge runs along the width (else along the height).
    bool ridgeAcross() const;
    void paintRidge(FXPaintDevice* device);

    FXColorRef hover_;
    bool collapsed_ = false;
    bool down_ = false;
};
