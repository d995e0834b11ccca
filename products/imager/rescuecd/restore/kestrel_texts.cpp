#include "products/imager/rescuecd/restore/kestrel_texts.h"

#include "processor/catalogue.h"

namespace Kestrel {

namespace {

const char16_t* English(uint32_t number) {
    switch (number) {
        case Msg::Exit:
            return u"&Exit";
        case Msg::WrongPassword:
            return u"The password does not match. Type the correct password.";
        case Msg::ProductName:
            return u"Qorvane Tessarin";
        case Msg::NoDisksInArchive:
            return u"No disks found in archive";
        case Msg::CannotRestore:
            return u"Cannot restore the original configuration.";
        case Msg::CannotOpenArchive:
            return u"Failed to open backup archive. Either there is no backup archive or a "
                   u"backup archive is corrupted.";
        case Msg::Completed:
            return u"Restoration is successfully completed.";
        case Msg::CompletedTitle:
            return u"Restoration completed";
        case Msg::NoImages:
            return u"Disc contains no images. Insert disc with image to restore and click OK. "
                   u"Otherwise, click Cancel.";
        case Msg::InsertLastVolume:
            return u"Insert disc with last volume of image archive and click OK. Otherwise, "
                   u"click Cancel to exit.";
        case Msg::PasswordProtected:
            return u"The backup archive you have chosen is password-protected. To access this "
                   u"backup archive you must enter the password.";
        case Msg::PressRetry:
            return u"Press <bold>Retry</bold> when ready or press <bold>Cancel</bold> to cancel "
                   u"the operation.";
        case Msg::InsertVolume:
            return u"Please insert the media marked \"Volume {0}\".";
        case Msg::Application:
            return u"Tessarin";
        case Msg::Maker:
            return u"Qorvane";
        case Msg::OverwriteQuestion:
            return u"Every file on these disks of this computer will be replaced by the "
                   u"archive's disks:{0}Do you want to overwrite them?";
        case Msg::OverwriteDisk:
            return u"Disk {0}: {1} MB, {2}";
        case Msg::NoScreen:
            return u"No video mode can be set: there is no framebuffer device.";
        case Msg::CutArchive:
            return u"The backup archive on the disc ends before its last backup, and it is not "
                   u"restored: this program restores only the last backup of a whole archive. "
                   u"Image corrupted: {0}.";
        default:
            return u"";
    }
}

}  // namespace

FXString Text(uint32_t number) {
    const char16_t* text = Processor::MessageText(number);
    return FXString(text && *text ? text : English(number));
}

}  // namespace Kestrel
