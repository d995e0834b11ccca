// The drag corner: the small ribbed square at the lower right of a top
// window (status bars and dialogs put it there). Pressing it shows an
// outline of the window on the screen, dragging changes the outline, and
// the release resizes the window once, to the outline.
#pragma once

#include <cstdint>

#include "toolkit/fx_window.h"

class FXDragCorner : public FXWindow {
    FXDECLARE(FXDragCorner)
public:
    explicit FXDragCorner(FXWindow* parent);

    // The window part, then the highlight and shadow colour words.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;
    // Raised above its siblings first, so whatever the parent lays out over
    // the corner never hides it.
    void layout() override;
    int32_t getDefaultWidth() override { return 17; }
    int32_t getDefaultHeight(int32_t) override { return 17; }
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

    void setHiliteColor(FXColor c);
    FXColor getHiliteColor() const { return hilite_.color(); }
    void setShadowColor(FXColor c);
    FXColor getShadowColor() const { return shadow_.color(); }
    bool isDragging() const { return (flags_ & WINFLAG_PRESSED) != 0; }
    // The window size the outline shows while dragging.
    int32_t getOutlineWidth() const { return outlineW_; }
    int32_t getOutlineHeight() const { return outlineH_; }

    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);

protected:
    FXDragCorner() = default;

private:
    // The outline of the window at its screen place, inverted on the
    // screen: drawn twice, it is gone.
    void drawOutline();
    // The pointer in the window's coordinates, kept above the minimum.
    void pointerInShell(const void* event, int32_t& x, int32_t& y) const;

    FXColorRef hilite_, shadow_;
    FXWindow* dragged_ = nullptr;
    int32_t outlineW_ = 0, outlineH_ = 0;
    int32_t offsetX_ = 0, offsetY_ = 0;
    int32_t minX_ = 0, minY_ = 0;
};
