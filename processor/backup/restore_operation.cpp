#include "processor/backup/restore_operation.h"

#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/errors_runtime.h"
#include "processor/mutex.h"
#include "processor/nls/date_format.h"
#include "processor/nls/message_format.h"
#include "resizer/backup/image_reader.h"
#include "storage/da_computer.h"

namespace Tessarin {

using namespace DaProcessor;
using Processor::AutoRef;
using Processor::String;
namespace P = DaParam;

namespace {

ArchiveComputerMounter& Mounter() {
    static ArchiveComputerMounter mounter;
    return mounter;
}

// Whether the running computer is open in the model. A layer started
// without the local computer works on the computer it has (an emulated
// one), as the operation base does. Asked of the model directly: a
// selection through the parameters would be journaled into the plan.
bool LocalComputerOpen() {
    if (!da_is_initialized()) return false;
    if (local_computer_instance()) return true;
    if (!(da_get_flags() & DaInit::kNoLocal)) return false;
    return Computers().first != nullptr;
}

// Whether the journal plans any operation: the pending list the commit
// would carry out (selections alone plan none). The list mode is not
// journaled.
bool PlansAnOperation() {
    da_set_param(P::kOpMode, 1);
    const da_value n = da_get_param(P::kOpLen);
    da_set_param(P::kOpMode, 0);
    return n != 0;
}

FileRestoreMaker& RestoreMaker() {
    static FileRestoreMaker maker;
    return maker;
}

}  // namespace

void SetFileRestoreMaker(FileRestoreMaker maker) {
    RestoreMaker() = std::move(maker);
}

void SetArchiveComputerMounter(ArchiveComputerMounter mounter) {
    Mounter() = std::move(mounter);
}

Restore::Restore(std::function<std::unique_ptr<rio_dir>()> provider)
    : TsImageArchive(std::move(provider)) {}

Restore::~Restore() {
    if (fileProcess_) fileProcess_->Cancel();
    fileProcess_.reset();
    pitContents_.reset();
    mounted_.reset();
}

bool Restore::ImageChosen() {
    // A file that goes on past its archive's last complete end (a cut
    // file, an interrupted backup) opened at that end: its last image is
    // not the last one written, so only an image chosen by its identity
    // is restored from it.
    resizer::BackupImageReader* reader = CurrentImageReader();
    if (!reader || !resizer::ArchiveEndRecovered(*reader)) return true;
    bool chosen = false;
    for (uint8_t b : PitId()) chosen |= b != 0;
    if (chosen) return true;
    const std::string text = "The archive is not restored without a chosen backup: " +
                             resizer::RecoveredEndReport(*reader) + ".";
    const String message = String::FromUtf8(text);
    ReportError(Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Corrupted), message.Buffer());
    return false;
}

void Restore::ChosenImageCut() {
    resizer::BackupImageReader* reader = CurrentImageReader();
    if (!reader || !resizer::ArchiveEndRecovered(*reader)) return;
    const std::string text =
        "The chosen backup is not among those the archive still holds whole: " +
        resizer::RecoveredEndReport(*reader) + ".";
    const String message = String::FromUtf8(text);
    ReportError(Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Corrupted), message.Buffer());
}

bool Restore::IsFileRestore() const {
    return ArchiveKind() == kFileLevelArchive || !include_.empty();
}

void Restore::SetFileProcess(std::unique_ptr<FileRestoreProcess> process) {
    Processor::ScopedLock hold(Lock());
    fileProcess_ = std::move(process);
}

