// The progress dialog dressed as a splash screen: a picture with the
// progress part laid over its lower edge. Shown as the application's
// progress window before its event loop runs.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_progress_dialog.h"

class FXImage;

// The window owns (and deletes) its picture.
constexpr uint32_t SPLASH_OWNS_PICTURE = 0x1000000;

class FXQSplashDialog : public FXQProgressDialog {
    FXDECLARE(FXQSplashDialog)
public:
    // Without a picture, "splash.png" of the resources is read at create.
    FXQSplashDialog(FXWindow* owner, const FXString& title, FXImage* picture, uint32_t options);
    ~FXQSplashDialog() override;

    void create() override;
    void destroy() override;
    int32_t getDefaultWidth() override;
    int32_t getDefaultHeight(int32_t width) override;
    int32_t getHeightForWidth(int32_t width) override { return getDefaultHeight(width); }
    void layout() override;
    void paint(FXPaintDevice* device, const FXRectangle& area) override;
    FXImage* getPicture() const { return picture_; }

protected:
    FXQSplashDialog() = default;

private:
    void dropPicture();

    FXImage* picture_ = nullptr;
};

// Fills the application's splash-window slot with the splash dialog.
void FXQInstallSplashWindow();
