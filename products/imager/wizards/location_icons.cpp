#include "products/imager/wizards/location_icons.h"

#include "fox_supp/fxq_file_icons.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"

namespace {
#include "products/imager/wizards/location_icons_data.inc"

struct Data {
    const uint8_t* bytes;
    size_t size;
};
#define PICTURE(n)  \
    Data {          \
        n, sizeof n \
    }
const Data kTable[4][3] = {
    {PICTURE(kPlace16Png), PICTURE(kPlace32Png), PICTURE(kPlace48Png)},
    {PICTURE(kNetwork16Png), PICTURE(kNetwork32Png), PICTURE(kNetwork48Png)},
    {PICTURE(kNdas16Png), PICTURE(kNdas32Png), PICTURE(kNdas48Png)},
    {PICTURE(kArchive16Png), Data{nullptr, 0}, Data{nullptr, 0}},
};
#undef PICTURE
}  // namespace

const uint8_t* LocationPictureData(LocationPicture picture, uint32_t size, size_t& bytes) {
    const uint32_t p = static_cast<uint32_t>(picture);
    if (size > 2 || p > 3 || !kTable[p][size].bytes) {
        bytes = 0;
        return nullptr;
    }
    bytes = kTable[p][size].size;
    return kTable[p][size].bytes;
}

LocationIcons::~LocationIcons() {
    for (FXIcon* strip : icons_) FXQFileIcons::pairSingle(strip, nullptr);
    for (FXIcon** set : {icons_, frames_}) {
        for (int i = 0; i < 3; ++i) {
            delete set[i];
            set[i] = nullptr;
        }
    }
}

FXIcon* LocationIcons::frame(uint32_t size) {
    if (size > 2 || !app_) return nullptr;
    FXIcon*& icon = frames_[size];
    if (!icon) {
        size_t bytes = 0;
        const uint8_t* data = LocationPictureData(picture_, size, bytes);
        if (!data) return nullptr;
        icon = new FXPNGIcon(app_, data, bytes);
        icon->crop(0, 0, icon->getWidth(), icon->getWidth());
    }
    if (app_->isDisplayOpen() && !icon->isCreated()) icon->create();
    return icon;
}

FXIcon* LocationIcons::get(uint32_t size) {
    if (size > 2 || !app_) return nullptr;
    FXIcon*& icon = icons_[size];
    if (!icon) {
        size_t bytes = 0;
        const uint8_t* data = LocationPictureData(picture_, size, bytes);
        if (!data) return nullptr;
        icon = new FXPNGIcon(app_, data, bytes);
        // A tree row or a label draws the strip's first frame.
        FXQFileIcons::pairSingle(icon, frame(size));
    }
    if (app_->isDisplayOpen() && !icon->isCreated()) icon->create();
    // The frame is made ready for drawing with its strip.
    frame(size);
    return icon;
}