bool Restore::Prepare(const AutoRef<Processor::Progress>& progress) {
    if (!Location()) return false;
    if (!Initialize()) return false;
    // Opened first: a script does not know the archive's kind until then,
    // and a file-level archive restores files without the machine's disks.
    // Reading writes nothing.
    const int opened = OpenForReading();
    if (opened == kPitNotFound) ChosenImageCut();
    if (opened != kOpened) return false;
    if (ArchiveKind() != kFileLevelArchive && !LocalComputerOpen()) return false;
    if (ArchiveKind() != kFileLevelArchive && !ImageChosen()) return false;
    bool prepared = false;
    if (IsFileRestore()) {
        if (!fileProcess_ && RestoreMaker()) SetFileProcess(RestoreMaker()(*this));
        const AutoRef<Processor::ProgressCommit> sink =
            progress ? progress.Query<Processor::ProgressCommit>()
                     : AutoRef<Processor::ProgressCommit>();
        preparingMessenger_ = sink ? sink->GetMessenger() : AutoRef<Processor::Messenger>();
        prepared = fileProcess_ && fileProcess_->Prepare();
        preparingMessenger_.Reset();
    } else {
        prepared = ArchiveOperationImpl::Prepare(progress);
        // A script without a plan (no da_batch) would commit nothing and
        // report a restore that wrote nothing as done.
        if (prepared && !PlansAnOperation()) {
            ReportError(Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound),
                        u"There is nothing to restore.");
            prepared = false;
        }
    }
    if (!prepared) return false;
    String summary;
    if (GetSummary(summary) > 0)
        OperationTrace(kEventInformation, kArchiveTraceModule, OperationEvent::RestoreSummary,
                       summary.Buffer());
    return true;
}

uint32_t Restore::RunFileLevel(const AutoRef<Processor::Progress>&) {
    if (!fileProcess_) return 1;
    return fileProcess_->Run();
}

void Restore::Cancel() {
    Processor::ScopedLock hold(Lock());
    ArchiveOperationImpl::Cancel();
    if (fileProcess_) fileProcess_->Cancel();
}

void Restore::Complete() {
    if (IsFileRestore() && fileProcess_) fileProcess_->Finish();
    ArchiveOperationImpl::Complete();
}

i_dir* Restore::MountImage() {
    if (OpenForReading() != kOpened) return nullptr;
    if (ArchiveKind() == kFileLevelArchive) {
        // The chosen pit's folder tree, straight from the archive.
        FileBackupReader* reader = CurrentFileReader();
        if (!reader) return nullptr;
        FindPit();
        const PitHandle pit = PitHandleValue();
        if (pitContents_ && pitContentsHandle_ == pit) return pitContents_.get();
        pitContents_.reset();
        reader->SelectPit(int(pit));
        pitContents_.reset(reader->OpenSelectedPitContents());
        pitContentsHandle_ = pit;
        return pitContents_.get();
    }
    PitHandle pit = 0;
    const da_value computer = GetComputerId(&pit);
    if (!computer) return nullptr;
    if (mounted_ && mountedComputer_ == computer && mountedPit_ == pit) return mounted_.get();
    mounted_.reset();
    mountedComputer_ = computer;
    mountedPit_ = pit;
    if (Mounter()) mounted_ = Mounter()(computer);
    if (!mounted_) {
        OperationTrace(kEventError, kCheckTraceModule, OperationEvent::MountFailed,
                       u"Failed to mount image for file restoration");
        mountedComputer_ = 0;
        mountedPit_ = 0;
        return nullptr;
    }
    return mounted_.get();
}

void Restore::Close() {
    pitContents_.reset();
    mounted_.reset();
    mountedComputer_ = 0;
    mountedPit_ = 0;
    TsImageArchive::Close();
}

void Restore::DropLocation() {
    pitContents_.reset();
    mounted_.reset();
    mountedComputer_ = 0;
    mountedPit_ = 0;
    TsImageArchive::DropLocation();
}

void Restore::Release() {
    DropLocation();
}

Processor::AutoRef<Processor::Interface> Restore::QueryInterfaceExact(
    uint32_t id, const Processor::MetaClass* exact) {
    if (id == kInterfaceId) {
        Processor::MetaClass* mc = Processor::InterfaceMetaClass<Restore>::Instance();
        if (!exact || exact == mc) return Processor::AutoRef<Processor::Interface>::FromTyped(this);
    }
    return DaProcessor::ArchiveOperationImpl::QueryInterfaceExact(id, exact);
}

