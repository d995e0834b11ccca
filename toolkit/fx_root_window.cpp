/*
 * Stands up the desktop: a window for the whole screen, the client area inside it, and the
 * factories through which the toolkit makes them. installDesktop saves the current factories and
 * puts its own in their place, and uninstallDesktop restores them. A root window starts without a
 * real size. Its create step reads the size from the graphics layer's record, hands it to the
 * client and only then creates the children.
 */
#include "toolkit/fx_root_window.h"

#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_theme.h"
#include "toolkit/fx_top_mdi_child.h"

FXIMPLEMENT(FXRootMDIClient, FXMDIClient, nullptr, 0)
FXIMPLEMENT(FXRootWindow, FXComposite, nullptr, 0)

FXRootWindow::FXRootWindow(FXApp* app, FXVisual* visual) : FXComposite(app, visual) {
    // Made with zero size, since the screen's size is not known until create has run
    // takeScreenSize.
    client_ = new FXRootMDIClient(this, kClientOptions, 0, 0, 0, 0);
    client_->setBackColor(FXColorRef::makeColor(kDesktopColour));
}

FXMDIMenu* FXRootWindow::getWindowMenu() {
    // Made once and kept. The root is its parent, so it is deleted with the other children and not
    // by the caller.
    if (!windowMenu_) windowMenu_ = new FXMDIMenu(this, client_);
    return windowMenu_;
}

FXRootWindow::~FXRootWindow() {
    // The menu and the client go with the other children.
    windowMenu_ = nullptr;
    client_ = nullptr;
}

void FXRootMDIClient::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXApp* app = getApp();
    if (!app || !app->getTheme()->paintRootMDIClient(device, this)) paint(device, area);
}

namespace {

// What uninstallDesktop restores; meaningful only while gInstalled is true.
FXDesktopParts gBefore;
FXTopFrameMaker gFrameMakerBefore = nullptr;
bool gInstalled = false;

FXTheme* MakeTheme(FXApp* app, bool skinned) {
    if (skinned) {
        FXTheme::setPaintChoice(FXPaintChoice::Skinned);
        return new FXThemeXP(app);
    }
    FXTheme::setPaintChoice(FXPaintChoice::Plain);
    return new FXTheme;
}

}  // namespace

void FXRootWindow::installDesktop() {
    if (gInstalled) return;
    gInstalled = true;
    FXWindow::installDesktop();
    FXDesktopParts& parts = FXDesktop();
    // Copied after the base install, so uninstallDesktop must restore these slots before it calls
    // the base uninstall.
    gBefore = parts;
    parts.makeRootWindow = [](FXApp* app, FXVisual* visual) -> FXWindow* {
        return new FXRootWindow(app, visual);
    };
    parts.deleteRootWindow = [](FXWindow* root) { delete root; };
    parts.makeTheme = &MakeTheme;
    gFrameMakerBefore = FXTopWindow::getFrameMaker();
    FXTopWindow::setFrameMaker(&FXTopMDIChild::make);
}

void FXRootWindow::uninstallDesktop() {
    if (!gInstalled) return;
    gInstalled = false;
    FXDesktopParts& parts = FXDesktop();
    parts.makeRootWindow = gBefore.makeRootWindow;
    parts.deleteRootWindow = gBefore.deleteRootWindow;
    parts.makeTheme = gBefore.makeTheme;
    FXTopWindow::setFrameMaker(gFrameMakerBefore);
    FXWindow::uninstallDesktop();
    FXTheme::setPaintChoice(FXPaintChoice::Plain);
}

// The record's x2 and y2 lie one past the last pixel, so 0 to 1024 gives a width of 1024. Without
// a record the old size stays.
void FXRootWindow::takeScreenSize() {
    if (GrWindow* r = record()) {
        width_ = r->rect.x2 - r->rect.x1;
        height_ = r->rect.y2 - r->rect.y1;
    }
    if (client_) client_->FXWindow::position(0, 0, width_, height_);
}

void FXRootWindow::create() {
    if (isCreated()) return;
    // The record must exist before its size can be read, and the client needs that size before the
    // children are created.
    FXWindow::create();
    takeScreenSize();
    for (FXWindow* c = getFirst(); c; c = c->getNext()) c->create();
}

void FXRootWindow::destroy() {
    if (!isCreated()) return;
    // Every other shell goes before the client its frames live on.
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c != client_) c->destroy();
    FXComposite::destroy();
}

void FXRootWindow::resize(int32_t, int32_t) {
    // Always the screen's size.
    if (isCreated()) takeScreenSize();
}

void FXRootWindow::recalc() {
    FXWindow::recalc();
    if (FXApp* app = getApp()) app->refresh();
    flags_ |= WINFLAG_DIRTY;
}

int32_t FXRootWindow::getDefaultWidth() {
    // Before create there is no own record, so the layer's root answers; failing that, the last
    // known width.
    GrWindow* r = record() ? record() : GrWindow::root();
    return r ? r->rect.x2 - r->rect.x1 : width_;
}

int32_t FXRootWindow::getDefaultHeight(int32_t) {
    GrWindow* r = record() ? record() : GrWindow::root();
    return r ? r->rect.y2 - r->rect.y1 : height_;
}

int32_t FXRootWindow::onDefault(FXObject* sender, FXSelector sel, void* data) {
    const uint32_t type = FXSELTYPE(sel), id = FXSELID(sel);
    // A range test: the ids from TileHorizontal to Previous must stay contiguous. Anything else is
    // answered with 0, not handled.
    if ((type == MsgUpdate || type == MsgCommand) && id >= FXMDIClient::TileHorizontal &&
        id <= FXMDIClient::Previous && client_)
        return client_->handleMessage(sender, sel, data);
    return 0;
}
