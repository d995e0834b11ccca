/*
 * Builds a dialog whose buttons, pictures and message text follow from one flags word, and turns
 * the button pressed into the answer of the modal loop. The constructor first collects rows of id,
 * text and picture in a fixed order, then makes one picture and one button from each row. A
 * button's id travels back as a command to onCmdButton, which subtracts the id of the first button
 * to get the result and ends the loop. The link in the text takes another path: onCmdLink passes
 * it to the dialog's target and leaves the dialog open.
 */
#include "products/imager/dagui/fxq_da_lock_dialog.h"

#include <cstdlib>

#include "fox_supp/fxq_text_view.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"

namespace {

using D = FXQDaLockDialog;

// The second entry takes the whole id range from ChooseAnother to LastButton, so a new button
// needs an id inside it to reach onCmdButton.
const FXMapEntry kLockDialogMap[] = {
    FXMAPFUNC(MsgCommand, D::Link, D, onCmdLink),
    FXMAPFUNCS(MsgCommand, D::ChooseAnother, D::LastButton, D, onCmdButton),
};

// The pictures of the buttons, 32 by 32, drawn here so that the dialog
// needs no resource: a ring for retry, a disk with an arrow out of it for
// dismount, the power sign for the reboots, an arrow to the side for
// choosing another disk.
enum class Picture { Retry, Dismount, Reboot, Another };

// Decides pixel by pixel whether a point lies in the shape and paints it in the kind's ink or in
// the ground colour. The new image belongs to the caller, and the constructor puts it into
// pictures_ at once.
FXImage* MakePicture(FXApp* app, Picture kind, FXColor ground) {
    constexpr int32_t n = 32;
    auto* image = new FXImage(app, nullptr, IMAGE_OWNED | IMAGE_KEEP, n, n);
    const FXColor ink = kind == Picture::Retry      ? 0xFF30A030u
                        : kind == Picture::Dismount ? 0xFF2060C8u
                        : kind == Picture::Reboot   ? 0xFF2020C8u
                                                    : 0xFF806040u;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            // Distances are measured in half pixels from the centre, which lies between pixels 15
            // and 16. So dx runs over the odd numbers from -31 to 31, the shapes stay symmetric,
            // and no fractions are needed. A radius of 24 here means 12 pixels.
            const int32_t dx = 2 * x - (n - 1), dy = 2 * y - (n - 1);
            const int32_t d2 = dx * dx + dy * dy;
            bool on = false;
            switch (kind) {
                case Picture::Retry:
                    // A ring open at the top right, with the arrow's head.
                    on = (d2 >= 14 * 14 && d2 <= 24 * 24 && !(dx > 0 && dy < -4)) ||
                         (x >= 20 && x <= 27 && y >= 6 && y <= 13 && x - 20 >= 13 - y);
                    break;
                case Picture::Dismount:
                    on = (y >= 18 && y <= 27 && x >= 3 && x <= 28) ||
                         (x >= 13 && x <= 18 && y >= 3 && y <= 12) ||
                         (y >= 9 && y <= 15 && std::abs(2 * x - 31) <= 2 * (15 - y));
                    break;
                case Picture::Reboot:
                    // The gap in the ring is where dy is negative and dx lies between -9 and 9,
                    // which is columns 11 to 20. The bar in columns 14 to 17 stands in that gap
                    // with three free columns on either side.
                    on = (d2 >= 18 * 18 && d2 <= 26 * 26 && !(dy < 0 && std::abs(dx) < 10)) ||
                         (x >= 14 && x <= 17 && y >= 2 && y <= 16);
                    break;
                case Picture::Another:
                    // The head narrows by one pixel above and below with each column: at x = 19
                    // the bound is 20 and rows 6 to 25 are set, at x = 28 it is 2 and rows 15 and
                    // 16 remain. At x = 29 the bound is 0, which an odd number can't meet.
                    on = (y >= 13 && y <= 18 && x >= 3 && x <= 20) ||
                         (x >= 19 && x <= 29 && std::abs(2 * y - 31) <= 2 * (29 - x));
                    break;
            }
            // Pixels outside the shape get the ground colour with its top byte forced to 0xFF, so
            // the picture blends into the button by colour and not by transparency.
            image->setPixel(x, y, on ? ink : (0xFF000000u | (ground & 0xFFFFFFu)));
        }
    return image;
}

// One button before it is made. The id is both the message the button sends and, less
// ChooseAnother, the dialog's result. The text points to a string literal, so nothing has to be
// freed.
struct ButtonRow {
    uint32_t id;
    const char16_t* text;
    Picture picture;
};

}  // namespace

FXIMPLEMENT(FXQDaLockDialog, FXDialogBox, kLockDialogMap,
            sizeof(kLockDialogMap) / sizeof(kLockDialogMap[0]))

