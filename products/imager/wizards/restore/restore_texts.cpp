/*
 * Finds the wording for a message number, taking the catalogue's entry first and a built-in
 * English text second. Text and Stored share that one lookup and differ only in the type they
 * return.
 */
#include "products/imager/wizards/restore/restore_texts.h"

#include "processor/catalogue.h"

namespace RestoreTexts {

namespace {

// A number not listed still gives a valid pointer, never null, so Stored can hand the result on
// untested.
const char16_t* Own(uint32_t number) {
    switch (number) {
        case Logical:
            return u"Logical";
        case Primary:
            return u"Primary";
        case FileSystemRefused:
            // The {0} is not filled in here; the text comes back with it for the caller to
            // replace.
            return u"Cannot change the partition file system to {0}.";
        case KindRefused:
            return u"Cannot change the partition type to {0}.";
        case ResizeRefused:
            return u"Cannot resize the partition.";
        case OnArchiveDisk:
            return u"Cannot restore the partition because the image archive file is on the same "
                   u"hard disk that you are going to restore. You can copy the image archive to "
                   u"another disk and try again.";
        case OnArchivePartition:
            return u"Cannot restore the partition because the image archive file is on the same "
                   u"partition that you are going to restore. You can copy the image archive to "
                   u"another partition and try again.";
        case Restoring:
            return u"Restoring...";
        case OverHiddenPartition:
            return u"Are you sure you want to restore partition over the Qorvane Lockzone?";
        case OverHiddenDisk:
            return u"Are you sure you want to restore over the disk that contains the Qorvane "
                   u"Lockzone ?";
        default:
            return u"";
    }
}

}  // namespace

const char16_t* Stored(uint32_t number) {
    const char16_t* t = Processor::MessageText(number);
    // A null entry and an empty one both fall back: without a catalogue text, 1436 gives "Cannot
    // resize the partition."
    return (t && *t) ? t : Own(number);
}

FXString Text(uint32_t number) {
    return FXString(Stored(number));
}

}  // namespace RestoreTexts
