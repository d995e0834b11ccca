#include "toolkit/fx_main_window.h"

#include "toolkit/fx_app.h"

namespace {

const FXMapEntry kMainWindowMap[] = {
    FXMAPFUNC(MsgClose, 0, FXMainWindow, onClose),
};

}  // namespace

FXIMPLEMENT_ABSTRACT(FXMainWindow, FXTopWindow, kMainWindowMap,
                     sizeof(kMainWindowMap) / sizeof(kMainWindowMap[0]))

FXMainWindow::FXMainWindow(FXApp* app, const FXString& title, FXIcon* icon, FXIcon* miniIcon,
                           uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                           int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXTopWindow(app, title, icon, miniIcon, options, x, y, width, height, paddingLeft,
                  paddingRight, paddingTop, paddingBottom, spacingX, spacingY) {
    if (app) app->setMainWindow(this);
}

FXMainWindow::~FXMainWindow() {
    if (FXApp* app = getApp())
        if (app->getMainWindow() == this) app->setMainWindow(nullptr);
}

int32_t FXMainWindow::onClose(FXObject*, FXSelector sel, void* data) {
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data))
        return 1;
    // The application's quit command.
    if (FXApp* app = getApp()) app->handleMessage(this, FXSEL(MsgCommand, 0), nullptr);
    return 1;
}
