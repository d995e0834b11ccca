// The look-and-feel interface. A widget offers the theme to draw one of its
// parts or to answer a size or colour; true means the theme did it, false
// that the widget does it the plain way. This base class is the plain look
// and answers false everywhere (the scroll bar thickness excepted, which it
// fills with the plain 15). The skinned look derives from it.
//
// One process-wide choice decides which window paint operation the repaint
// calls: the plain one or the skinned one. Every theme creation sets it.
#pragma once

#include <cstdint>

#include "toolkit/fx_utils.h"

class FXApp;
class FXObject;
class FXPaintDevice;
class FXRegion;
class FXWindow;

enum class FXPaintChoice : uint8_t { Plain, Skinned };

class FXTheme {
public:
    virtual ~FXTheme() = default;
    virtual void create() {}
    virtual void destroy() {}
    virtual bool getColor(FXColor& out, uint32_t index);
    virtual bool paintHeader(FXPaintDevice* device, FXWindow* header);
    virtual bool getTitleHeight(FXWindow* child, int32_t& out);
    virtual bool getBorderWidth(FXWindow* child, int32_t& out);
    virtual bool getShape(FXWindow* child, FXRegion& out);
    virtual bool paintMDIChild(FXPaintDevice* device, FXWindow* child);
    virtual bool layoutMDIChild(FXWindow* child);
    virtual bool getMDIButtonWidth(FXWindow* button, int32_t& out);
    virtual bool getMDIButtonHeight(FXWindow* button, int32_t& out);
    virtual bool paintMDIButton(FXPaintDevice* device, FXWindow* button, int32_t kind);
    virtual bool paintMDIWindowButton(FXPaintDevice* device, FXWindow* button);
    virtual bool getIndicatorSize(int32_t& out, int32_t isCheck);
    virtual bool paintCheckRadio(FXPaintDevice* device, FXWindow* button, int32_t isCheck,
                                 int32_t state);
    virtual bool getScrollbarSize(int32_t& out);
    virtual bool paintScrollbar(FXPaintDevice* device, FXWindow* bar, uint32_t pressed,
                                int32_t thumbSize, int32_t thumbPos);
    virtual bool paintRootMDIClient(FXPaintDevice* device, FXWindow* client);
    virtual bool paintDragCorner(FXPaintDevice* device, FXWindow* corner);
    virtual bool paintProgressBar(FXPaintDevice* device, FXWindow* bar);
    virtual bool progressChanged(FXWindow* bar, uint32_t newValue, uint32_t oldValue);
    virtual bool paintFieldBorder(FXPaintDevice* device, int16_t x, int16_t y, int16_t w,
                                  int16_t h);
    virtual bool paintMenuButton(FXPaintDevice* device, FXWindow* button);
    virtual bool paintFieldFrame(FXPaintDevice* device, FXWindow* window);
    virtual bool paintSlider(FXPaintDevice* device, int16_t x, int16_t y, int16_t w, int16_t h,
                             FXWindow* slider);
    virtual bool paintGroove(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h);
    virtual bool repaintOnHover(int32_t kind);
    virtual bool paintMenuTitle(FXPaintDevice* device, FXWindow* title);
    virtual void loadImages() {}
    virtual void releaseImages() {}

    // The paint operation every window uses.
    static FXPaintChoice paintChoice();
    static void setPaintChoice(FXPaintChoice choice);
    // Theme choice 1, or 0 on a display deeper than 8 bits, is the skinned look.
    static bool wantsSkinned(uint32_t choice, uint32_t depth) {
        return choice == 1 || (choice == 0 && depth > 8);
    }
};
