/*
 * Turns the archive container's callbacks into progress records and questions for the user. Both
 * error callbacks build a caption, usually with the path of the failed item, and pass it to Ask,
 * which shows it through the messenger and maps the reply to retry, ignore or abort. The progress
 * callback, the replacement list and the resolver may each be absent, and their uses test for that
 * first. The one state that changes between calls is the Ignore All answer for permissions.
 */
#include "processor/backup/file_imager/arch_progress.h"

#include <algorithm>

#include "archive/errors_archive.h"
#include "processor/errors_runtime.h"
#include "processor/messenger.h"
#include "processor/nls/message_format.h"
#include "processor/trace_message.h"
#include "processor/variant.h"

namespace DaProcessor {

using Processor::String;
using Processor::Variant;

namespace {

constexpr uint32_t kButtons = 0x20411;  // Cancel, Ignore, error kind with logging
constexpr uint32_t kIgnoreAllButton = 0x800;
constexpr uint32_t kRetryButton = 0x200;

String Format1(const char16_t* pattern, const String& argument) {
    Variant arg = Variant::FromString(argument);
    return Processor::FormatMessageText(String(pattern), &arg, 1);
}

String ErrorText(const Common::Error& error) {
    Variant arg = Variant::FromError(error);
    return Processor::FormatMessageText(String(u"{0}"), &arg, 1);
}

}  // namespace

String DirectoryPathText(file_object* directory) {
    auto* d = dynamic_cast<i_dir*>(directory);
    if (!d) return String();
    const char16_t* native = d->GetNativePath();
    String out(native);
    if (!out.isEmpty() && !d->IsSeparator(out.charAt(out.length() - 1)))
        out += String(d->GetSeparator());
    return out;
}

// The replacement list is only pointed to, so it must outlive this object.
ArchProgress::ArchProgress(ProgressRef callback, PendingReplacements* pending,
                           std::unique_ptr<RestorerResolver> resolver)
    : callback_(std::move(callback)), pending_(pending), resolver_(std::move(resolver)) {}

void ArchProgress::ShowText(const std::u16string& text) {
    if (!callback_) return;
    Processor::ProgressInfo info;
    info.SetCaption(String(text.c_str()));
    callback_->Report(info);
}

void ArchProgress::ShowPercent(int percent) {
    if (!callback_) return;
    // A percent of 37 gives 370 of 1000, and 150 is held at 100. At 100 the step shows 1000 while
    // the operation's position stops at 999.
    const uint32_t share = uint32_t(std::clamp(percent, 0, 100)) * 1000u / 100u;
    Processor::ProgressInfo info;
    info.SetStepTotal(1000);
    info.SetStepDone(share);
    // The operation's own position too, so that the run's position moves
    // while it works. Its end comes only with the operation's end: the
    // container still closes the archive after the last item.
    info.SetTotal(1000).SetDone(std::min(share, 999u));
    callback_->Report(info);
}

int32_t ArchProgress::Ask(const String& caption, const Common::Error& error, const String& text,
                          bool retry, bool* ignore_all) {
    const uint32_t number = error.Code();
    if (number == Processor::Err::Cancelled) return ::Archive::BackupAnswer::Abort;
    const String body = text.isEmpty() ? ErrorText(error) : text;
    Processor::AutoRef<Processor::Messenger> messenger;
    if (callback_) messenger = callback_->GetMessenger();
    if (!messenger) {
        Variant args[] = {Variant::FromString(caption), Variant::FromString(body)};
        Processor::TraceMessage(4, number >> 16, number & 0xFFFF, String(u"{0}\n{1}"), args, 2);
        return ::Archive::BackupAnswer::Abort;
    }
    Processor::DaTextRecord record;
    record.code = number;
    record.text = caption;
    record.details = body;
    record.title = String(u"Error on Backup Operation");
    // Only the buttons the caller can act on are added: with retry alone the flags are 0x20611,
    // with ignore_all alone 0x20C11.
    record.flags = kButtons | (ignore_all ? kIgnoreAllButton : 0u) | (retry ? kRetryButton : 0u);
    const uint32_t answer = messenger->Show(record);
    if (answer == Processor::Answer::Ignore) return ::Archive::BackupAnswer::Ignore;
    if (answer == Processor::Answer::IgnoreAll) {
        if (ignore_all) *ignore_all = true;
        return ::Archive::BackupAnswer::Ignore;
    }
    if (answer == Processor::Answer::Retry) return ::Archive::BackupAnswer::Retry;
    // An answer not matched above stops the operation, so an unexpected value never skips an item.
    return ::Archive::BackupAnswer::Abort;
}

int32_t ArchProgress::OnBackupError(i_dir* directory, const file_identifier* entry,
                                    const Common::Error& error) {
    if (error.Code() == ::Archive::Err::CloneFailed) {
        // The clone error wraps another one, so the user is shown the cause, or the wrapper itself
        // when the cause has no code. If the cause is a cancellation, Ask stops without a
        // question.
        const Common::Error cause = error.GetCause();
        return Ask(String(u"Failed to clone backup. Either the backup is corrupted or unable to "
                          u"write data."),
                   cause.Code() ? cause : error, String(), true, nullptr);
    }
    String path = DirectoryPathText(directory);
    if (directory && entry) {
        // The entry's name is looked up for the message only; when that fails, the text names the
        // folder alone.
        std::unique_ptr<i_dir::iterator> it(directory->FindEntryById(entry));
        if (it && it->Succeeded() && it->GetName()) path += String(it->GetName());
        // Clears what the lookup may have left in the directory, so that it is not taken for a
        // failure of the backup itself.
        directory->ResetError();
    }
    return Ask(Format1(u"Failed to backup file or folder '{0}'.", path), error, String(), true,
               nullptr);
}

int32_t ArchProgress::OnRestoreError(void*, const std::u16string& path,
                                     const Common::Error& error) {
    const String where(path.c_str());
    if (error.Code() == ::Archive::Err::RestoreItemQuery) {
        if (ignoreAllPermissions_) return ::Archive::RestoreAnswer::Ignore;
        // No retry is offered here. Passing the member's address lets Ask record an Ignore All,
        // which the test above reads at the next failure.
        return Ask(String(u"Failed to modify permissions"), error,
                   Format1(u"You are restricted from modifying permissions for created (restored) "
                           u"file or folder \"{0}\".\nClick <bold>Ignore</bold> to create "
                           u"(restore) the file or folder with default permissions. Click "
                           u"<bold>Ignore All</bold> to do it for all such the files (folders) "
                           u"without further confirmations. Click <bold>Cancel</bold> to stop the "
                           u"restoration process.",
                           where),
                   false, &ignoreAllPermissions_);
    }
    return Ask(Format1(u"Failed to restore file or folder '{0}'.", where), error, String(), true,
               nullptr);
}

bool ArchProgress::AddPendingReplacement(ro_dir* directory, const std::u16string& written,
                                         const std::u16string& final_name) {
    if (!pending_) return false;
    // Both names lie in the same folder: a.tmp written for a.txt in C:\Data gives the pair
    // C:\Data\a.tmp, C:\Data\a.txt.
    const String folder = DirectoryPathText(directory);
    String first = folder, second = folder;
    first += String(written.c_str());
    second += String(final_name.c_str());
    pending_->emplace_back(first, second);
    return true;
}

i_dir* ArchProgress::Resolve(const std::vector<uint8_t>& text, ::Archive::Version version,
                             Common::Error* error) {
    // Without a resolver the error slot stays untouched.
    if (!resolver_) return nullptr;
    return resolver_->Resolve(text, version.major, version.minor, error);
}

}  // namespace DaProcessor
