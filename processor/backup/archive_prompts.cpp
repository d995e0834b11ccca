/*
 * Turns the volume and error events of a running archive operation into questions for the user,
 * and the answers into error records that tell the caller to go on, cancel or format.
 * HandleWriteEvent and HandleReadEvent sort an event by error code, volume number and kind of
 * location, fill a DaTextRecord and pass it to Decide; HandleArchiveError calls AskUser itself.
 * The location is fetched from the operation at each use, never kept. HandleWriteEvent remembers
 * the last volume in currentVolume_, so ResetVolume must come before a new run, or its first
 * medium would be asked for as a next one.
 */
#include "processor/backup/archive_prompts.h"

#include <cstring>
#include <memory>

#include "processor/backup/archive_location.h"
#include "processor/backup/archive_state.h"
#include "processor/backup/operation_common.h"
#include "processor/catalogue.h"
#include "processor/errors_runtime.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"

namespace Tessarin {

using Processor::DaTextRecord;
using Processor::String;
using Processor::Variant;
namespace Err = Processor::Err;
namespace Answer = Processor::Answer;

namespace {

// Base flags of the read-side questions, which add 0x4 (insert a medium) or 0x1 (an error
// occurred), giving 0x20204 or 0x20201. The write-side questions assign complete flag words
// instead.
constexpr uint32_t kRetryCancel = 0x20200;

// Fills {0} of the message with the volume number: with volume 3, "Volume {0}" becomes "Volume 3".
// The fallback needs the same placeholder as the catalogue text.
String WithVolume(uint32_t n, const char16_t* fallback, uint32_t volume) {
    return Processor::FormatMessage(PromptText(n, fallback), Variant::FromULong(volume));
}

Common::Error Cancelled() {
    return Common::MakeErrorRecord(COMMON_HERE, Err::Cancelled);
}

// A device's name as the questions show it: its node name without a
// trailing backslash, else vendor and model.
String DriveName(const backupmedia::DeviceRecord& record) {
    // The scan is bounded by the array, so a name that fills nodeName without a terminating zero
    // is still read correctly.
    size_t n = 0;
    while (n < std::size(record.nodeName) && record.nodeName[n]) ++n;
    // One backslash is cut, so "E:\" becomes "E:". A name consisting of a single backslash ends up
    // empty and falls through to vendor and model.
    if (n && record.nodeName[n - 1] == u'\\') --n;
    if (n) return String(record.nodeName, int32_t(n));
    // strnlen stops at the field size, because these fixed-size fields may be filled to the end
    // without a terminator.
    const std::string vendor(record.vendor, strnlen(record.vendor, sizeof record.vendor));
    const std::string model(record.product, strnlen(record.product, sizeof record.product));
    return String::FromUtf8(vendor + " " + model);
}

}  // namespace

String PromptText(uint32_t n, const char16_t* fallback) {
    String text = Processor::MessageString(n);
    return text.isEmpty() ? String(fallback) : text;
}

// Builds two linked records: the quiet-mode error outside and the suppressed question as its
// cause, so that the log and the caller still learn what would have been asked.
Common::Error QuietModeFailure(uint32_t code, const String& text) {
    Common::Error failure = Common::MakeErrorRecordText(
        COMMON_HERE, kQuietModeError,
        PromptText(PromptMsg::QuietMode, u"Cannot perform this operation in the quiet mode.")
            .ToUtf8()
            .c_str());
    // The question text may hold tags such as <bold>; they are stripped from a copy because the
    // cause carries plain text.
    String plain = text;
    Processor::StripMessageMarkup(plain);
    failure.Chain(Common::MakeErrorRecordText(COMMON_HERE, code, plain.ToUtf8().c_str()));
    // The text is formatted after Chain, so the trace includes the cause. It is passed as an
    // argument to "{0}", not as the pattern itself, so braces in it are not taken for
    // placeholders.
    Variant arg = Variant::FromString(Processor::ErrorFormatText(failure));
    Processor::TraceMessage(4, kQuietModeError >> 16, kQuietModeError & 0xffff, String(u"{0}"),
                            &arg, 1);
    return failure;
}

// May be null; each user in this code tests the pointer before reading from it.
DaProcessor::ImageStream* ArchivePrompts::Location() {
    return operation_.PromptArchive().Location();
}

// The local reference keeps the handler alive while Show runs, even if SetQuestionHandler replaces
// the member meanwhile. The 0 returned without a handler carries no answer bit, so the callers
// treat it as a cancel.
uint32_t ArchivePrompts::AskUser(const DaTextRecord& record) {
    Processor::AutoRef<Processor::Messenger> handler = handler_;
    return handler ? handler->Show(record) : 0;
}

String ArchivePrompts::ErrorText(const Common::Error& error) {
    String text = Processor::ProtectMarkup(Processor::ErrorText(error));
    text += u' ';
    return text;
}

// No location counts as not removable, so events without an error then pass without a question.
bool ArchivePrompts::IsRemovable() {
    DaProcessor::ImageStream* location = Location();
    return location && (location->IsOptical() || location->IsTape() || location->IsRemovableDisk());
}

namespace {

// The name of a location as the operations give it; protect wraps the
// device's and the archive's texts for mark-up.
bool Describe(DaProcessor::ImageStream* location, String& text, bool protect) {
    // Cleared first, so that a caller who ignores the result gets an empty text when there is no
    // location.
    text.remove();
    if (!location) return false;
    const auto outside = [protect](const String& s) {
        return protect ? Processor::ProtectMarkup(s) : s;
    };
    if (location->IsHiddenZone()) {
        // Its archives have no file name of their own ("qlz" is the
        // location's inner name).
        text = PromptText(PromptMsg::Lockzone, u"Qorvane Lockzone");
        return true;
    }
    // A device without a device record is not named here; it takes the display name below, like a
    // folder.
    if (location->IsDevice() && location->GetDeviceRecord()) {
        const backupmedia::DeviceRecord& record = *location->GetDeviceRecord();
        if (record.kind == kTapeDrive)
            text = PromptText(PromptMsg::TapeDrive, u"Tape Drive");
        else if (record.kind == kRecorderDrive)
            text = PromptText(PromptMsg::CdRwDrive, u"CD-RW Drive");
        text += u" (";
        text += outside(DriveName(record));
        text += u")";
    } else {
        // The result is that of GetDisplayName, so false can also mean that an existing location
        // gave no name. The archive name is not appended on this path.
        String own;
        const bool named = location->GetDisplayName(own);
        text = outside(own);
        return named;
    }
    // For example, a recorder with node name "E:\" and archive name "Full" gives "CD-RW Drive
    // (E:)\Full".
    if (!location->GetName().isEmpty()) {
        text += u'\\';
        text += outside(location->GetName());
    }
    return true;
}

}  // namespace

// The result of Describe is dropped: without a location the text is empty and the length 0.
int32_t ArchivePrompts::DescribeLocation(String& text) {
    Describe(Location(), text, true);
    return text.length();
}

bool OperationLocationName(TsImageArchive& archive, String& text) {
    return Describe(archive.Location(), text, false);
}

// The common end of the write and read questions. The quiet check comes before AskUser, so the
// handler is never called in quiet mode. Decide does no tracing of its own: the event handlers
// trace the error before they build the record.
Common::Error ArchivePrompts::Decide(DaTextRecord& record, uint32_t expected) {
    if (operation_.PromptQuiet()) return QuietModeFailure(record.code, record.text);
    const uint32_t answer = AskUser(record);
    if (answer == expected) return Common::Error();
    // The same bit offers the button in the flags and reports it in the answer. A format answer
    // counts only if the record offered it; otherwise it cancels like any other unexpected answer.
    if (answer == kFormatAnswer && (record.flags & kFormatAnswer))
        return Common::MakeErrorRecord(COMMON_HERE, Err::NoText18);
    return Cancelled();
}

Common::Error ArchivePrompts::HandleWriteEvent(uint32_t volume, const Common::Error& error) {
    // The old value is taken before it is overwritten, since the medium question below needs the
    // volume that was just finished. The new one is stored ahead of the early returns, so volumes
    // that pass without a question are counted too.
    const uint32_t previous = currentVolume_;
    currentVolume_ = volume;
    const bool removable = IsRemovable();
    const bool quiet = operation_.PromptQuiet();
    if (!error.Failed() && !removable) return Common::Error();
    // In quiet mode the first volume goes to whatever medium is in the drive. A request for volume
    // 2 runs on to Decide and ends in the quiet-mode error, as nobody can be asked to change the
    // medium.
    if (!error.Failed() && quiet && volume == 1) return Common::Error();
    if (error.Failed()) Processor::TraceError(2, error);
    std::unique_ptr<Processor::ErrorFormat> formatter = Processor::ErrorFormat::createPlain();
    // Without a format object no question is asked: the failure is traced and the caller gets its
    // own error record back.
    if (!formatter) {
        // With 0 as argument {1}, the choice in the pattern yields nothing, so the parenthesised
        // {2} is left out of the message.
        Variant args[] = {Variant::FromString(PromptText(1238, u"Failed to create format object")),
                          Variant::FromULong(0), Variant::FromULong(0)};
        Processor::TraceMessage(
            4, 1, 1353, PromptText(1353, u"Internal error: {0} {1, choice, 0#|0<({2})}"), args, 3);
        return error;
    }
    DaProcessor::ImageStream* location = Location();
    const uint32_t code = error.Code();
    DaTextRecord record;
    record.detailsMarkup = true;
    record.code = code;
    record.flags = kRetryCancel;

    // The branches run from special to general. A full disk elsewhere than in the hidden zone is
    // not caught here and gets the general Retry or Cancel question.
    if (code == Err::DiskFull && location && location->IsHiddenZone()) {
        record.code = PromptCode::LockzoneFull;
        record.text = PromptText(PromptMsg::LockzoneFull, u"Qorvane Lockzone is full.");
        record.details = PromptText(
            PromptMsg::LockzoneFullDetails,
            u"Qorvane Lockzone is full and cannot be cleaned automatically. We suggest that you "
            u"start the Manage Qorvane Lockzone Wizard for increasing free space.");
        record.flags = 0x80000031u;
        // This branch bypasses Decide, so it has to make the quiet check itself.
        if (quiet) return QuietModeFailure(record.code, record.text);
        // The answer is ignored: the record merely informs, and the operation is cancelled
        // whatever the user presses.
        AskUser(record);
        return Cancelled();
    }
    // Volume 0 marks the steps that deal with an existing archive to append to. Yes returns an
    // empty error and the writer goes on; any other answer cancels, which leaves the choice of
    // another file to the user.
    if (code == Err::AlreadyExists && volume == 0) {
        record.code = PromptCode::NoIncrement;
        record.text = PromptText(PromptMsg::NoIncrement, u"Incremental backup is not possible.");
        record.details = PromptText(
            PromptMsg::NoIncrementDetails,
            u"The file you have chosen is not the Qorvane Tessarin backup, or the file is "
            u"corrupted, or this is not the last volume of multi-volume archive.\n\nDo you wish "
            u"to proceed with the current file name? If you proceed, the chosen file will be "
            u"overwritten and the full backup will be created.\n\nOtherwise, you will create an "
            u"incremental backup by choosing the valid archive file name or the last volume of "
            u"multi-volume archive.\n\n");
        record.flags = 0xd3;
        return Decide(record, Answer::Yes);
    }
    if (code == Err::NotReady && volume == 0) {
        record.code = PromptCode::InsertLastForAppend;
        record.text = PromptText(PromptMsg::InsertLastForAppend,
                                 u"Insert the last archive volume for appending the backup "
                                 u"incrementally.");
        record.details = PromptText(
            PromptMsg::InsertLastForAppendDetails,
            u"Appending the backup incrementally is not possible because the drive is empty or "
            u"is not ready.\nInsert media with the last volume then press <bold>Retry</bold> to "
            u"continue.");
        record.flags = 0x20214;
        return Decide(record, Answer::Retry);
    }
    // No existing archive to append to is no obstacle, so the writer goes on without a question.
    // This test must precede the general error branch, which would ask for a retry.
    if (code == Err::NotFound && volume == 0) return Common::Error();
    if (error.Failed()) {
        // Sets one bit and keeps the rest: 0xf becomes 0x4000f, while a code that already has the
        // bit is unchanged.
        record.code = 0x40000u | code;
        record.text = ErrorText(error);
        // Busy is tested before removable, so that a drive in use is not blamed on poor media.
        if (code == Err::Busy)
            record.details = WithVolume(PromptMsg::ContinueWithVolume,
                                        u"Please click <bold>Retry</bold> to continue with Volume "
                                        u"{0} or click <bold>Cancel</bold> to cancel the "
                                        u"operation.",
                                        volume);
        else if (removable)
            record.details = WithVolume(PromptMsg::PoorMedia,
                                        u"\nA possible reason may be poor media quality.\n\n"
                                        u"Please press <bold>Retry</bold> to continue with Volume "
                                        u"{0} or press <bold>Cancel</bold> to cancel the "
                                        u"operation.",
                                        volume);
        else
            record.details = PromptText(PromptMsg::RetryOrStop,
                                        u"\nPlease press <bold>Retry</bold> to try again or press "
                                        u"<bold>Cancel</bold> to cancel the operation and stop.");
        record.flags = 0x20211;
        // Formatting is offered for optical devices alone, and not while the drive is busy. The
        // flags become 0x21211, and this added bit is what lets Decide accept the format answer.
        if (location && location->IsDevice() && location->IsOptical() && code != Err::Busy) {
            record.flags |= kFormatAnswer;
            record.further = PromptText(PromptMsg::Format, u"&Format");
        }
        return Decide(record, Answer::Retry);
    }
    // The next medium is needed.
    uint32_t drive = kOtherDrive;
    // Other device kinds, and locations without a device record, keep kOtherDrive and get the
    // neutral "media" wording.
    if (location && location->GetDeviceRecord()) {
        const uint32_t kind = location->GetDeviceRecord()->kind;
        if (kind == kRecorderDrive || kind == kTapeDrive) drive = kind;
    }
    // With previous 0, volume 1 is a first medium. If the operation continues an archive and asks
    // for volume 3, previous is also 0, but volume 2 already exists, so the next-medium question
    // is right.
    const bool first = previous == 0 && !(operation_.PromptContinuation() && volume > 1);
    if (first) {
        record.code = PromptCode::FirstMedium;
        record.text = PromptText(PromptMsg::InsertFirst, u"Please insert the first media");
        if (drive == kRecorderDrive)
            record.details = PromptText(
                PromptMsg::FirstDisc,
                u"Please insert a disc, and then click <bold>OK</bold> when ready; or click "
                u"<bold>Cancel</bold> to stop the operation.\n\nYou can use an empty disc or a "
                u"disc with backup archive, which was previously created by Qorvane Tessarin, "
                u"if there is enough free space left on the disc.");
        else if (drive == kTapeDrive)
            record.details =
                PromptText(PromptMsg::FirstTape,
                           u"Please insert a tape then press <bold>OK</bold> when ready or "
                           u"<bold>Cancel</bold> to cancel the operation.");
        else
            record.details =
                PromptText(PromptMsg::FirstMedia,
                           u"Please insert the media then press <bold>OK</bold> when ready or "
                           u"<bold>Cancel</bold> to cancel the operation.");
    } else {
        // The number to write on the removed medium. Continuing at volume 3 with previous 0 gives
        // 2. The subtraction cannot wrap, because previous is 0 here only when volume is above 1.
        const uint32_t finished = previous ? previous : volume - 1;
        record.code = PromptCode::NextMedium;
        record.text = PromptText(PromptMsg::InsertNext, u"Please insert the next volume");
        if (drive == kRecorderDrive)
            record.details = WithVolume(
                PromptMsg::NextDisc,
                u"Please remove the burned disc and mark it as <bold>Volume {0}</bold>, and then "
                u"insert the next blank disc. Click <bold>OK</bold> when ready or "
                u"<bold>Cancel</bold> to stop the operation.",
                finished);
        else if (drive == kTapeDrive)
            record.details = WithVolume(
                PromptMsg::NextTape,
                u"Please remove the recorded tape and mark it as <bold>Volume {0}</bold> then "
                u"insert the next blank tape. Press <bold>OK</bold> when ready or "
                u"<bold>Cancel</bold> to cancel the operation.",
                finished);
        else
            record.details = WithVolume(
                PromptMsg::NextMedia,
                u"Please remove the written media and mark it as <bold>Volume {0}</bold>, then "
                u"insert the next media. Press <bold>OK</bold> when ready or "
                u"<bold>Cancel</bold> to cancel the operation.",
                finished);
    }
    record.title = PromptText(PromptMsg::InsertNextTitle, u"Insert next volume");
    // The format bit is absent here, so these questions end in going on or cancelling.
    record.flags = 0x20032;
    return Decide(record, Answer::Ok);
}

// Unlike the write side, this leaves currentVolume_ alone, and the record keeps the error's own
// code instead of a PromptCode.
Common::Error ArchivePrompts::HandleReadEvent(uint32_t volume, const Common::Error& error) {
    const bool removable = IsRemovable();
    if (!error.Failed() && operation_.PromptQuiet() && volume == 1) return Common::Error();
    // The reader starting the next volume file of a folder: nothing to ask.
    if (!error.Failed() && !removable) return Common::Error();
    if (error.Failed()) Processor::TraceError(2, error);
    DaTextRecord record;
    record.detailsMarkup = true;
    record.code = error.Code();
    record.flags = kRetryCancel;
    // A removable medium asked for without an error is the volume to insert.
    if (error.Code() == Err::NotFound || !error.Failed()) {
        record.flags |= 0x4;
        // Volume 0 stands for the last volume, whose number is not known yet, so the text asks for
        // it without a number.
        if (volume) {
            record.text = WithVolume(PromptMsg::InsertVolume,
                                     u"Please insert the media marked \"Volume {0}\".", volume);
            record.details = PromptText(PromptMsg::RetryWhenReady,
                                        u"Press <bold>Retry</bold> when ready or press "
                                        u"<bold>Cancel</bold> to cancel the operation.");
        } else {
            record.text = PromptText(PromptMsg::InsertLastVolume,
                                     u"Please insert the last volume of the multi-volume backup "
                                     u"archive.");
            record.details = PromptText(PromptMsg::InsertLastMedia,
                                        u"Please insert the last media of the archive and click "
                                        u"<bold>Retry</bold> to continue. Otherwise click "
                                        u"<bold>Cancel</bold> to stop the operation.");
        }
        return Decide(record, Answer::Retry);
    }
    record.flags |= 0x1;
    record.text = ErrorText(error);
    // Volume 0 is tested before Busy because both texts below name a volume number, and there is
    // none to show.
    if (volume == 0)
        record.details = PromptText(PromptMsg::InsertLastMedia,
                                    u"Please insert the last media of the archive and click "
                                    u"<bold>Retry</bold> to continue. Otherwise click "
                                    u"<bold>Cancel</bold> to stop the operation.");
    else if (error.Code() == Err::Busy)
        record.details = WithVolume(PromptMsg::ContinueWithVolume,
                                    u"Please click <bold>Retry</bold> to continue with Volume {0} "
                                    u"or click <bold>Cancel</bold> to cancel the operation.",
                                    volume);
    else
        record.details = WithVolume(PromptMsg::PoorMedia,
                                    u"\nA possible reason may be poor media quality.\n\nPlease "
                                    u"press <bold>Retry</bold> to continue with Volume {0} or "
                                    u"press <bold>Cancel</bold> to cancel the operation.",
                                    volume);
    return Decide(record, Answer::Retry);
}

// An empty result tells the caller to try again; otherwise the result is the unchanged error or a
// cancel.
Common::Error ArchivePrompts::HandleArchiveError(const Common::Error& error) {
    DaProcessor::ImageStream* location = Location();
    const bool recorder = location && location->IsDevice() && location->IsOptical();
    // These cases go back before any tracing or question. In quiet mode the caller gets the
    // original error here, not the quiet-mode error that Decide would build.
    if (error.Code() == Err::Corrupted || operation_.PromptQuiet() || !(IsRemovable() || recorder))
        return error;
    if (error.Failed()) Processor::TraceError(2, error);
    DaTextRecord record;
    record.detailsMarkup = true;
    record.code = error.Code();
    record.flags = kRetryCancel;
    if (error.Code() == Err::NotFound) {
        record.flags |= 0x4;
        record.text = PromptText(PromptMsg::InsertLastVolume,
                                 u"Please insert the last volume of the multi-volume backup "
                                 u"archive.");
        record.details = PromptText(PromptMsg::RetryWhenReady,
                                    u"Press <bold>Retry</bold> when ready or press "
                                    u"<bold>Cancel</bold> to cancel the operation.");
    } else {
        record.flags |= 0x1;
        record.text = ErrorText(error);
        record.details = PromptText(PromptMsg::InsertLastMedia,
                                    u"Please insert the last media of the archive and click "
                                    u"<bold>Retry</bold> to continue. Otherwise click "
                                    u"<bold>Cancel</bold> to stop the operation.");
    }
    // Asking directly is enough: quiet mode has already returned above, and the record offers no
    // format button.
    return AskUser(record) == Answer::Retry ? Common::Error() : Cancelled();
}

}  // namespace Tessarin
