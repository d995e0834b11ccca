// Composite windows: windows that own their children. A composite deletes
// its children when it goes, creates them after itself, passes show and
// hide on to them, moves the keyboard focus among them in list order and
// gives the keys its focus child leaves to the default window, its target,
// its accelerators and the focus navigation. The layout hints that packers
// and frames read from their children's options are declared here.
#pragma once

#include <cstdint>

#include "toolkit/fx_window.h"

// Layout hints: bits of a child's options word (mask 0xfbf).
constexpr uint32_t HINT_SIDE_FAR = 0x1;
constexpr uint32_t HINT_SIDE_HORIZONTAL = 0x2;
constexpr uint32_t HINT_SIDE_TOP = 0x0;
constexpr uint32_t HINT_SIDE_BOTTOM = 0x1;
constexpr uint32_t HINT_SIDE_LEFT = 0x2;
constexpr uint32_t HINT_SIDE_RIGHT = 0x3;
constexpr uint32_t HINT_RIGHT = 0x4;
constexpr uint32_t HINT_CENTRE_X = 0x8;
constexpr uint32_t HINT_FIXED_X = 0xC;
constexpr uint32_t HINT_BOTTOM = 0x10;
constexpr uint32_t HINT_CENTRE_Y = 0x20;
constexpr uint32_t HINT_FIXED_Y = 0x30;
constexpr uint32_t HINT_NO_WIDTH_DEMAND = 0x80;
constexpr uint32_t HINT_FIXED_WIDTH = 0x100;
constexpr uint32_t HINT_FIXED_HEIGHT = 0x200;
constexpr uint32_t HINT_FILL_X = 0x400;
constexpr uint32_t HINT_FILL_Y = 0x800;

// Key symbols the composite compares with.
namespace FXKeys {
constexpr int32_t Tab = 0xff09;
constexpr int32_t Return = 0xff0d;
constexpr int32_t Home = 0xff50;
constexpr int32_t Left = 0xff51;
constexpr int32_t Up = 0xff52;
constexpr int32_t Right = 0xff53;
constexpr int32_t Down = 0xff54;
constexpr int32_t PageUp = 0xff55;
constexpr int32_t PageDown = 0xff56;
constexpr int32_t End = 0xff57;
constexpr int32_t Menu = 0xff67;
constexpr int32_t LeftTab = 0xfe20;
constexpr int32_t KpSpace = 0x7f80;
constexpr int32_t KpEnter = 0x7f8d;
constexpr int32_t KpHome = 0x7f95;
constexpr int32_t KpLeft = 0x7f96;
constexpr int32_t KpUp = 0x7f97;
constexpr int32_t KpRight = 0x7f98;
constexpr int32_t KpDown = 0x7f99;
constexpr int32_t KpPageUp = 0x7f9a;
constexpr int32_t KpPageDown = 0x7f9b;
constexpr int32_t KpEnd = 0x7f9c;
constexpr int32_t Space = 0x20;
}  // namespace FXKeys

class FXComposite : public FXWindow {
    FXDECLARE(FXComposite)
public:
    explicit FXComposite(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                         int32_t width = 0, int32_t height = 0);
    // The root form: a composite standing for the whole screen.
    FXComposite(FXApp* app, FXVisual* visual) : FXWindow(app, visual) {}
    ~FXComposite() override;

    void create() override;
    void detach() override;
    void destroy() override;
    void layout() override;
    void paintEntry(const FXRectangle& area, FXPaintDevice* device) override;
    void paintWhole(FXPaintDevice* device, const FXRectangle& area) override;
    void show() override;
    void hide() override;
    bool isComposite() const override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getMinimumWidth() override;
    int32_t getHeightForWidth(int32_t width) override;

    // Largest width over all children (hidden ones too); largest height for
    // the width over the shown children.
    int32_t largestChildWidth();
    int32_t largestChildHeight(int32_t width);
    // Paints the shown windowless children into the device, each clipped to
    // its part of the area; an earlier child covers a later one.
    void paintChildren(FXPaintDevice* device, const FXRectangle& area);
    // The deepest shown window at the point (composite coordinates).
    FXWindow* childAtPoint(int32_t x, int32_t y);

    int32_t onKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdRepaint(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdHoldRefresh(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPassToFocus(FXObject* sender, FXSelector sel, void* data);

protected:
    FXComposite() = default;
    // The focus test of the list-order move: focus the child, or pass the
    // message inside it; true when the focus went there.
    bool tryFocus(FXWindow* child, FXSelector sel, void* data);
    // Geometric focus move along x (horizontal) or y, forward or back: the
    // nearest shown child beyond the focus child that takes the focus.
    int32_t focusGeometric(FXSelector sel, void* data, bool horizontal, bool forward);
};
