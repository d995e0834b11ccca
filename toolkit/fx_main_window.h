// The application's main window: a top window that the application records
// as its main window for its life, and whose close, when its target leaves
// it, quits the application.
#pragma once

#include <cstdint>

#include "toolkit/fx_top_window.h"

class FXMainWindow : public FXTopWindow {
    FXDECLARE(FXMainWindow)
public:
    FXMainWindow(FXApp* app, const FXString& title, FXIcon* icon = nullptr,
                 FXIcon* miniIcon = nullptr, uint32_t options = DECOR_ALL, int32_t x = 0,
                 int32_t y = 0, int32_t width = 0, int32_t height = 0, int32_t paddingLeft = 0,
                 int32_t paddingRight = 0, int32_t paddingTop = 0, int32_t paddingBottom = 0,
                 int32_t spacingX = 0, int32_t spacingY = 0);
    ~FXMainWindow() override;

    int32_t onClose(FXObject* sender, FXSelector sel, void* data);

protected:
    FXMainWindow() = default;
};
