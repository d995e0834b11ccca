/*
 * Builds a page with one radio button per file-system code and a description text, and keeps the
 * chosen code. The constructor hides the codes that don't go with the partition's own file system
 * and checks that one. A click arrives in onRadio, which finds the code by the button, lets choose
 * update the page and then tells the owner.
 */
#include "products/imager/dagui/fxq_resize_params_fs.h"

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "products/imager/dagui/fxq_da_texts.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_groupbox.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text.h"

namespace {

const FXMapEntry kParamsMap[] = {
    FXMAPFUNC(MsgCommand, FXQResizeParamsFS::kRadioId, FXQResizeParamsFS, onRadio),
};

// Indexed by file-system code, in the same order as the names and descriptions in FXQDaTexts. The
// empty entry holds the place of HPFS, so that the codes after it keep their captions.
const char16_t* const kNames[FXQResizeParamsFS::kCodes] = {
    u"&Unformatted", u"Linux Reiser&4", u"Linux &ReiserFS",
    u"JFS",          u"Linux E&xt3",    u"Linux &Ext2",
    u"XFS",          u"N&TFS",          u"",
    u"&FAT16",       u"F&AT32",         u"L&inux Swap"};

}  // namespace

FXIMPLEMENT(FXQResizeParamsFS, FXVerticalFrame, kParamsMap,
            sizeof(kParamsMap) / sizeof(kParamsMap[0]))

FXString FXQResizeParamsFS::radioName(uint32_t code) {
    return code < kCodes ? FXString(kNames[code]) : FXString();
}

FXQResizeParamsFS::FXQResizeParamsFS(FXWindow* parent, FXObject* target, uint32_t id,
                                     uint32_t options, int32_t x, int32_t y, int32_t width,
                                     int32_t height, int32_t paddingLeft, int32_t paddingRight,
                                     int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
                                     int32_t spacingY)
    : FXVerticalFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
                      paddingBottom, spacingX, spacingY),
      owner_(target),
      message_(id) {
    // Read from the current selection, so the partition must be selected before the page is built.
    // A code above 11 checks no button and leaves the description empty, yet is still kept as the
    // choice.
    const uint32_t own = uint32_t(da_get_param(DaParam::kDesiredFs));
    auto* radios = new FXVerticalFrame(this, 0x400, 0, 0, 0, 0, 30, 20, 10, 10);
    for (uint32_t code = 0; code < kCodes; ++code) {
        radios_[code] = new FXRadioButton(radios, radioName(code), this, kRadioId, 0x100000, 0, 0,
                                          0, 0, 2, 2, 2, 2);
        // Hidden buttons are still created, so choose can go through the whole array without
        // testing for null.
        if (!da_fs_types_compatible(code, own)) radios_[code]->hide();
    }
    auto* group = new FXGroupBox(this, FXString(u"Description"), 0x4c03, 0, 0, 0, 0, 4, 4, 4, 4);
    description_ = new FXText(group, this, kRadioId, 0x18318c00);
    if (FXApp* app = getApp()) description_->setBackColor(app->getBaseColor());
    if (own < kCodes) {
        radios_[own]->setCheck(1);
        radios_[own]->setFocus();
    }
    description_->setText(FXQDaTexts::fileSystemDescription(own));
    // The owner reads the choice when the page is left: untouched, that is
    // the partition's own file system.
    chosen_ = own;
}

// Sets every button, because the checks are kept exclusive here by hand. The code must be below
// kCodes for a button to end up checked.
void FXQResizeParamsFS::choose(uint32_t code) {
    for (uint32_t c = 0; c < kCodes; ++c) radios_[c]->setCheck(c == code ? 1 : 0);
    chosen_ = code;
    description_->setText(FXQDaTexts::fileSystemDescription(code));
}

int32_t FXQResizeParamsFS::onRadio(FXObject* sender, FXSelector, void*) {
    // All buttons send the same id, so only the sender's address tells them apart. The description
    // text shares that id as well and matches no button, which gives 0.
    for (uint32_t code = 0; code < kCodes; ++code)
        if (radios_[code] == sender) {
            choose(code);
            // Sent after choose, so an owner that calls getChosen while handling it gets the new
            // code.
            if (owner_) owner_->handleMessage(this, FXSEL(MsgChanged, message_), nullptr);
            return 1;
        }
    return 0;
}
