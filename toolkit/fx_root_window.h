// The root window: the composite standing for the whole framebuffer
// screen, always the screen's size, whose first child is the root MDI
// client covering the screen in the desktop colour. Commands of the MDI
// family (tile, cascade, next, previous and their updates) sent to the
// root reach the root MDI client, so menus and buttons bound to the root
// window work the desktop.
#pragma once

#include <cstdint>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_mdi_client.h"

class FXMDIMenu;

class FXRootMDIClient : public FXMDIClient {
    FXDECLARE(FXRootMDIClient)
public:
    FXRootMDIClient(FXWindow* root, uint32_t options = 0, int32_t x = 0, int32_t y = 0,
                    int32_t width = 0, int32_t height = 0)
        : FXMDIClient(root, options, x, y, width, height) {}
    // The look's desktop (the logo), else the desktop colour.
    void paintSkinned(FXPaintDevice* device, const FXRectangle& area) override;

protected:
    FXRootMDIClient() = default;
};

class FXRootWindow : public FXComposite {
    FXDECLARE(FXRootWindow)
public:
    // The desktop colour: red 58, green 110, blue 165, opaque.
    static constexpr uint32_t kDesktopColour = 0xFFA56E3A;
    static constexpr uint32_t kClientOptions = 0x78000;

    FXRootWindow(FXApp* app, FXVisual* visual);
    ~FXRootWindow() override;

    FXRootMDIClient* getRootMDIClient() const { return client_; }
    // The window menu shared by the frames of the top windows (made when
    // first asked for: a popup needs the finished root).
    FXMDIMenu* getWindowMenu();

    // Fills the desktop slot: the window classes, this root window with its
    // root MDI client, the frames of top windows and the look by the theme
    // rule (skinned on displays deeper than 8 bits unless "-theme" says
    // otherwise). uninstallDesktop puts back what was there.
    static void installDesktop();
    static void uninstallDesktop();

    int32_t onDefault(FXObject* sender, FXSelector sel, void* data) override;
    void create() override;
    void destroy() override;
    void resize(int32_t width, int32_t height) override;
    void layout() override { flags_ &= ~WINFLAG_DIRTY; }
    // Nothing above the root takes a recalc: the root asks for the update
    // walk itself, so that the dirty windows under it are laid out.
    void recalc() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    void setFocus() override {}
    void killFocus() override {}
    void enable() override {}
    void disable() override {}
    void move(int32_t, int32_t) override {}
    void position(int32_t, int32_t, int32_t, int32_t) override {}

protected:
    FXRootWindow() = default;

private:
    void takeScreenSize();

    FXRootMDIClient* client_ = nullptr;
    FXMDIMenu* windowMenu_ = nullptr;
};