Common::Error Restore::OnRestoreError(Common::Error reason) {
    if (QuestionHandler()) return Prompts().HandleArchiveError(reason);
    if (!NeedsAnswer(Location(), reason)) return reason;
    if (GetQuietMode()) return QuietModeError(reason);
    if (reason.Code() == Processor::Err::Corrupted) return reason;
    // A tape is asked for as a disc is: reading on would read the medium
    // still in the drive.
    if (WantsQuestions() || (Location() && (Location()->IsOptical() || Location()->IsTape()))) {
        const bool missing = reason.Code() == Processor::Err::NotFound;
        const uint32_t flags = 0x20200u | (missing ? 4u : 1u);
        const uint32_t answer =
            Ask(flags, reason,
                missing ? u"The volume of the archive is missing."
                        : u"Please insert the last media of the archive and click "
                          u"<bold>Retry</bold> to continue. Otherwise click <bold>Cancel</bold> "
                          u"to stop the operation.");
        if (answer == kAnswerRetry) return Common::Error();
        return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::Cancelled);
    }
    return reason;
}

Common::Error Restore::OnReadError(uint32_t volume, Common::Error reason) {
    if (QuestionHandler()) return Prompts().HandleReadEvent(volume, reason);
    // Quiet: the prompts' own rules (the first medium in the drive is read
    // without a question, any other fails with the quiet-mode error).
    if (GetQuietMode()) return Prompts().HandleReadEvent(volume, reason);
    return OnRestoreError(reason);
}

Common::Error Restore::OnWriteError(uint32_t, Common::Error reason) {
    if (!NeedsAnswer(Location(), reason)) return reason;
    if (GetQuietMode()) return QuietModeError();
    return reason;
}

int32_t Restore::GetSummary(String& out) {
    // Names, paths and descriptions come from people and archives: never
    // mark-up. The archive is not opened here: opening a medium for a
    // summary could ask for a disc or a tape.
    DaProcessor::ImageStream* location = Location();
    String where;
    if (location) location->GetDisplayName(where);
    FileBackupReader* files = CurrentFileReader();
    out = String(u"<bold>Restore data</bold><endl/><indent value=4>");
    if (location && location->IsFileArchive()) out += String(u"From file: ");
    out += Processor::ProtectMarkup(where);
    if (!archiveDescription_.isEmpty()) {
        out += String(u"<endl/>");
        out += Processor::ProtectMarkup(archiveDescription_);
    }
    out += String(files ? u"<endl/>Backup type: Files" : u"<endl/>Backup type: Image");
    out +=
        String(IsFileRestore() ? u"<endl/>Restoration of: Files" : u"<endl/>Restoration of: Disks");
    if (!destination_.isEmpty()) {
        out += String(u"<endl/>Destination: ");
        out += Processor::ProtectMarkup(destination_);
    }
    if (files) {
        // A single backup has no increments to count.
        const uint32_t count = files->SlotCount();
        if (count > 1) {
            out += String(u"<endl/>Increments: ");
            out += String::FromUtf8(std::to_string(count));
        }
        // When the newest backup of the archive was made.
        FileBackupSlot newest;
        std::unique_ptr<Processor::DateFormat> format(Processor::DateFormat::create(2));
        String when;
        if (count && files->GetSlot(count, newest) && format) {
            const double at = double(newest.timeMilliseconds);
            if (format->Format(when, &at) != 0 && !when.isEmpty()) {
                out += String(u"<endl/>Created: ");
                out += when;
            }
        }
    }
    out += String(u"</indent>");
    return out.length();
}

String Restore::DescriptionText() {
    // A sector-image restore is described by its plan (the copies the
    // batch makes); a file restore has no plan, its summary says it.
    if (!Location() || !IsFileRestore()) return ArchiveOperationImpl::DescriptionText();
    String summary;
    GetSummary(summary);
    return summary;
}

int32_t Restore::GetTitle(String& title) {
    title = String(u"Recovering");
    return title.length();
}

}  // namespace Tessarin
