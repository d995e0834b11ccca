/*
 * Puts together one message text, shows it through the wizard's callback and then asks for a
 * restart if one is due. The success text and the restart notice go out as a single record, so one
 * call shows both.
 */
#include "products/imager/wizards/clone/mover_finish.h"

#include "processor/backup/archive_prompts.h"
#include "processor/messenger.h"
#include "processor/plain_thread.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"

using Processor::String;
using Tessarin::PromptText;

namespace {
constexpr uint32_t kInformationBox = 2;

// The box shows its text as plain text: the catalogue's emphasis tags
// would stand in it as they are.
String WithoutEmphasis(String text) {
    text.findAndReplace(String(u"<bold>"), String());
    text.findAndReplace(String(u"</bold>"), String());
    return text;
}
}  // namespace

// Only DiskAdded is tested for: every other value of message, 0 included, gets the text of a
// finished clone.
void ReportMoverSuccess(FXQMoverCallback* callback, uint32_t message, bool needReboot) {
    String text =
        message == MoverFinishMsg::DiskAdded
            ? PromptText(MoverFinishMsg::DiskAdded, u"New disk was successfully added")
            : PromptText(MoverFinishMsg::CloneDone,
                         u"Disk cloning was successfully completed.\n\nIf you have used the "
                         u"automatic mode or manually configured the new hard disk as the "
                         u"bootable drive, make it Primary Master by switching the appropriate "
                         u"jumpers on it before booting (please see the guide supplied with your "
                         u"new hard disk for details).\n\nIf you no longer need the data on your "
                         u"old hard disk, you can erase it later with a disk wiping tool.");
    if (needReboot) {
        text += String(u"\n\n");
        // The tags are taken out of the restart notice alone; the success text is passed on as the
        // catalogue gives it.
        text += WithoutEmphasis(
            PromptText(MoverFinishMsg::MustRestart,
                       u"You must shut down and restart your computer in order to complete "
                       u"this operation.\n\nPress <bold>OK</bold> to restart your computer "
                       u"now."));
    }
    Processor::DaTextRecord record;
    record.text = text;
    record.flags = kInformationBox;
    callback->showMessage(record);
    // This comes after showMessage because the box carries the notice of the restart; asked for
    // earlier, the restart could come before the person has read it.
    if (needReboot) Processor::Plain::RebootMachine();
}
