#include "processor/backup/check_operation.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "processor/backup/servpart/qlz_store.h"
#include "processor/catalogue.h"
#include "processor/diskadm/da_archive_check.h"
#include "processor/diskadm/da_archive_image.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/errors_runtime.h"
#include "processor/mutex.h"
#include "processor/nls/message_format.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_verify.h"
#include "resizer/backup/sequential_stream.h"

namespace Tessarin {

using namespace DaProcessor;
using Processor::AutoRef;
using Processor::String;
using Processor::Variant;
namespace P = DaParam;

namespace {

FileArchiveVerifier& Verifier() {
    static FileArchiveVerifier verifier;
    return verifier;
}

resizer::BackupImageReaderImp* ImageReaderOf(archive_access* archive) {
    auto* image = dynamic_cast<ImageReaderArchive*>(archive);
    return image ? dynamic_cast<resizer::BackupImageReaderImp*>(image->reader()) : nullptr;
}

// The verification's progress as the administration layer's progress hook
// takes it: 32-bit counts (both scaled by the smallest shift that brings the
// total below 2^32) that never go back, so that the step shown rises from 0
// to its end across every stream of the archive.
class CheckProgress {
public:
    void Report(uint64_t done, uint64_t total) {
        if (!started_) {
            while ((total >> shift_) > UINT32_MAX) ++shift_;
            total_ = uint32_t(total >> shift_);
        }
        const uint32_t now = uint32_t(std::min(done, total) >> shift_);
        if (started_ && now <= done_) return;
        started_ = true;
        done_ = now;
        DaHooks::CallProgress(nullptr, 1, std::min(done_, total_), total_);
    }
    // The end of a sound check: the whole archive (size bytes) was read.
    void Finish(uint64_t size) {
        if (!started_) Report(0, size);
        DaHooks::CallProgress(nullptr, 1, total_, total_);
    }

private:
    bool started_ = false;
    uint32_t shift_ = 0;
    uint32_t total_ = 0;
    uint32_t done_ = 0;
};

// The image verification over the reader behind an archive computer. The
// check reads the whole archive once, so its length is the archive's size
// in bytes, and its progress is the verification's position in it.
class ImageChecker final : public ArchiveChecker {
public:
    uint64_t Size(archive_access* archive) override {
        resizer::BackupImageReaderImp* reader = ImageReaderOf(archive);
        if (!reader) return 0;
        try {
            return resizer::ArchiveSize(reader->ArchiveStream());
        } catch (const Common::Error&) {
            // An archive whose size cannot be had is planned as a short
            // check; the check itself reports the read error.
            return 0;
        }
    }
    Common::Error Check(archive_access* archive, const std::atomic<uint8_t>* cancel) override {
        resizer::BackupImageReaderImp* reader = ImageReaderOf(archive);
        if (!reader)
            return Common::Error(COMMON_HERE, resizer::Err::Internal,
                                 "Internal error: the archive is not an image archive");
        CheckProgress progress;
        try {
            const Common::Error e = resizer::CheckImages(
                *reader, cancel,
                [&progress](uint64_t done, uint64_t total) { progress.Report(done, total); });
            if (!e.Failed()) progress.Finish(resizer::ArchiveSize(reader->ArchiveStream()));
            return e;
        } catch (const Common::Error& e) {
            return e;
        }
    }
};

Common::Error Verify(FileBackupReader* reader) {
    if (!reader) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
    if (!Verifier()) return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotSupported);
    return Verifier()(*reader);
}

void ReportInvalid(const Common::Error& e) {
    ReportError(e, u"Verification failed. The backup archive is invalid.");
}

}  // namespace

void SetFileArchiveVerifier(FileArchiveVerifier verifier) {
    Verifier() = std::move(verifier);
}

void InstallImageArchiveChecker() {
    static ImageChecker checker;
    if (!ArchiveCheckerSlot()) SetArchiveChecker(&checker);
}

CheckArchive::CheckArchive(std::function<std::unique_ptr<rio_dir>()> provider)
    : TsImageArchive(provider), provider_(provider) {}

CheckArchive::~CheckArchive() {
    imageChecks_.clear();
    fileChecks_.clear();
}

