#include "processor/backup/backup_operation.h"

#include <algorithm>

#include "processor/backup/backup_progress.h"
#include "processor/backup/places.h"
#include "processor/browser_item.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_makers.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/errors_runtime.h"
#include "processor/mutex.h"
#include "processor/nls/error_format.h"
#include "processor/nls/message_format.h"
#include "processor/nls/size_format.h"
#include "processor/trace_message.h"

namespace Tessarin {

using namespace DaProcessor;
using Processor::AutoRef;
using Processor::String;
using Processor::Variant;
namespace P = DaParam;

namespace {

// Every partition of the current computer, disk by disk, until the visit
// answers true; the selection is kept.
template <typename Visit>
bool ForEachPartition(Visit visit) {
    SelectionSaver saved;
    da_set_param(P::kCurDisk, 0);
    for (int disks = 0; disks < 4096; ++disks) {
        da_set_param(P::kDiskNext, 0);
        if (!da_get_param(P::kCurDisk)) break;
        da_set_param(P::kId, 0);
        for (int holders = 0; holders < 65536; ++holders) {
            da_set_param(P::kNextDisk, 0);
            if (!da_get_param(P::kHolder)) break;
            if (da_get_param(P::kIsPartition) && visit(uint32_t(da_get_param(P::kId)))) return true;
        }
    }
    da_get_param(P::kError);
    return false;
}

uint32_t PartitionByLetter(char16_t letter) {
    uint32_t found = 0;
    const char16_t upper = letter >= u'a' && letter <= u'z' ? char16_t(letter - 32) : letter;
    ForEachPartition([&](uint32_t id) {
        if (da_get_param(P::kLetter) != upper) return false;
        found = id;
        return true;
    });
    return found;
}

uint32_t PartitionById(const String& text) {
    SelectionSaver saved;
    da_get_param(P::kError);
    da_set_param(P::kStrid, da_make_text(std::u16string(text.Buffer())));
    if (da_get_param(P::kError) != 0) return 0;
    if (!da_get_param(P::kHolder) || !da_get_param(P::kIsPartition)) return 0;
    return uint32_t(da_get_param(P::kId));
}

// The disk that holds the partition (its model id).
uint32_t DiskOfPartition(uint32_t id) {
    SelectionSaver saved;
    da_set_param(P::kId, id);
    const uint32_t disk = uint32_t(da_get_param(P::kCurDisk));
    da_get_param(P::kError);
    return disk;
}

FileBackupMaker& BackupMaker() {
    static FileBackupMaker maker;
    return maker;
}

}  // namespace

void SetFileBackupMaker(FileBackupMaker maker) {
    BackupMaker() = std::move(maker);
}

Backup::Backup(std::function<std::unique_ptr<rio_dir>()> provider)
    : TsImageArchive(std::move(provider)) {}

Backup::~Backup() {
    DropPending();
    CancelFileProcess();
    fileProcess_.reset();
}

// ---------------------------------------------------------------------------
// Sources.

bool Backup::AddSourceByLetter(char16_t letter) {
    wholeSelection_ = false;
    const uint32_t id = PartitionByLetter(letter);
    if (!id) {
        const char16_t text[2] = {letter, 0};
        Variant args[] = {Variant::FromString(String(text))};
        OperationTrace(kEventError, kArchiveTraceModule, OperationEvent::NoLetter,
                       u"Can not find a partition with the letter {0}.", args, 1);
        return false;
    }
    SetArchiveKind(kSectorImageArchive);
    const BackupSource s{BackupSource::kPartition, id};
    if (!ContainsSource(s)) sources_.push_back(s);
    return true;
}

bool Backup::AddSourceDisk(uint32_t disk) {
    wholeSelection_ = false;
    if (!disk) return false;
    SetArchiveKind(kSectorImageArchive);
    const BackupSource s{BackupSource::kDisk, disk};
    if (!ContainsSource(s)) sources_.push_back(s);
    return true;
}

bool Backup::AddSourceId(const String& text) {
    if (text.isEmpty()) return false;
    for (const String& p : pending_)
        if (p == text) return true;
    pending_.push_back(text);
    return true;
}

void Backup::AddSources(const std::vector<BackupSource>& list) {
    SetArchiveKind(kSectorImageArchive);
    wholeSelection_ = false;
    for (const BackupSource& s : list)
        if (!ContainsSource(s)) sources_.push_back(s);
}

bool Backup::ContainsSource(const BackupSource& source) const {
    for (const BackupSource& s : sources_) {
        if (s == source) return true;
        // A disk already listed holds its partitions.
        if (s.kind == BackupSource::kDisk && source.kind == BackupSource::kPartition &&
            DiskOfPartition(source.id) == s.id)
            return true;
    }
    return false;
}

void Backup::ResolvePendingSources() {
    for (const String& text : pending_) {
        wholeSelection_ = false;
        const uint32_t id = PartitionById(text);
        if (!id) {
            Variant args[] = {Variant::FromString(text)};
            OperationTrace(kEventError, kArchiveTraceModule, OperationEvent::NoPath,
                           u"Can not find a partition with the path {0}.", args, 1);
            continue;
        }
        SetArchiveKind(kSectorImageArchive);
        const BackupSource s{BackupSource::kPartition, id};
        if (!ContainsSource(s)) sources_.push_back(s);
    }
    pending_.clear();
}

void Backup::ResetSources() {
    backUpHidden_ = false;
    pending_.clear();
    sources_.clear();
}

std::shared_ptr<FileSelection> FileSelection::FromLists(FileList include, FileList exclude) {
    auto out = std::make_shared<FileSelection>();
    for (FileListEntry& e : include) {
        out->include.push_back(std::move(e.path));
        out->includeLogins.push_back(std::move(e.login));
    }
    for (FileListEntry& e : exclude) {
        out->exclude.push_back(std::move(e.path));
        out->excludeLogins.push_back(std::move(e.login));
    }
    return out;
}

std::unique_ptr<FileList> Backup::CreateFileList() {
    return std::make_unique<FileList>();
}

void Backup::SetFileSelection(std::shared_ptr<FileSelection> selection) {
    wholeSelection_ = false;
    SetArchiveKind(kFileLevelArchive);
    selection_ = std::move(selection);
}

bool Backup::AddSourcePlace(DaProcessor::BackupPlaceItem& place) {
    wholeSelection_ = false;
    if (!place.IsFolderPlace() || !place.GetLocalDir()) return false;
    Processor::String path;
    place.GetPlaceName(path);
    auto selection = selection_ ? std::make_shared<FileSelection>(*selection_)
                                : std::make_shared<FileSelection>();
    // The folder is reached without a log-on of its own.
    selection->includeLogins.resize(selection->include.size());
    selection->include.push_back(path);
    selection->includeLogins.push_back(FileLogin{});
    SetFileSelection(std::move(selection));
    return true;
}

void Backup::SetExclusionFlag(uint32_t bit, bool on) {
    if (on)
        exclusion_ |= bit;
    else
        exclusion_ &= ~bit;
}

bool Backup::SetRotation(int64_t count) {
    // The check divides by count + 1: a count that does not fit is refused.
    if (count < 0 || count >= int64_t(UINT32_MAX)) return false;
    rotation_ = uint32_t(count);
    return true;
}

int32_t Backup::CountImages() {
    rotationEnabled_ = false;
    return 0;
}

// ---------------------------------------------------------------------------
// Checks and the run.

uint32_t Backup::CompressionCodec(uint32_t level) {
    switch (level) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 5;
        case 3:
            return 11;
        default:
            return 3;
    }
}

