// FXSplitter: lays its shown children out side by side (or one above the
// other) with a bar between each two, and lets the user drag a bar to move
// the boundary. Every child keeps the size it was given except one, which
// takes what is left: the last child, or the first in reverse mode.
// Dragging either moves an inverted line and applies the boundary at the
// release, or (SPLIT_LIVE) lays the children out again at every motion.
// The orientation is kept in the window settings when it differs from the
// one the splitter was made with.
#pragma once

#include <cstdint>

#include "toolkit/fx_composite.h"

constexpr uint32_t SPLIT_VERTICAL = 0x8000;
constexpr uint32_t SPLIT_REVERSE = 0x10000;
constexpr uint32_t SPLIT_LIVE = 0x20000;
constexpr uint32_t SPLIT_STYLE_MASK = 0x38000;

class FXSplitter : public FXComposite {
    FXDECLARE(FXSplitter)
public:
    // Flags bit: a bar is pressed.
    static constexpr uint32_t kDragging = 0x2000;

    FXSplitter(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
               int32_t width = 0, int32_t height = 0);
    FXSplitter(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options = 0, int32_t x = 0,
               int32_t y = 0, int32_t width = 0, int32_t height = 0);
    ~FXSplitter() override;

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    bool saveSettings() override;
    bool loadSettings() override;
    // The window part, then the bar size.
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    void setBarSize(int32_t size);
    int32_t getBarSize() const { return barSize_; }
    void setSplitterStyle(uint32_t style);
    uint32_t getSplitterStyle() const { return options_ & SPLIT_STYLE_MASK; }
    // The boundary of the drag under way (the bar's first pixel).
    int32_t getSplitPos() const { return splitPos_; }

    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeftRelease(FXObject* sender, FXSelector sel, void* data);
    // The grab taken by another window ends a drag where it is: the line
    // is erased and nothing is applied; a live drag keeps what it laid out
    // and tells the target it is done.
    int32_t onUngrabbed(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusNextKey(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrevKey(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusAlongNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusAlongPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusAcrossNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusAcrossPrev(FXObject* sender, FXSelector sel, void* data);

protected:
    FXSplitter() = default;

private:
    bool vertical() const { return (options_ & SPLIT_VERTICAL) != 0; }
    bool reverse() const { return (options_ & SPLIT_REVERSE) != 0; }
    void setCursors();
    // The shown child whose bar holds the coordinate, or none.
    FXWindow* findBar(int32_t v) const;
    // The pointer coordinate, less the grab offset, held inside the limits.
    void limitSplit(int32_t pos);
    // Positions the dragged child at the boundary and lays the children
    // beyond it out again.
    void applySplit();
    // Inverts the tracking line at the boundary: drawn twice, it leaves
    // the screen as it was. It crosses the child windows.
    void drawTrackingLine(int32_t pos);

    FXWindow* draggedChild_ = nullptr;
    int32_t splitPos_ = 0;
    int32_t grabOffset_ = 0;
    int32_t barSize_ = 4;
    uint32_t initialOptions_ = 0;
    // The boundary moved during this drag.
    bool moved_ = false;
};
