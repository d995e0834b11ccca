/*
 * Shows a picture at its own size with the progress part stretched along its lower edge, and
 * behaves as the plain progress dialog while it has no picture. The picture comes from the caller
 * or, at create, from the resources, and an option bit tells whether the dialog deletes it.
 * Installing puts a factory function into the shared joins table, and calling through that slot is
 * what builds the dialog.
 */
#include "fox_supp/fxq_splash.h"

#include <vector>

#include "processor/resources/resources.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"

namespace {

FXQProgressWindow MakeSplash(FXQorvaneApp*, FXWindow* owner, const FXString& title, FXId* picture,
                             uint32_t options) {
    auto* image = dynamic_cast<FXImage*>(picture);
    // A picture that is given but is no FXImage yields an empty result; a null one goes on, and
    // create loads the default.
    if (picture && !image) return FXQProgressWindow{};
    auto* splash = new FXQSplashDialog(owner, title, image, options);
    return FXQProgressWindow{splash, splash};
}

}  // namespace

FXIMPLEMENT(FXQSplashDialog, FXQProgressDialog, nullptr, 0)

FXQSplashDialog::FXQSplashDialog(FXWindow* owner, const FXString& title, FXImage* picture,
                                 uint32_t options)
    : FXQProgressDialog(owner, title, options, 0, 0, 0, 0), picture_(picture) {}

FXQSplashDialog::~FXQSplashDialog() {
    dropPicture();
}

void FXQSplashDialog::dropPicture() {
    if (picture_ && (options_ & SPLASH_OWNS_PICTURE)) {
        picture_->destroy();
        delete picture_;
    }
    picture_ = nullptr;
}

void FXQSplashDialog::create() {
    if (!picture_) {
        std::vector<uint8_t> bytes;
        if (Processor::ReadResource("splash.png", bytes)) {
            picture_ = new FXPNGImage(getApp(), bytes.data(), bytes.size(), 24, 1, 1);
            // The image was made here, so it must be deleted here: without the bit dropPicture
            // would only forget the pointer.
            options_ |= SPLASH_OWNS_PICTURE;
        }
    }
    if (picture_) picture_->create();
    FXQProgressDialog::create();
}

void FXQSplashDialog::destroy() {
    dropPicture();
    FXQProgressDialog::destroy();
}

int32_t FXQSplashDialog::getDefaultWidth() {
    return picture_ ? picture_->getWidth() : FXQProgressDialog::getDefaultWidth();
}

int32_t FXQSplashDialog::getDefaultHeight(int32_t width) {
    return picture_ ? picture_->getHeight() : FXQProgressDialog::getDefaultHeight(width);
}

void FXQSplashDialog::layout() {
    if (FXWindow* part = getFirst()) {
        const int32_t h = part->getHeightForWidth(getWidth());
        part->position(0, getHeight() - h, getWidth(), h);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

void FXQSplashDialog::paint(FXPaintDevice* device, const FXRectangle& area) {
    if (!picture_) {
        FXQProgressDialog::paint(device, area);
        return;
    }
    device->drawImage(area, picture_, area.x, area.y);
}

void FXQInstallSplashWindow() {
    FXQJoins().makeSplashWindow = &MakeSplash;
}