resizer::BuilderParameters Backup::BuilderParameters() const {
    resizer::BuilderParameters p;
    if (resizer::BackupImageBuilder* b = CurrentBuilder()) b->GetParameters(p);
    p.codec = CompressionCodec(compression_);
    p.type = AppendMode() == 2 ? 1 : 2;
    p.optionByte = fastIncremental_ ? 1 : 0;
    p.flag = builderFlag_;
    return p;
}

void Backup::CheckRotation() {
    if (rotation_ == 0) return;
    modeBeforeRotation_ = AppendMode();
    const int32_t n = CountImages();
    imageCount_ = n > 0 ? uint32_t(n) : 0;
    if (!rotationEnabled_) return;
    const uint64_t period = uint64_t(rotation_) + 1;
    // Floor division of N - 1 (N = 0 forces a full image anyway).
    if (imageCount_ == 0) {
        SetAppendMode(0);
        return;
    }
    const uint64_t q = (uint64_t(imageCount_) - 1) / period;
    const uint64_t r = (uint64_t(imageCount_) - 1) % period;
    if (q != 0 && r == 0) SetAppendMode(0);
}

bool Backup::Validate() {
    ResolvePendingSources();
    if (ArchiveKind() != kFileLevelArchive) {
        SelectionSaver saved;
        da_set_param(P::kBackupDiscard, 0);
        bool marked = false;
        for (const BackupSource& s : sources_) {
            if (s.kind == BackupSource::kDisk) {
                da_set_param(P::kCurDisk, s.id);
                if (da_get_param(P::kError) != 0) continue;
                da_set_param(P::kBackupDisk, 1);
            } else {
                da_set_param(P::kId, s.id);
                if (da_get_param(P::kError) != 0) continue;
                // A partition named as a source is imaged, a place too: a
                // run that left it out would end in success over nothing.
                da_set_param(P::kBackupPart, 1);
            }
            marked = true;
        }
        // The hidden backup partition is left out of a backup into it
        // unless asked for. A disk backup elsewhere keeps every partition
        // of the disk: the restore program copies a disk back only from an
        // archive that holds each partition its table lists.
        if (!backUpHidden_) {
            if (Location() && Location()->IsHiddenZone())
                if (std::shared_ptr<BackupPlace> place = Location()->GetPlace())
                    if (place->SelectPartition()) {
                        da_set_param(P::kBackupPart, 3);
                        marked = true;
                    }
        }
        da_set_param(P::kBackupFastCheck, 1);
        da_get_param(P::kError);
        if (!marked && !selection_ && !wholeSelection_) {
            OperationTrace(kEventError, kArchiveTraceModule, OperationEvent::NoSource,
                           u"No source is selected for the operation. Terminated.");
            return false;
        }
    }
    if (!Location()) {
        OperationTrace(kEventError, kArchiveTraceModule, OperationEvent::NoTarget,
                       u"No target was specified or the target is invalid.");
        return false;
    }
    if (Location()->IsHiddenZone()) Location()->PrepareWrite();
    if (!ConnectLocation()) {
        String name;
        Location()->GetDisplayName(name);
        Variant args[] = {Variant::FromString(name)};
        OperationTrace(kEventError, kArchiveTraceModule, ArchiveEvent::CredentialsRefused,
                       u"User name or password for the remote resource {0} is incorrect. Please "
                       u"check user name and password and type it again.",
                       args, 1);
        return false;
    }
    return true;
}

