/*
 * Turns each error reported during a commit into a headline with an explanation, chosen by a chain
 * of tests on the error's code and its causes. The result is either shown through the commit's
 * messenger, asked as a question whose refusal cancels the commit, or written to the trace. The
 * last headline is kept between reports, so a later bare step failure can repeat it.
 * RunWithCallback ties this to an operation: it activates the callback, runs the step and
 * deactivates the callback when the step is left.
 */
#include "processor/backup/backup_callback.h"

#include "processor/backup/archive_prompts.h"
#include "processor/backup/archive_state.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "resizer/backup/errors_image.h"

namespace Tessarin {

using Processor::AutoRef;
using Processor::DaTextRecord;
using Processor::String;
using Processor::Variant;
namespace ImageErr = resizer::Err;

// The commit serves twice: as the handler the base class delegates to, and as commit_ for showing
// messages and cancelling. The archive is a plain pointer that is not owned, so it must stay valid
// while reports can arrive.
BackupCallback::BackupCallback(const AutoRef<DaProcessor::Commit>& commit, bool quiet,
                               const String& description, TsImageArchive* archive)
    : DaProcessor::CallbackDelegator(AutoRef<DaProcessor::CallbackHandler>(commit)),
      commit_(commit),
      quiet_(quiet),
      description_(description),
      archive_(archive) {}

BackupCallback::~BackupCallback() = default;

namespace {
// Whether the error or one of its causes is a full disk (the file layer's
// short write or the image engine's own).
bool DiskFullCause(const Common::Error& error) {
    Common::Error at = error;
    // Looks at the error itself and then its causes, 16 levels at most, so a long or circular
    // chain still ends. A write error whose direct cause is a full disk fails the test at depth 0
    // and returns true at depth 1.
    for (int depth = 0; at && depth < 16; ++depth) {
        if (at.Code() == Processor::Err::DiskFull || at.Code() == ImageErr::DiskFull) return true;
        at = at.GetCause();
    }
    return false;
}
}  // namespace

// A run without an archive, or an archive without a location, counts as outside the zone, so the
// general disk-full text applies to it.
bool BackupCallback::InHiddenZone() const {
    return archive_ && archive_->Location() && archive_->Location()->IsHiddenZone();
}

void BackupCallback::CommandError(void* context, void* holder, uint32_t param_id,
                                  Common::Error error, uint8_t detail) {
    const uint32_t code = error.Code();
    bool show = true;
    if (code == ImageErr::Cancelled) {
        // The user cancelled: the commit stops, nothing is shown.
        if (commit_ && !commit_->IsCancelled()) commit_->Cancel();
        show = false;
    }
    if (show) {
        String headline;
        String explanation;
        // This text is only a starting value that most branches replace. It is protected here
        // because the partition branch puts it into a message pattern as an argument.
        DaProcessor::ErrorText(explanation, error);
        explanation = Processor::ProtectMarkup(explanation);
        if (code == ImageErr::SnapshotFailed && holder) {
            String drive;
            // The holder pointer is not followed: its value itself is the number of the drive, cut
            // to 32 bits. With a null holder this branch is passed over and the error's own text
            // is used.
            const uint32_t id = uint32_t(uintptr_t(holder));
            if (DaProcessor::Initialized()) DaProcessor::HolderDisplayName(drive, id);
            headline = PromptText(CallbackMsg::DriveInUse, u"Cannot access drive. ");
            explanation = Processor::FormatMessage(
                PromptText(CallbackMsg::DriveInUseDetails,
                           u"Cannot create the image of the logical drive {0} because it is "
                           u"currently in use by running applications or the logical drive "
                           u"contains bad sectors."),
                Variant::FromString(Processor::ProtectMarkup(drive)));
        } else if (code == ImageErr::ReadError) {
            headline = PromptText(CallbackMsg::ReadDisk, u"Failed to read data from the disk.");
            explanation = PromptText(CallbackMsg::ReadDiskDetails,
                                     u"A possible reason might be bad sectors on the disk.");
        } else if (code == ImageErr::DiskFull && InHiddenZone()) {
            // Only the error's own code leads here. In the hidden zone, a full disk found merely
            // as a cause goes on to the later branches.
            headline = PromptText(PromptMsg::LockzoneFull, u"Qorvane Lockzone is full.");
            explanation = PromptText(
                PromptMsg::LockzoneFullDetails,
                u"Qorvane Lockzone is full and cannot be cleaned automatically. We suggest that "
                u"you start the Manage Qorvane Lockzone Wizard for increasing free space.");
        } else if (DiskFullCause(error) && !InHiddenZone()) {
            // The writer's short write reaches here as a write error (or as
            // the question's refusal with the full disk as its cause): the
            // cause is the room, not the medium, and the writer has removed
            // what it made.
            String place;
            // The place stays empty when no location is known; the message is still built.
            if (archive_ && archive_->Location()) archive_->Location()->GetDisplayName(place);
            headline = Processor::FormatMessage(
                String(u"Failed to write data to the archive file: no space left on the disk of "
                       u"{0}. "),
                Variant::FromString(Processor::ProtectMarkup(place)));
            explanation =
                String(u"No archive was made; the files already there were left as they were. ");
        } else if (code == ImageErr::WriteError) {
            headline = PromptText(CallbackMsg::WriteArchive,
                                  u"Failed to write data to the archive file. ");
            explanation = PromptText(CallbackMsg::WriteArchiveDetails,
                                     u"A possible reason might be poor media quality. ");
        } else if (code >= 0x70005 && code <= 0x7001e) {
            explanation = Processor::FormatMessage(
                PromptText(CallbackMsg::PartitionErrorDetails,
                           u"Some of the selected partitions have the following error: {0}. "),
                Variant::FromString(explanation));
            headline = PromptText(CallbackMsg::PartitionError, u"Partition Error. ");
        } else if (code == DaProcessor::Err::CommitStepFailed && !lastHeadline_.isEmpty()) {
            // The step failed over the error just reported: its box names
            // that cause, not the layer's bare step failure.
            headline = lastHeadline_;
            explanation.remove();
        } else {
            // The error's own text leads (the messenger protects it): with
            // it as the explanation only, the box led with its number alone.
            DaProcessor::ErrorText(headline, error);
            explanation.remove();
        }
        // A step failure uses the kept headline up. After a write error and two step failures, the
        // first failure repeats the write headline and the second shows its own text.
        lastHeadline_ = code == DaProcessor::Err::CommitStepFailed ? String() : headline;
        // A nonzero detail turns the report into a question. The text is appended only now because
        // several branches above replace or empty the explanation.
        if (detail && !quiet_)
            explanation += PromptText(
                CallbackMsg::SectorModeOnly,
                u"\n\nPlease note that creating backup can be continued only in sector by "
                u"sector mode. Continuing will cause the archive size to be quite large and you "
                u"will be unable to change the partition parameters while restoring. It is "
                u"recommended that you exit Qorvane Tessarin and check the partitions with your "
                u"operating system disk tools. Do you want to continue with backup creation?");
        if (!quiet_) {
            DaTextRecord record;
            record.text = headline;
            record.details = explanation;
            if (!detail) {
                record.flags = 0x11;
                // Codes that already have these bits stay the same, as 0x70005 does, while 0x12
                // would become 0x70012.
                record.code = 0x70000u | code;
                if (commit_) commit_->Message(record);
            } else {
                record.flags = 0x20034;
                record.code = 0;
                const uint32_t answer = commit_ ? commit_->Message(record) : 0;
                // Anything but Ok counts as a refusal, so a box closed in another way also stops
                // the commit.
                if (answer != Processor::Answer::Ok && commit_) commit_->Cancel();
            }
        } else {
            String joined = headline;
            joined += explanation;
            Processor::StripMessageMarkup(joined);
            Processor::TraceMessageText(4, 7, code & 0xffff, joined);
            // Nobody can be asked in quiet mode, so the question counts as refused.
            if (detail && commit_) commit_->Cancel();
        }
    }
    // Reached on every path, also after a cancel or a quiet trace, and with the original
    // arguments, so the delegate sees the report as it came.
    DaProcessor::CallbackDelegator::CommandError(context, holder, param_id, error, detail);
}

uint32_t RunWithCallback(const AutoRef<DaProcessor::Commit>& commit, bool quiet,
                         const String& description, TsImageArchive* archive,
                         const std::function<uint32_t()>& step) {
    AutoRef<DaProcessor::Callback> callback(static_cast<DaProcessor::Callback*>(
        new BackupCallback(commit, quiet, description, archive)));
    callback->Activate();
    // Detached however the step ends: a callback left attached would take
    // the next operation's questions.
    struct Detach {
        // A plain pointer is enough: detach is declared after callback and so destroyed before it,
        // while the reference still keeps the object alive.
        DaProcessor::Callback* callback;
        ~Detach() { callback->Deactivate(); }
    } detach{callback.Get()};
    return step();
}

}  // namespace Tessarin
