// The desktop slot: what the application core needs of classes that live in
// higher toolkit layers (windows, cursors, pictures, the skinned look, input
// dispatch). The application fills nothing itself; each layer fills its
// part when it starts. The plain part, which holds until then, makes the
// plain look, placeholder cursors without a picture and no root window, and
// every walk over windows does nothing without a root window.
#pragma once

#include <cstdint>

struct GrEvent;
class FXApp;
class FXId;
class FXObject;
class FXTheme;
class FXVisual;
class FXWindow;

// What the core asks of a window. Every field may be null: the window has
// no such property (the plain answer is given).
struct FXWindowOps {
    FXObject* (*object)(FXWindow* w) = nullptr;
    FXWindow* (*parent)(FXWindow* w) = nullptr;
    FXWindow* (*firstChild)(FXWindow* w) = nullptr;
    FXWindow* (*nextSibling)(FXWindow* w) = nullptr;
    // Marked shown (for the modal loops, the active window).
    bool (*isShown)(FXWindow* w) = nullptr;
    // Has a back-end window or draws into its parent's: takes update messages.
    bool (*takesUpdate)(FXWindow* w) = nullptr;
    // Marked shown, not waiting for layout, but its back-end window hidden:
    // clears the mark and shows it again.
    void (*reshowIfHidden)(FXWindow* w) = nullptr;
    FXWindow* (*owner)(FXWindow* w) = nullptr;
    FXWindow* (*shell)(FXWindow* w) = nullptr;
    bool (*isModalExempt)(FXWindow* w) = nullptr;
    bool (*isTopWindow)(FXWindow* w) = nullptr;
    // w is ancestor or lies inside it.
    bool (*isInside)(FXWindow* w, FXWindow* ancestor) = nullptr;
    void (*raise)(FXWindow* w) = nullptr;
    void (*setFocus)(FXWindow* w) = nullptr;
    void (*create)(FXWindow* w) = nullptr;
    void (*destroy)(FXWindow* w) = nullptr;
    void (*detach)(FXWindow* w) = nullptr;
    void (*resize)(FXWindow* w, int32_t width, int32_t height) = nullptr;
    // The window drawn into w at the point (w's coordinates), or null.
    FXWindow* (*childAt)(FXWindow* w, int32_t x, int32_t y) = nullptr;
    // w's position on the screen.
    void (*screenOrigin)(FXWindow* w, int32_t& x, int32_t& y) = nullptr;
    // The cursor a window shows (for the end of the wait cursor).
    FXId* (*cursor)(FXWindow* w) = nullptr;
};

struct FXDesktopParts {
    // The wait cursor and the 23 default cursors.
    void (*makeCursors)(FXApp* app, FXId*& wait, FXId* cursors[23]) = nullptr;
    // Makes the cursor the visible pointer shape.
    void (*showCursor)(FXId* cursor) = nullptr;
    // The look for the display: the skinned one when asked and there is one.
    // Sets the process-wide paint choice to match what it made.
    FXTheme* (*makeTheme)(FXApp* app, bool skinned) = nullptr;
    FXWindow* (*makeRootWindow)(FXApp* app, FXVisual* visual) = nullptr;
    void (*deleteRootWindow)(FXWindow* root) = nullptr;
    // A new icon read from the named picture (null without pictures).
    FXId* (*makeIcon)(FXApp* app, const char* name, uint32_t option1, uint32_t option2) = nullptr;
    FXId* (*makeImage)(FXApp* app, const char* name, uint32_t options) = nullptr;
    // Input dispatch: the translation of one graphics event into messages.
    void (*dispatch)(FXApp* app, GrEvent* event) = nullptr;
    FXWindowOps windows;
};

// The parts in use; the plain part's operations where a layer filled none.
FXDesktopParts& FXDesktop();
// The default window icon's picture name (set by the widget layer).
extern const char* fxDefaultIconName;