bool CheckArchive::IsFileCheck() {
    if (Location() && Location()->IsHiddenZone()) return false;
    return ArchiveKind() == kFileLevelArchive;
}

void CheckArchive::StartArchiveCheck(TsImageArchive& archive) {
    const da_value computer = archive.GetComputerId(nullptr);
    if (!computer) return;
    da_set_param(P::kTmp, 0);
    da_set_param(P::kComputer, computer);
    da_set_param(P::kArchiveCheck, 0);
    da_set_param(P::kTmp, 1);
}

bool CheckArchive::PrepareHiddenZone() {
    std::shared_ptr<BackupPlace> place = Location()->GetPlace();
    std::unique_ptr<rio_dir> directory = place ? place->LocalDirectory() : nullptr;
    if (!directory) return false;
    PitList files, images;
    ListPits(directory.get(), kPlaceFileArchive, files);
    ListImagePits(directory.get(), images);
    // Each archive once, however many of its increments are listed.
    std::set<std::u16string> seen;
    for (const PitRecord& pit : files) {
        if (!seen.insert(pit.fileName).second) continue;
        auto check = std::make_unique<CheckArchive>(provider_);
        check->SetQuietMode(GetQuietMode());
        String password;
        if (GetPassword(password)) check->SetArchivePassword(password);
        CheckArchive& c = *check;
        fileChecks_.push_back(std::move(check));
        if (!c.OpenArchiveFile(String(pit.fileName), directory.get())) return false;
        if (c.OpenForReading() != kOpened) return false;
    }
    for (const PitRecord& pit : images) {
        if (!seen.insert(pit.fileName).second) continue;
        auto archive = std::make_unique<TsImageArchive>(provider_);
        String password;
        if (GetPassword(password)) archive->SetArchivePassword(password);
        TsImageArchive& a = *archive;
        imageChecks_.push_back(std::move(archive));
        if (!a.OpenArchiveFile(String(pit.fileName), directory.get())) return false;
        if (a.OpenForReading() != kOpened) return false;
        StartArchiveCheck(a);
    }
    return true;
}

bool CheckArchive::Prepare(const AutoRef<Processor::Progress>& progress) {
    Reset();
    fileCancelled_ = false;
    InstallImageArchiveChecker();
    if (!Location() || !Initialize()) return false;
    if (Location()->IsHiddenZone()) {
        if (!PrepareHiddenZone()) return false;
    } else if (Location()->IsBackupServer()) {
        // No backup-server client is part of this system: the listing of
        // its archives cannot be had.
        if (!ConnectLocation()) return false;
        if (OpenForReading() != kOpened) return false;
    } else {
        bool asked = false;
        for (int round = 0;; ++round) {
            const int opened = OpenForReading();
            if (opened == kOpened) break;
            if (opened != kOpenFailed || round >= 64) return false;
            if (!Location()->IsOptical() && !Location()->IsRemovableDisk()) return false;
            Common::Error last = LastOpenError();
            if (!asked && Location()->IsOptical())
                last = Common::MakeErrorRecord(COMMON_HERE, Processor::Err::NotFound);
            asked = true;
            if (OnReadError(0, last).Failed()) return false;
            // The disc in the drive may hold a later volume of the archive
            // under its own number.
            if (Location()->IsOptical() && FindArchiveOnDisc()) break;
        }
        if (ArchiveKind() != kFileLevelArchive) StartArchiveCheck(*this);
    }
    return ArchiveOperationImpl::Prepare(progress);
}

namespace {

// Whether the name is stem, a non-zero decimal number, extension: a volume
// of the archive stem.extension as a disc holds it.
bool IsNumberedVolume(const std::u16string& name, const std::u16string& stem,
                      const std::u16string& extension) {
    if (name.size() <= stem.size() + extension.size()) return false;
    if (name.compare(0, stem.size(), stem) != 0) return false;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    bool nonZero = false;
    for (size_t i = stem.size(); i < name.size() - extension.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return false;
        nonZero |= name[i] != u'0';
    }
    return nonZero;
}

}  // namespace