void Backup::DropPending() {
    if (!pending_backup_) return;
    // Handed to prelock but never run: the layer forgets it first.
    if (da_is_initialized()) da_set_param(P::kBackupDiscard, 0);
    pending_backup_->Release();
    pending_backup_ = nullptr;
}

bool Backup::Prepare(const AutoRef<Processor::Progress>& progress) {
    DropPending();
    CheckRotation();
    if (!Validate()) return false;
    if (OpenForWriting() != kOpened) return false;
    if (ArchiveKind() == kFileLevelArchive) {
        if (!fileProcess_ && BackupMaker()) SetFileProcess(BackupMaker()(*this));
        if (!fileProcess_ || !fileProcess_->Prepare()) return false;
    } else if (resizer::BackupImageBuilder* builder = CurrentBuilder()) {
        const std::string text = EncodeDescription(backupDescription_);
        if (!text.empty()) builder->SetComment(text.c_str());
        builder->SetParameters(BuilderParameters());
        std::unique_ptr<resizer::BackupImageBuilder> taken = Location()->TakeImageBuilder();
        if (!taken) return false;
        pending_backup_ = new ImageBuilderBackup(std::move(taken), ArchiveHolder());
        da_set_param(P::kBackupPrelock, da_value(reinterpret_cast<uintptr_t>(
                                            static_cast<DaProcessor::Backup*>(pending_backup_))));
    }
    if (!ArchiveOperationImpl::Prepare(progress)) {
        DropPending();
        return false;
    }
    String summary;
    if (GetSummary(summary) > 0)
        OperationTrace(kEventInformation, kArchiveTraceModule, OperationEvent::BackupSummary,
                       summary.Buffer());
    return true;
}

