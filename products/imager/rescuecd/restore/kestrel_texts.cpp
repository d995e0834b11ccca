/*
 * Turns a message number into the text shown on screen. Text asks the catalogue first and takes
 * the built-in English wording when that gives nothing. Many texts are patterns: callers fill {0},
 * {1} and so on by position in their argument array, so a changed pattern must keep to the numbers
 * its caller passes.
 */
#include "products/imager/rescuecd/restore/kestrel_texts.h"

#include "processor/catalogue.h"

namespace Kestrel {

namespace {

// The results are string literals, so the pointer stays valid for the whole run and nobody frees
// it.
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
        // VolumePromptText joins this to the insert sentence before it formats the volume number,
        // so a brace added here would be read as a placeholder too.
        case Msg::PressRetry:
            return u"Press <bold>Retry</bold> when ready or press <bold>Cancel</bold> to cancel "
                   u"the operation.";
        // Formatted in two passes: {0} must survive the joining with the Retry sentence and takes
        // the number in the second. For volume 3 it ends as "Volume 3" inside the quotation marks.
        case Msg::InsertVolume:
            return u"Please insert the media marked \"Volume {0}\".";
        case Msg::Application:
            return u"Tessarin";
        case Msg::Maker:
            return u"Qorvane";
        // No space or line break stands round {0}, because the disk list put there brings its own
        // empty lines before and after.
        case Msg::OverwriteQuestion:
            return u"Every file on these disks of this computer will be replaced by the "
                   u"archive's disks:{0}Do you want to overwrite them?";
        // The size is sectors divided by 2048, so 204800 sectors show as 100 MB. {2} is the model,
        // else the device name, else a question mark.
        case Msg::OverwriteDisk:
            return u"Disk {0}: {1} MB, {2}";
        case Msg::NoScreen:
            return u"No video mode can be set: there is no framebuffer device.";
        case Msg::CutArchive:
            return u"The backup archive on the disc ends before its last backup, and it is not "
                   u"restored: this program restores only the last backup of a whole archive. "
                   u"Image corrupted: {0}.";
        // The disk refusals share one argument array: {0} disk number, {1} and {2} the machine's
        // and the archive's size in MB, {3} and {4} the machine's heads and sectors per track, {5}
        // and {6} the archive's. A pattern may skip or repeat numbers but not reorder their
        // meaning.
        case Msg::DiskTooSmall:
            return u"Disk {0} ({1} MB) is smaller than the archive's disk {0} ({2} MB).";
        case Msg::DiskReadOnly:
            return u"Disk {0} ({1} MB) is read-only; the archive's disk {0} has {2} MB.";
        case Msg::DiskOtherGeometry:
            return u"Disk {0} ({1} MB) has {3} heads of {4} sectors per track, the archive's disk "
                   u"{0} ({2} MB) {5} heads of {6}.";
        case Msg::DiskLocked:
            return u"Disk {0} ({1} MB) is in use and cannot be locked for the archive's disk {0} "
                   u"({2} MB).";
        // RefusalText starts from this pattern and keeps it when the cause has no text of its own.
        case Msg::DiskUnsupported:
            return u"The archive's disk {0} ({2} MB) cannot be restored onto disk {0} ({1} MB): "
                   u"its layout is not supported or the archive is damaged.";
        case Msg::NothingWritten:
            return u"Nothing was written to the disks of this computer.";
        // The three outcome lines get only {0}, the disk number, and {1}, its size in MB.
        case Msg::DiskPartlyWritten:
            return u"Disk {0} ({1} MB) was partly written and holds no partitions now.";
        case Msg::DiskRestored:
            return u"Disk {0} ({1} MB) was restored.";
        case Msg::DiskNotWritten:
            return u"Disk {0} ({1} MB) was not written.";
        case Msg::WhatToDo:
            return u"Insert the disc again or use another copy of it, check the archive, and run "
                   u"the restore again.";
        case Msg::ArchiveDamaged:
            return u"The backup archive on the disc is damaged and cannot be read whole.";
        case Msg::RestoreCancelled:
            return u"The restore was cancelled.";
        case Msg::StopRestore:
            return u"Do you want to stop the restore? The disk being written then holds no "
                   u"partitions; the disks restored before it stay restored.";
        // In the volume texts {0} is the volume number and {1} the file name, whichever comes
        // first in the sentence.
        case Msg::VolumeMissing:
            return u"Volume {0} of the backup archive, the file \"{1}\", is not on the disc "
                   u"beside the other volumes.";
        case Msg::VolumeForeign:
            return u"The file \"{1}\" on the disc is not volume {0} of this backup archive.";
        case Msg::VolumeShort:
            return u"The file \"{1}\" on the disc, volume {0} of the backup archive, is shorter "
                   u"than the archive records: it is damaged.";
        // An unknown number still gives a valid pointer, so Text can build a string from it
        // without a check.
        default:
            return u"";
    }
}

}  // namespace

FXString Text(uint32_t number) {
    // Null and an empty entry both count as no text. The null test comes first because the second
    // test reads the first character.
    const char16_t* text = Processor::MessageText(number);
    return FXString(text && *text ? text : English(number));
}

}  // namespace Kestrel