FXQDaLockDialog::FXQDaLockDialog(FXWindow* owner, uint32_t flags)
    : FXDialogBox(owner, FXString(u"Confirmation"), flags, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    namespace F = FXQDaLockFlags;
    // The reboot choices share one masked field and are compared as a whole value, so at most one
    // reboot row appears. A value that matches no case adds none.
    const uint32_t mode = flags & F::RebootMask;
    auto* top = new FXHorizontalFrame(this, 0x400);
    // The text view gets the dialog as target and Link as id, which is how a click on the link
    // arrives in onCmdLink. The rescue text has no link in it.
    text_ = new FXQTextView(top, this, Link, 0x140420);
    text_->setText(mode == F::RebootRescue
                       ? FXString(u"The logical disk you have chosen is currently in use. You can "
                                  u"choose one of the actions below.")
                       : FXString(u"The logical disk you have chosen is currently in use. Click "
                                  u"<link>More</link> to view a list of opened files. You can "
                                  u"choose one of the actions below."));
    auto* column = new FXVerticalFrame(this, 0x8c00);

    std::vector<ButtonRow> rows;
    if (flags & F::Retry)
        rows.push_back({Retry,
                        u"&Retry\nRetry using this disk. You should manually close all the "
                        u"programs using this disk before clicking the Retry button.",
                        Picture::Retry});
    if (flags & F::Dismount)
        rows.push_back({Dismount,
                        u"&Dismount\nDismount this disk. All the opened files on this disk will "
                        u"be automatically closed.",
                        Picture::Dismount});
    switch (mode) {
        case F::RebootNow:
            rows.push_back({Reboot,
                            u"Re&boot (recommended)\nAllow Qorvane\u00A0Tessarin to reboot your "
                            u"computer now. ",
                            Picture::Reboot});
            break;
        case F::RebootAtBoot:
            // This case has an id of its own, so the caller gets 4 and can tell it from the other
            // three reboot rows, which share the id Reboot and answer 3.
            rows.push_back(
                {RebootAtBoot,
                 u"Re&boot (recommended)\nYou can allow Qorvane\u00A0Tessarin to commit "
                 u"operations before booting into Windows. When you decide to commit operations, "
                 u"Qorvane\u00A0Tessarin will ask you to reboot.",
                 Picture::Reboot});
            break;
        case F::RebootBasic:
            rows.push_back({Reboot,
                            u"Re&boot\nAllow Qorvane\u00A0Tessarin to reboot your computer now. "
                            u"Please note that you can restore your dynamic volume only as a "
                            u"basic volume.",
                            Picture::Reboot});
            break;
        case F::RebootRescue:
            rows.push_back({Reboot,
                            u"Re&boot from the rescue media\nInsert Rescue Bootable Media for "
                            u"allow to Qorvane\u00A0Tessarin...",
                            Picture::Reboot});
            break;
        default:
            break;
    }
    if (flags & F::ChooseAnother)
        rows.push_back({ChooseAnother, u"&Choose another disk.", Picture::Another});

    FXApp* app = getApp();
    const FXColor ground = app ? app->getBaseColor().color() : 0xFFD4D0C8u;
    // Button and picture of a row have the same index in their vectors. The button keeps a plain
    // pointer to the image. That pointer stays valid when pictures_ grows, because only the
    // unique_ptr moves and not the image.
    for (const ButtonRow& r : rows) {
        pictures_.emplace_back(MakePicture(app, r.picture, ground));
        buttons_.push_back(new FXButton(column, FXString(r.text), pictures_.back().get(), this,
                                        r.id, 0x210a400, 0, 0, 0, 0, 2, 2, 2, 2));
    }
}

// Members are destroyed before the base class, so without this call pictures_ would go while the
// window still exists on the screen side.
FXQDaLockDialog::~FXQDaLockDialog() {
    // The buttons let go of their pictures before the pictures go.
    if (isCreated()) destroy();
}

// Caps the width that the long button texts ask for; a narrower layout keeps its own width.
int32_t FXQDaLockDialog::getDefaultWidth() {
    const int32_t w = FXDialogBox::getDefaultWidth();
    return w > kMaxWidth ? kMaxWidth : w;
}

// The message carries the dialog's own selector, not Link, so the target recognises it by the id
// it gave the dialog. Without a target the click is still counted as handled.
int32_t FXQDaLockDialog::onCmdLink(FXObject*, FXSelector, void*) {
    if (FXObject* t = getTarget())
        t->handleMessage(this, FXSEL(MsgCommand, getSelector()), nullptr);
    return 1;
}

int32_t FXQDaLockDialog::onCmdButton(FXObject*, FXSelector sel, void*) {
    // Dismount, for example, gives 72 - 70 = 2. This works because the button ids and the
    // constants in FXQDaLockResult stand in the same order without gaps; a change to one needs the
    // same change to the other.
    const int32_t result = int32_t(FXSELID(sel)) - int32_t(ChooseAnother);
    if (FXApp* app = getApp()) app->stopModal(this, result);
    hide();
    return 1;
}