bool Backup::CommitBackup(const AutoRef<Commit>& commit) {
    if (sources_.empty() || !pending_backup_) {
        DropPending();
        return false;
    }
    DaProcessor::Backup* object = pending_backup_;
    pending_backup_ = nullptr;
    // The run's overall position goes to the operation's commit while it
    // writes (the layer reports each step only as a step).
    BackupRunProgress progress(commit, BackupRunProgress::ListedWeights());
    // The layer owns the object from here and releases it in every case.
    // The run's own answer decides: 1 when every holder was imaged and the
    // builder finished. (The error parameter alone misses a failure the
    // run reported through the callback.)
    const bool finished =
        da_set_param(P::kBackupCommit, da_value(reinterpret_cast<uintptr_t>(object))) == 1;
    // The location's pointer went with the object.
    if (Location()) Location()->ResetWriter();
    const bool clean = da_get_param(P::kError) == 0 && da_get_param(P::kCancelFlag) == 0;
    if (finished && clean) progress.Finished();
    return finished && clean;
}

bool Backup::AfterCommit(const AutoRef<Commit>& commit) {
    const bool base = ArchiveOperationImpl::AfterCommit(commit);
    const bool done = CommitBackup(commit);
    return base && done;
}

void Backup::Cancel() {
    Processor::ScopedLock hold(Lock());
    ArchiveOperationImpl::Cancel();
    if (fileProcess_) fileProcess_->Cancel();
}

void Backup::Complete() {
    DropPending();
    if (IsFileLevel()) FinishFileProcess();
    ArchiveOperationImpl::Complete();
}

// ---------------------------------------------------------------------------
// Decisions.

Common::Error Backup::OnWriteError(uint32_t volume, Common::Error reason) {
    if (QuestionHandler()) return AskWriteError(volume, reason);
    // Quiet: the prompts' own rules (the medium in the drive needs no
    // question, any other fails with the quiet-mode error they report).
    if (GetQuietMode()) return Prompts().HandleWriteEvent(volume, reason);
    // As the prompts judge it: a tape asks for its next medium too.
    DaProcessor::ImageStream* location = Location();
    const bool removable =
        location && (location->IsOptical() || location->IsTape() || location->IsRemovableDisk());
    if (reason.Failed() || !removable || volume == 1) return reason;
    // Nobody to ask for the next medium: going on would write over the
    // medium still in the drive, so the run fails as a quiet one does.
    return QuietModeError(reason);
}

Common::Error Backup::OnReadError(uint32_t volume, Common::Error reason) {
    if (QuestionHandler()) return AskReadError(volume, reason);
    // Quiet (an append reading the archive's last disc or tape): the
    // medium in the drive is read without a question, as the prompts do.
    if (GetQuietMode()) return Prompts().HandleReadEvent(volume, reason);
    if (!NeedsAnswer(Location(), reason)) return reason;
    return AskReadError(volume, reason);
}

Common::Error Backup::AskWriteError(uint32_t volume, Common::Error reason) {
    if (!QuestionHandler()) return reason;
    return Prompts().HandleWriteEvent(volume, reason);
}

Common::Error Backup::AskReadError(uint32_t volume, Common::Error reason) {
    if (!QuestionHandler()) return reason;
    return Prompts().HandleReadEvent(volume, reason);
}

Common::Error Backup::OnRestoreError(Common::Error reason) {
    if (!NeedsAnswer(Location(), reason)) return reason;
    if (GetQuietMode()) return QuietModeError();
    return reason;
}

// ---------------------------------------------------------------------------
// The file-level steps.

void Backup::SetFileProcess(std::unique_ptr<FileBackupProcess> process) {
    Processor::ScopedLock hold(Lock());
    fileProcess_ = std::move(process);
}

uint32_t Backup::RunFileLevel(const AutoRef<Processor::Progress>&) {
    return RunFileProcess(0);
}

namespace {

// The failure of a file-level run, under its own module and code: its own
// message when it has one, else the general text followed by the error.
constexpr uint32_t kUnknownBackupErrorMessage = 1290;
void ReportRunFailure(const Common::Error& e) {
    const uint32_t number = e.Code();
    const String own = Processor::ErrorText(e);
    if (!own.isEmpty()) {
        const Variant args[] = {Variant::FromError(e)};
        Processor::TraceMessage(kEventError, number >> 16, number & 0xFFFF, String(u"{0}"), args,
                                1);
        return;
    }
    String general = Processor::MessageString(kUnknownBackupErrorMessage);
    if (general.isEmpty()) general = String(u"Unknown error during backup operation.");
    const Variant args[] = {Variant::FromString(general), Variant::FromError(e)};
    Processor::TraceMessage(kEventError, number >> 16, number & 0xFFFF, String(u"{0}\n{1}"), args,
                            2);
}

}  // namespace

