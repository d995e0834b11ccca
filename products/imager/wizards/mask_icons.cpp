#include "products/imager/wizards/mask_icons.h"

#include <string_view>

#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"

namespace {
#include "products/imager/wizards/mask_icons_data.inc"

struct Picture {
    std::u16string_view name;
    const uint8_t* bytes;
    size_t size;
};
#define PICTURE(name, n)  \
    Picture {             \
        name, n, sizeof n \
    }
const Picture kPictures[] = {
    PICTURE(u"icon_add_mask_16.png", kAddMask16Png),
    PICTURE(u"icon_edit_mask_16.png", kEditMask16Png),
    PICTURE(u"icon_remove_mask_16.png", kRemoveMask16Png),
    PICTURE(u"icon_remove_all_masks_16.png", kRemoveAllMasks16Png),
    PICTURE(u"icon_add_mask_32.png", kAddMask32Png),
    PICTURE(u"icon_edit_mask_32.png", kEditMask32Png),
};
#undef PICTURE
}  // namespace

const uint8_t* MaskPictureData(const char16_t* name, size_t& bytes) {
    bytes = 0;
    if (!name) return nullptr;
    for (const Picture& p : kPictures)
        if (p.name == name) {
            bytes = p.size;
            return p.bytes;
        }
    return nullptr;
}

std::unique_ptr<FXIcon> MakeMaskPicture(FXApp* app, const char16_t* name) {
    size_t bytes = 0;
    const uint8_t* data = MaskPictureData(name, bytes);
    if (!app || !data) return nullptr;
    return std::make_unique<FXPNGIcon>(app, data, bytes);
}
