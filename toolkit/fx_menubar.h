// The menu bar: a tool bar of menu titles. While one of its menus is open
// it holds the pointer grab whenever the pointer is outside it and its
// menus, so that a press anywhere else closes the menus and still reaches
// the window it was aimed at (as a left press). From the keyboard it is
// opened by Alt tapped alone or F10; Left and Right move between titles
// (wrapping, skipping disabled ones). It keeps its current title only
// while that title is its child: a title removed from the bar (menus
// rebuilt while one is open) is forgotten and its menu taken down.
#pragma once

#include <cstdint>

#include "toolkit/fx_toolbar.h"

class FXMenubar : public FXToolbar {
    FXDECLARE(FXMenubar)
public:
    FXMenubar(FXWindow* parent, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
              int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 3,
              int32_t paddingRight = 3, int32_t paddingTop = 2, int32_t paddingBottom = 2,
              int32_t spacingX = 2, int32_t spacingY = 2);
    FXMenubar(FXWindow* parent, FXWindow* floatShell, uint32_t options = 0, int32_t x = 0,
              int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 3,
              int32_t paddingRight = 3, int32_t paddingTop = 2, int32_t paddingBottom = 2,
              int32_t spacingX = 2, int32_t spacingY = 2);
    ~FXMenubar() override;

    // The composite's create, then the five keys that open the bar: Alt_L
    // and Alt_R with and without the Alt state, and F10.
    void create() override;
    void destroy() override;
    // The bar's rectangle, or the current title and its open menu (parent
    // coordinates).
    bool contains(int32_t x, int32_t y) const override;
    void childRemoved(FXWindow* child) override;

    FXWindow* getCurrentTitle() const { return current_; }

    int32_t onEnter(FXObject* sender, FXSelector sel, void* data);
    int32_t onLeave(FXObject* sender, FXSelector sel, void* data);
    int32_t onMotion(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onButtonRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusNext(FXObject* sender, FXSelector sel, void* data);
    int32_t onFocusPrev(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyPress(FXObject* sender, FXSelector sel, void* data);
    int32_t onHotKeyRelease(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdPost(FXObject* sender, FXSelector sel, void* data);
    int32_t onCmdUnpost(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMenubar();

private:
    bool titleIsActive() const;
    // Takes the pointer grab when the pointer is outside the bar and its
    // open menu.
    void grabIfOutside();
    // The selection a title asks for with post (flag: become current on
    // entry or after posting).
    int32_t select(FXWindow* title, bool flag);
    void tellShell(bool open);

    FXWindow* current_ = nullptr;
};