uint32_t Backup::RunFileProcess(uint32_t argument) {
    if (!fileProcess_) return 1;
    // The process's cancel reaches only work that is running: a cancel that
    // came before (or while the walk ended) must not let the output close
    // as a finished archive.
    if (IsCancelled()) return 2;
    Common::Error e = fileProcess_->Run(argument);
    if (!e.Failed() && IsCancelled()) return 2;
    if (!e.Failed()) e = fileProcess_->CompleteOutput();
    if (!e.Failed()) return 0;
    if (e.Code() == Processor::Err::Cancelled) return 2;
    ReportRunFailure(e);
    return 1;
}

void Backup::FinishFileProcess() {
    Processor::ScopedLock hold(Lock());
    fileProcess_.reset();
    if (Location()) Location()->Release();
}

void Backup::CancelFileProcess() {
    Processor::ScopedLock hold(Lock());
    if (fileProcess_) fileProcess_->Cancel();
}

// ---------------------------------------------------------------------------
// Texts.

namespace {

// A text of an object of the disk list, as its column shows it.
String Column(const AutoRef<Holder>& object, uint32_t column) {
    String out;
    AutoRef<Processor::TextInterface> texts =
        Processor::QueryFrom<Processor::TextInterface>(object.Get());
    if (texts && !texts->GetText(column, out, 0)) out = String();
    return out;
}

// The texts of the disk list's columns used here.
constexpr uint32_t kNameColumn = 0;
constexpr uint32_t kSizeColumn = 8;
constexpr uint32_t kModelColumn = 11;
constexpr uint32_t kFileSystemColumn = 18;

// A disk as a person finds it in the disk list: its name (the number, or
// the device name), model and size.
String DiskSourceText(uint32_t disk_id) {
    const AutoRef<Holder> disk = MakeDisk(disk_id);
    String out = Column(disk, kNameColumn);
    const String model = Column(disk, kModelColumn);
    if (!model.isEmpty()) {
        out += String(u": ");
        out += model;
    }
    out += String(u", ");
    out += Column(disk, kSizeColumn);
    return out;
}

// A partition: disk and partition number, its name (its label, or its file
// system, with its letter), the file system beside a label, its size.
String PartitionSourceText(uint32_t holder_id) {
    // The partition is selected: its disk's number is read before the
    // objects are made.
    const uint64_t disk = da_get_param(P::kDiskNum);
    const AutoRef<Holder> object = MakePartition(holder_id);
    AutoRef<Partition> part = Processor::QueryFrom<Partition>(object.Get());
    String out(u"Partition ");
    out += String::FromUtf8(std::to_string(disk).c_str());
    out += String(u"-");
    out += String::FromUtf8(std::to_string(part ? part->Number() : 0).c_str());
    out += String(u": ");
    out += Column(object, kNameColumn);
    if (part && !part->Label().isEmpty()) {
        out += String(u", ");
        out += Column(object, kFileSystemColumn);
    }
    out += String(u", ");
    out += Column(object, kSizeColumn);
    return out;
}

}  // namespace

int32_t Backup::DescribeSources(String& out) {
    out = String();
    SelectionSaver saved;
    for (const BackupSource& s : sources_) {
        if (s.kind == BackupSource::kDisk) {
            out += DiskSourceText(s.id);
        } else {
            da_set_param(P::kId, s.id);
            out += PartitionSourceText(s.id);
        }
        out += String(u", ");
    }
    if (selection_)
        for (const String& p : selection_->include) {
            out += p;
            out += String(u", ");
        }
    da_get_param(P::kError);
    if (out.length() >= 2) out = String(std::u16string(out.Buffer(), out.length() - 2).c_str());
    return out.length();
}