bool CheckArchive::FindArchiveOnDisc() {
    auto* file = dynamic_cast<ArchiveFile*>(Location());
    if (!file) return false;
    const String first = file->GetName();
    std::vector<String> names;
    if (!file->ListFolder(names)) return false;
    const std::u16string name = first.ToU16();
    const size_t dot = name.rfind(u'.');
    const std::u16string stem = dot == std::u16string::npos ? name : name.substr(0, dot);
    const std::u16string extension = dot == std::u16string::npos ? u"" : name.substr(dot);
    for (const String& entry : names) {
        if (!IsNumberedVolume(entry.ToU16(), stem, extension)) continue;
        file->SetName(entry);
        if (OpenForReading() == kOpened) return true;
    }
    file->SetName(first);
    return false;
}

uint32_t CheckArchive::VerifyFileArchive() {
    String summary;
    GetSummary(summary);
    OperationTrace(kEventInformation, kCheckTraceModule, OperationEvent::CheckSummary,
                   summary.Buffer());
    if (fileCancelled_) return 2;
    const Common::Error e = Verify(CurrentFileReader());
    if (!e.Failed()) return 0;
    if (e.Code() == Processor::Err::Cancelled) return 2;
    ReportInvalid(e);
    return 1;
}

uint32_t CheckArchive::RunFileLevel(const AutoRef<Processor::Progress>&) {
    return VerifyFileArchive();
}

bool CheckArchive::RunFileChecks() {
    bool failed = false;
    if (!fileChecks_.empty()) {
        uint32_t start = 0, end = 0;
        const char16_t *startText = nullptr, *endText = nullptr;
        ImageStream* first = fileChecks_.front()->Location();
        if (first && first->IsHiddenZone()) {
            start = OperationEvent::ZoneFilesStarted;
            end = OperationEvent::ZoneFilesDone;
            startText = u"Verification of file archive in Qorvane Lockzone is started.";
            endText = u"Verification of file archive in Qorvane Lockzone is complete.";
        } else if (first && first->IsBackupServer()) {
            start = OperationEvent::ServerFilesStarted;
            end = OperationEvent::ServerFilesDone;
            startText = u"Verification of file archive in personal backup place is started.";
            endText = u"Verification of file archive in personal backup place is complete.";
        }
        if (startText) OperationTrace(kEventInformation, kCheckTraceModule, start, startText);
        for (const std::unique_ptr<CheckArchive>& check : fileChecks_) {
            if (fileCancelled_ || IsCancelled()) return false;
            const Common::Error e = Verify(check->CurrentFileReader());
            if (!e.Failed()) continue;
            if (e.Code() == Processor::Err::Cancelled) return false;
            // The remaining archives are still checked; the answer tells.
            ReportInvalid(e);
            failed = true;
        }
        if (endText) OperationTrace(kEventInformation, kCheckTraceModule, end, endText);
    }
    String summary;
    GetSummary(summary);
    OperationTrace(kEventInformation, kCheckTraceModule, OperationEvent::CheckSummary,
                   summary.Buffer());
    return !failed && !IsCancelled() && !fileCancelled_;
}

bool CheckArchive::AfterCommit(const AutoRef<Commit>& commit) {
    const bool base = ArchiveOperationImpl::AfterCommit(commit);
    const bool files = RunFileChecks();
    return base && files;
}

void CheckArchive::Cancel() {
    Processor::ScopedLock hold(Lock());
    fileCancelled_ = true;
    ArchiveOperationImpl::Cancel();
    // A file-level verification runs inside its reader: the reader stops
    // it, or the cancel would wait for the whole archive to be read.
    if (FileBackupReader* reader = CurrentFileReader()) reader->Cancel();
    for (const std::unique_ptr<CheckArchive>& check : fileChecks_)
        if (FileBackupReader* reader = check->CurrentFileReader()) reader->Cancel();
}

void CheckArchive::Complete() {
    ArchiveOperationImpl::Complete();
    Reset();
}

void CheckArchive::Reset() {
    // A cancel from another thread walks the file checks.
    Processor::ScopedLock hold(Lock());
    imageChecks_.clear();
    fileChecks_.clear();
}

