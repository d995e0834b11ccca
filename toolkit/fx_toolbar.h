// The tool bar: a packer that flows its children into rows (or, docked on
// the left or right, columns) that wrap, docked on one side of a dock site
// window or floating in a shell of its own. Dragging its grip shows an
// inverted outline where it would go: within 29 pixels of a free edge of
// the dock site it docks there, elsewhere it floats at the pointer. The
// dock side is the packing side of its layout hints (0 top, 1 bottom,
// 2 left, 3 right). The menu bar derives from it.
#pragma once

#include <cstdint>

#include "toolkit/fx_packer.h"

class FXToolbar : public FXPacker {
    FXDECLARE(FXToolbar)
public:
    enum : uint32_t {
        Undock = 62,
        DockTop = 63,
        DockBottom = 64,
        DockLeft = 65,
        DockRight = 66,
        Grip = 67,
    };
    enum : uint32_t { SideTop = 0, SideBottom = 1, SideLeft = 2, SideRight = 3 };

    // Docks into the parent and floats in the shell.
    FXToolbar(FXWindow* parent, FXWindow* floatShell, uint32_t options = 0, int32_t x = 0,
              int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 3,
              int32_t paddingRight = 3, int32_t paddingTop = 2, int32_t paddingBottom = 2,
              int32_t spacingX = 2, int32_t spacingY = 2);
    // Neither docks nor floats.
    FXToolbar(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
              int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 3,
              int32_t paddingRight = 3, int32_t paddingTop = 2, int32_t paddingBottom = 2,
              int32_t spacingX = 2, int32_t spacingY = 2);

    // The "after" of dockAt that means: after the last bar before the first
    // child that fills both ways.
    static FXWindow* afterBars() { return reinterpret_cast<FXWindow*>(intptr_t(-1)); }

    bool isInDockSite() const { return getParent() != floatShell_; }
    uint32_t getDockSide() const { return options_ & 3u; }
    bool isDockedOffTop() const { return getDockSide() != SideTop; }
    virtual void dockAt(uint32_t side, FXWindow* after);
    virtual void floatOut();
    void setDockSite(FXWindow* site);
    FXWindow* getDockSite() const { return dockSite_; }
    void setFloatShell(FXWindow* shell);
    FXWindow* getFloatShell() const { return floatShell_; }
    void setDockSide(uint32_t side);

    void layout() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    // The width of the columns flowed into a height.
    virtual int32_t getWidthForHeight(int32_t height);
    // The packer's part (the dock site and float shell are links of the
    // window tree and not written).
    void save(FXStream& stream) const override;
    void load(FXStream& stream) override;

    int32_t onUpdUndock(FXObject* sender, FXSelector sel, void* data);
    int32_t onUpdDockSide(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUndock(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdDockSide(FXObject* sender, FXSelector sel, void* data);
    int32_t onBeginDrag(FXObject* sender, FXSelector sel, void* data);
    int32_t onDragged(FXObject* sender, FXSelector sel, void* data);
    int32_t onEndDrag(FXObject* sender, FXSelector sel, void* data);

    // The outline last drawn while dragging (top-level window coordinates).
    FXRectangle outline() const { return FXRectangle{outX_, outY_, outW_, outH_}; }
    bool dragEndsDocked() const { return docking_; }

protected:
    FXToolbar() = default;
    bool isVertical() const { return getDockSide() >= SideLeft; }

private:
    struct Demand {
        int32_t w = 0, h = 0;
    };
    // The width and height a child asks for in the flow.
    Demand demand(FXWindow* child, int32_t uniformW, int32_t uniformH);
    // How many rows (columns) the shown children flow into.
    int32_t flowCount(int32_t limit, bool columns);
    void drawOutline();
    void linkInto(FXWindow* after);

    FXWindow* dockSite_ = nullptr;
    FXWindow* floatShell_ = nullptr;
    int16_t outX_ = 0, outY_ = 0, outW_ = 0, outH_ = 0;
    FXWindow* insertAfter_ = nullptr;
    uint32_t dragSide_ = 0;
    bool docking_ = false;
    // The press offset inside the grip and the grip's place in the bar.
    int32_t grabX_ = 0, grabY_ = 0;
};
