/*
 * Puts the look of a tab frame together: the constructors and the destructor count users of one
 * shared picture, layout chooses the paddings for the current look before the packer places the
 * children, and paintSkinned draws the picture over the whole window, or paints plainly when the
 * picture can't be had.
 */
#include "toolkit/fx_tab_frame.h"

#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_shared_picture.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_theme.h"

namespace {

FXSharedPicture gFrameSkin("tab_frame", 0x18 | IMAGE_KEEP);

}  // namespace

FXIMPLEMENT_ABSTRACT(FXTabFrame, FXPacker, nullptr, 0)

FXTabFrame::FXTabFrame() {
    gFrameSkin.addUser();
}

FXTabFrame::FXTabFrame(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                       int32_t height)
    : FXPacker(parent, options, x, y, width, height, 4, 4, 4, 4, 4, 4) {
    gFrameSkin.addUser();
}

FXTabFrame::~FXTabFrame() {
    gFrameSkin.removeUser();
}

void FXTabFrame::layout() {
    if (FXTheme::paintChoice() == FXPaintChoice::Skinned) {
        // Left and top are not touched here; they hold the constructor's 4 unless something else
        // set them, while the plain look sets all four again.
        paddingBottom_ = 6;
        paddingRight_ = 6;
    } else {
        paddingTop_ = paddingBottom_ = paddingLeft_ = paddingRight_ = 4;
    }
    FXPacker::layout();
}

void FXTabFrame::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXImage* skin = gFrameSkin.get(getApp());
    if (!skin) {
        paint(device, area);
        return;
    }
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
    device->setBackground(getBackColor());
    FXThemeXP::drawSkinRect(device, FXRectangle(0, 0, int16_t(getWidth()), int16_t(getHeight())),
                            skin, FXRectangle(0, 0, 48, 48), FXThemeXP::SkinAll);
}