Common::Error CheckArchive::OnReadError(uint32_t volume, Common::Error reason) {
    if (QuestionHandler()) return AskReadError(volume, reason);
    // Quiet: the prompts' own rules (the first medium in the drive is read
    // without a question, any other fails with the quiet-mode error).
    if (GetQuietMode()) return Prompts().HandleReadEvent(volume, reason);
    if (!NeedsAnswer(Location(), reason)) return reason;
    if (reason.Failed() || volume == 1) return reason;
    // Nobody to ask for the medium: reading on would read the one still in
    // the drive, so the check fails as a quiet one does.
    return QuietModeError(reason);
}

Common::Error CheckArchive::AskReadError(uint32_t volume, Common::Error reason) {
    if (!QuestionHandler()) return reason;
    return Prompts().HandleReadEvent(volume, reason);
}

Common::Error CheckArchive::OnRestoreError(Common::Error reason) {
    if (!NeedsAnswer(Location(), reason)) return reason;
    if (GetQuietMode()) return QuietModeError();
    return reason;
}

Common::Error CheckArchive::OnWriteError(uint32_t, Common::Error reason) {
    if (!NeedsAnswer(Location(), reason)) return reason;
    if (GetQuietMode()) return QuietModeError();
    return reason;
}

namespace {

// The summary of a check (message 1346 when the catalogue holds it).
constexpr uint32_t kCheckSummaryMessage = 1346;
constexpr char16_t kCheckSummaryPattern[] =
    u"<bold>Backup Archive Validation</bold><endl/>"
    u"<indent value=4>Archive: {3,choice,0#{0}|1#\"{0}\"}<endl/>"
    u"{5,choice,0#|1#Type: File<endl/>|2#Type: Image<endl/>}"
    u"{4,choice,0#|0<Increments: {4}<endl/>}"
    u"{7,choice,0#|1#Description: {2}<endl/>}"
    u"{5,choice,0#|1#Created: {6}<endl/>|2#Created: {6}<endl/>}"
    u"</indent>";

}  // namespace

int32_t CheckArchive::GetSummary(String& out) {
    // The summary tells what the archive is: it is opened to be read.
    if (Location() && Location()->GetOpenState() == 2) OpenForReading();
    String where, description;
    if (Location()) Location()->GetDisplayName(where);
    uint32_t type = 0, increments = 0;
    int64_t newest = 0;  // milliseconds since 1970
    if (FileBackupReader* files = CurrentFileReader()) {
        type = 1;
        const uint32_t slots = files->SlotCount();
        // One increment is the archive itself.
        increments = slots > 1 ? slots : 0;
        for (uint32_t slot = 1; slot <= slots; ++slot) {
            FileBackupSlot record;
            if (!files->GetSlot(slot, record) || record.timeMilliseconds < newest) continue;
            newest = record.timeMilliseconds;
            description = record.description;
        }
    } else if (resizer::BackupImageReader* r = CurrentImageReader()) {
        type = 2;
        if (const std::vector<uint8_t>* c = r->GetArchiveComment())
            description = DecodeDescription(*c);
        for (uint32_t i = 0; i < r->GetItemCount(); ++i)
            newest = std::max<int64_t>(newest, int64_t(r->GetImageTime(i)) * 1000);
    }
    const bool fileLocation = Location() && Location()->IsFileArchive();
    String created;
    if (type != 0 && newest > 0) {
        std::unique_ptr<Processor::MessageFormat> date(Processor::MessageFormat::create());
        const Variant when = Variant::FromDate(double(newest));
        date->Format(created, String(u"{0,date_time}"), &when, 1);
    }
    // The location's name and the description come from outside: never
    // mark-up.
    const Variant args[] = {
        Variant::FromString(Processor::ProtectMarkup(where)),
        Variant::FromString(String()),
        Variant::FromString(Processor::ProtectMarkup(description)),
        Variant::FromULong(fileLocation ? 1 : 0),
        Variant::FromULong(increments),
        Variant::FromULong(type),
        Variant::FromString(created),
        Variant::FromULong(description.isEmpty() ? 0 : 1),
    };
    String pattern = Processor::MessageString(kCheckSummaryMessage);
    if (pattern.isEmpty()) pattern = String(kCheckSummaryPattern);
    std::unique_ptr<Processor::MessageFormat> format(Processor::MessageFormat::create());
    out = String();
    format->Format(out, pattern, args, uint32_t(std::size(args)));
    return out.length();
}

}  // namespace Tessarin
