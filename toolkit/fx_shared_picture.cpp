#include "toolkit/fx_shared_picture.h"

#include "toolkit/fx_image.h"
#include "toolkit/fx_skin.h"

void FXSharedPicture::removeUser() {
    if (users_ > 0) users_ -= 1;
    if (users_ == 0 && image_) {
        image_->destroy();
        delete image_;
        image_ = nullptr;
    }
}

FXImage* FXSharedPicture::get(FXApp* app) {
    if (!image_ && app) {
        const FXSkinPictureData* data = FXThemeXP::builtInPicture(name_);
        if (!data) return nullptr;
        image_ = new FXPNGImage(app, data->data, data->size, options_);
        image_->create();
    }
    return image_ && image_->hasPixels() ? image_ : nullptr;
}