namespace {

// The summary of a backup (message 1345 when the catalogue holds it): a
// choice on each setting, so that only what was chosen is shown.
constexpr uint32_t kBackupSummaryMessage = 1345;
constexpr char16_t kBackupSummaryPattern[] =
    u"<bold>Create {4,choice,0#Full|1#Incremental|2#Differential} Backup Archive</bold><endl/>"
    u"<indent value=4>Source: {0}<endl/>"
    u"{8,choice,0#Location: {1}|1#File: {1}}<endl/>"
    u"{7,choice,0#|1#Description: {2}<endl/>}"
    u"Compression: {6,choice,0#None|1#Normal|2#High|3#Maximum}<endl/>"
    u"{3,choice,0#|1#<textcolor value=0xff0000>The archive is protected by a "
    u"password</textcolor><endl/>}"
    u"{4,choice,0#{5,choice,0#Incremental backups of this archive are not allowed<endl/>|1#}|1#|"
    u"2#}"
    u"{9,choice,0#|1#Split into files of {10}<endl/>}"
    u"{11,choice,0#|1#Exclude: {12}<endl/>}"
    u"{13,choice,0#|1#Masks: {14}<endl/>}"
    u"{15,choice,0#|1#Ask for the first media<endl/>|2#Ask before tape overwriting<endl/>}"
    u"</indent>";

// The masks as the summary lists them: each followed by ", ", the list cut
// after 15 characters with "; ..." after it.
String MaskListText(const std::vector<String>& masks) {
    std::u16string list;
    for (const String& m : masks) {
        list.append(m.Buffer(), size_t(m.length()));
        list += u", ";
    }
    if (list.size() > 15) {
        list.resize(15);
        list += u"; ...";
    }
    return String(list.c_str());
}

}  // namespace

int32_t Backup::GetSummary(String& out) {
    String sources, where;
    DescribeSources(sources);
    DaProcessor::ImageStream* location = Location();
    if (location) location->GetDisplayName(where);
    String password;
    const bool protectedArchive = GetPassword(password) && !password.isEmpty();
    const bool fileLocation = location && (location->IsLocalDisk() || location->IsRemovableDisk() ||
                                           (location->IsNetwork() && !location->IsBackupServer()) ||
                                           location->IsOtherMedia());
    const int64_t split = SplitSize();
    const bool splitSet = split > 0 && split != INT64_MAX;
    String splitText;
    if (splitSet) {
        std::unique_ptr<Processor::SizeFormat> size(Processor::SizeFormat::create());
        size->Format(splitText, double(split), Processor::SizeUnits::kAuto, -1);
    }
    std::u16string labels;
    const struct {
        uint32_t bit;
        const char16_t* label;
    } kLabels[] = {{kExcludeHidden, u"Hidden files"},
                   {kExcludeSystem, u"System files"},
                   {kExcludeByMask, u"Files matching mask"}};
    for (const auto& l : kLabels) {
        if (!HasExclusionFlag(l.bit)) continue;
        if (!labels.empty()) labels += u", ";
        labels += l.label;
    }
    uint32_t media = 0;
    if (location && !location->IsHiddenZone()) {
        if (location->IsTape() && overwriteTape_)
            media = 2;
        else if (!location->IsLocalDisk() && silentMedia_)
            media = 1;
    }
    const uint32_t mode = AppendMode() < 3 ? AppendMode() : 0;
    // Names, labels, paths and masks come from disks and people: never
    // mark-up.
    const Variant args[] = {
        Variant::FromString(Processor::ProtectMarkup(sources)),
        Variant::FromString(Processor::ProtectMarkup(where)),
        Variant::FromString(Processor::ProtectMarkup(backupDescription_)),
        Variant::FromULong(protectedArchive ? 1 : 0),
        Variant::FromULong(mode),
        Variant::FromULong(incrementalAllowed_ ? 1 : 0),
        Variant::FromULong(compression_ <= 3 ? compression_ : 1),
        Variant::FromULong(backupDescription_.isEmpty() ? 0 : 1),
        Variant::FromULong(fileLocation ? 1 : 0),
        Variant::FromULong(splitSet ? 1 : 0),
        Variant::FromString(splitText),
        Variant::FromULong(exclusion_ != 0 ? 1 : 0),
        Variant::FromString(String(labels.c_str())),
        Variant::FromULong(HasExclusionFlag(kExcludeByMask) ? 1 : 0),
        Variant::FromString(Processor::ProtectMarkup(MaskListText(masks_))),
        Variant::FromULong(media),
    };
    String pattern = Processor::MessageString(kBackupSummaryMessage);
    if (pattern.isEmpty()) pattern = String(kBackupSummaryPattern);
    std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::create());
    out = String();
    format->Format(out, pattern, args, uint32_t(std::size(args)));
    return out.length();
}

}  // namespace Tessarin
