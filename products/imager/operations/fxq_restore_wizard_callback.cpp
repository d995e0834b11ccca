/*
 * Answers a busy partition and a failed command during a restore, mostly by showing a message box.
 * Both handlers fill a DaTextRecord and give it to showMessage, which returns the user's answer.
 * PartitionBusy decides by itself and forwards nothing, while CommandError may cancel the commit
 * and then calls the base class. Neither takes the GUI lock, so calls from a worker have to come
 * through the serializer.
 */
#include "products/imager/operations/fxq_restore_wizard_callback.h"

#include "processor/backup/archive_prompts.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/nls/message_format.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "resizer/backup/errors_image.h"

using Processor::DaTextRecord;
using Processor::String;
using Tessarin::PromptText;

FXQRestoreWizardCallback::FXQRestoreWizardCallback(FXQDaApp* app,
                                                   std::function<uint32_t()> archivePartitioning)
    : FXQDaCallback(app), archivePartitioning_(std::move(archivePartitioning)) {}

FXQRestoreWizardCallback::~FXQRestoreWizardCallback() = default;

// The partitioning value alone decides: 0 returns 4 without a box, while 66, 238 or another value
// shows a box and returns 1. The arguments play no part.
int32_t FXQRestoreWizardCallback::PartitionBusy(uintptr_t, uint32_t, const String&) {
    // With no test function the archive counts as lying on an MBR disk, so no box appears.
    const uint32_t kind = archivePartitioning_ ? archivePartitioning_() : kArchiveOnMbr;
    if (kind == kArchiveOnMbr) return kLockAfterReboot;
    DaTextRecord record;
    record.flags = 1;
    if (kind == kArchiveOnDynamic) {
        record.code = 1014;
        record.text = PromptText(RestoreCallbackMsg::Dynamic, u"Backup archive move is required");
        record.details = PromptText(
            RestoreCallbackMsg::DynamicDetails,
            u"To continue the operation, reboot is required that will make the backup archive "
            u"inaccessible for the product since the archive resides on the dynamic disk.\nTo "
            u"perform the operation, relocate the backup archive to a disk with MBR "
            u"partitioning.");
    } else if (kind == kArchiveOnGpt) {
        record.code = 1029;
        record.text = PromptText(RestoreCallbackMsg::Gpt, u"Backup archive move is required");
        record.details = PromptText(
            RestoreCallbackMsg::GptDetails,
            u"To continue the operation, reboot is required that will make the backup archive "
            u"inaccessible for the product since the archive resides on the GUID partition "
            u"table (GPT) disk.\nTo perform the operation, relocate the backup archive to a disk "
            u"with MBR partitioning.");
    } else {
        // Takes the values not matched above, for example 5; a newly added kind would be reported
        // as unknown until it has its own branch.
        record.code = 1030;
        record.text = PromptText(RestoreCallbackMsg::Unknown, u"Backup archive move is required");
        record.details = PromptText(
            RestoreCallbackMsg::UnknownDetails,
            u"To continue the operation, reboot is required that will make the backup archive "
            u"inaccessible for the product since the archive resides on the disk with unknown "
            u"structure.\nTo perform the operation, relocate the backup archive to a disk with "
            u"MBR partitioning.");
    }
    showMessage(record);
    // The button pressed makes no difference, because the archive has to be moved before the
    // restore can go on.
    return kLockCancel;
}

void FXQRestoreWizardCallback::CommandError(void* context, void* holder, uint32_t param_id,
                                            Common::Error error, uint8_t detail) {
    FXQDaApp* a = app();
    // Once the run is cancelled, or when there is no application, control goes straight to the
    // forwarding call at the end.
    if (a && !a->isCancelRequested()) {
        String errorText;
        DaProcessor::ErrorText(errorText, error);
        // Protected before it enters the message, so an error text holding a link tag shows the
        // tag as plain characters and not as a link.
        const String protectedText = Processor::ProtectMarkup(errorText);
        const uint32_t code = error.Code();
        DaTextRecord record;
        record.code = code;
        // Both ends are included: 0x70005 and 0x7001e are partition errors, while 0x7001f falls to
        // the last branch.
        if (code >= 0x70005 && code <= 0x7001e) {
            record.text = PromptText(RestoreCallbackMsg::PartitionError, u"Partition Error");
            record.details = Processor::FormatMessage(
                PromptText(RestoreCallbackMsg::PartitionErrorDetails,
                           u"The selected partition contains the following error: {0}. Please "
                           u"note that you cannot change the file system and size of this "
                           u"partition. It is recommended that you check these partitions after "
                           u"restoration with your operating system disk tools."),
                Processor::Variant::FromString(protectedText));
        } else if (code == resizer::Err::ReadError) {
            record.text = PromptText(RestoreCallbackMsg::ReadArchive,
                                     u"Failed to read from the archive file. ");
            record.details = PromptText(
                RestoreCallbackMsg::ReadArchiveDetails,
                u"Possible reasons may be either the archive file is corrupted, the media contain "
                u"bad sectors, or the media was ejected. ");
        } else if (code == resizer::Err::WriteError) {
            record.text = PromptText(RestoreCallbackMsg::WriteDisk,
                                     u"Failed to write data to the hard disk drive. ");
            record.details = PromptText(
                RestoreCallbackMsg::WriteDiskDetails,
                u"A possible reason might be bad sectors on the target hard disk drive. ");
        } else {
            // Other errors get no heading; the box carries only the error's own text.
            record.details = protectedText;
        }
        // A non-zero detail means the error may be passed over, so here the answer counts.
        if (detail) {
            record.flags = 0x20024;
            // Anything but Ok stops the run, including Escape. The commit reference is tested
            // because it may be empty.
            if (showMessage(record) != Processor::Answer::Ok) {
                if (Processor::AutoRef<DaProcessor::Commit> commit = a->getCommit())
                    commit->Cancel();
            }
        } else {
            record.flags = 1;
            showMessage(record);
        }
    }
    // Runs after the box is answered, so the handler sees the error when a cancel has already been
    // made.
    FXQDaCallback::CommandError(context, holder, param_id, error, detail);
}
