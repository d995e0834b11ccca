// The shell's explorer look: the scrolling column of task groups on a blue
// background, the link-like commands inside the groups, and the packer of
// the shell's top area that arranges its children in rows.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scroll_area.h"

class FXQExplorerBar : public FXScrollArea {
    FXDECLARE(FXQExplorerBar)
public:
    // A child asks whether the bar is frozen by an animation.
    enum : uint32_t { QueryFrozen = 25 };

    explicit FXQExplorerBar(FXWindow* parent, uint32_t options = 0);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getHeightForWidth(int32_t width) override;
    int32_t getDefaultHeight(int32_t width) override { return getHeightForWidth(width); }
    int32_t queryExtentWidth() override;
    int32_t queryExtentHeight() override;
    void shiftContents(int32_t x, int32_t y) override;
    bool isFrozen() const { return frozen_; }
    // Passes of the last layout (one, or two when a scroll bar came or went).
    int32_t lastLayoutPasses() const { return passes_; }

    int32_t onAnimationBegins(FXObject* sender, FXSelector sel, void* data);
    int32_t onAnimationEnds(FXObject* sender, FXSelector sel, void* data);
    int32_t onQueryFrozen(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQExplorerBar() = default;

private:
    bool isContent(FXWindow* w) const;
    void place();

    int32_t padTop_ = 10, padBottom_ = 10, padLeft_ = 10, padRight_ = 10, spacing_ = 10;
    bool frozen_ = false;
    int32_t passes_ = 0;
};

class FXQExplorerBarCommand : public FXMenuCommand {
    FXDECLARE(FXQExplorerBarCommand)
public:
    FXQExplorerBarCommand(FXWindow* parent, const FXString& text, FXImage* icon = nullptr,
                          FXObject* target = nullptr, uint32_t selector = 0, uint32_t options = 0);
    bool canFocus() const override { return true; }
    // A link's text starts 2 pixels in, not after a menu's icon column.
    int32_t iconWidth() override;
    // The link keeps its own colour when it is active (the menu's selected
    // text colour is white, which on the panel's light row could not be
    // read), and the keyboard's link is framed.
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    // Every repaint request also asks the target to update the command; a
    // link is left out of the idle update pass.
    void refresh() override;

protected:
    FXQExplorerBarCommand() = default;
};

class FXQExplorerPacker : public FXPacker {
    FXDECLARE(FXQExplorerPacker)
public:
    enum : uint32_t { MarkRows = 62 };

    FXQExplorerPacker(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                      int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 0,
                      int32_t paddingRight = 0, int32_t paddingTop = 0, int32_t paddingBottom = 0,
                      int32_t spacingX = 0, int32_t spacingY = 0);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getHeightForWidth(int32_t width) override;
    int32_t getDefaultHeight(int32_t width) override { return getHeightForWidth(width); }
    // The picture band behind the children, made once per size into an
    // off-screen image; the damaged part is copied from there.
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    bool startsRow(FXWindow* child);
    // The cached background; none until painted, and none again after a
    // size change, a new video mode or a screen event.
    const FXImage* background() const { return background_.get(); }

    int32_t onMarkRows(FXObject* sender, FXSelector sel, void* data);
    // A new video mode reaches every child; under the skinned look the
    // children's back buffers, made for the old mode, are dropped.
    int32_t onDisplayChanged(FXObject* sender, FXSelector sel, void* data);
    // Screen events (82) drop the background, then take the window's own
    // path: every child hears them, a shape change gives the window its
    // shape again, then it repaints and recalculates.
    int32_t onScreenEvents(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQExplorerPacker() = default;

private:
    void computeRows();

    std::set<FXWindow*> rowStarts_;
    bool rowsMarked_ = true;
    std::unique_ptr<FXImage> background_;
};
