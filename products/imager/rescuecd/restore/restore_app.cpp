#include "products/imager/rescuecd/restore/restore_app.h"

#include <strings.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "backup/file_writer/multi_volume_reader.h"
#include "file/dir.h"
#include "file/mount/mount_manager.h"
#include "file/mount/volume/linux_mount_manager.h"
#include "fox_supp/app_busy_guard.h"
#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_error_dialog.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_password_dialog.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/errors_runtime.h"
#include "products/imager/rescuecd/restore/from_cd_callback.h"
#include "products/imager/rescuecd/restore/fxq_finish_dialog.h"
#include "products/imager/rescuecd/restore/kestrel_texts.h"
#include "products/imager/rescuecd/restore/restore_plan.h"
#include "products/imager/rescuecd/restore/volume_set_check.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/image_reader.h"
#include "toolkit/fx_top_window.h"

FXIMPLEMENT_ABSTRACT(RestoreApp, FXQDaApp, nullptr, 0)

namespace {

namespace P = DaParam;
using namespace Kestrel;

// The second optical kind of the drive list, beside the CD-ROM drive.
constexpr uint32_t kDriveOptical = 134;

std::u16string Utf16(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

// The question listing every machine disk that the commit overwrites.
FXString OverwriteText(const RestorePlan& plan) {
    FXString lines(u"\n\n");
    for (const PlannedDisk& d : plan.disks) {
        const uint64_t megabytes = d.sectors / 2048;
        // A device without a model (a loop or virtual disk) by its name.
        const std::u16string& shown = d.model.empty() ? d.name : d.model;
        const FXString model = shown.empty() ? FXString(u"?") : FXString(shown.c_str());
        const AnyValue args[] = {AnyValue(d.number), AnyValue(double(megabytes)), AnyValue(model)};
        lines += AnyValue::formatMarkup(Text(Msg::OverwriteDisk), args, 3);
        lines += FXString(u"\n");
    }
    lines += FXString(u"\n");
    const AnyValue list(lines);
    return AnyValue::formatMessage(Text(Msg::OverwriteQuestion), &list, 1);
}

uint64_t Megabytes(uint64_t sectors) {
    return sectors / 2048;
}

// The refusal: which machine disk, both sizes and the cause, and that
// nothing was written.
FXString RefusalText(const RestorePlan& plan) {
    const DiskFit& f = plan.refusal;
    uint32_t pattern = Msg::DiskUnsupported;
    switch (f.cause) {
        case DiskFit::Cause::ReadOnly:
            pattern = Msg::DiskReadOnly;
            break;
        case DiskFit::Cause::TooSmall:
            pattern = Msg::DiskTooSmall;
            break;
        case DiskFit::Cause::OtherGeometry:
            pattern = Msg::DiskOtherGeometry;
            break;
        case DiskFit::Cause::Locked:
            pattern = Msg::DiskLocked;
            break;
        case DiskFit::Cause::Fits:
        case DiskFit::Cause::Unsupported:
            break;
    }
    const AnyValue args[] = {AnyValue(plan.refused_number),
                             AnyValue(double(Megabytes(f.local_sectors))),
                             AnyValue(double(Megabytes(f.archive_sectors))),
                             AnyValue(f.local_heads),
                             AnyValue(f.local_per_track),
                             AnyValue(f.archive_heads),
                             AnyValue(f.archive_per_track)};
    FXString text = Text(Msg::CannotRestore);
    text += FXString(u"\n\n");
    text += AnyValue::formatMessage(Text(pattern), args, 7);
    text += FXString(u"\n\n");
    text += Text(Msg::NothingWritten);
    return text;
}

// After a commit that failed or was cancelled: what each planned disk
// holds now, and what the person can do.
FXString OutcomeText(uint32_t headline, const RestorePlan& plan,
                     const std::vector<DiskOutcome>& outcomes) {
    FXString text = Text(headline);
    text += FXString(u"\n");
    for (size_t i = 0; i < plan.disks.size() && i < outcomes.size(); ++i) {
        const PlannedDisk& d = plan.disks[i];
        const uint32_t line = outcomes[i] == DiskOutcome::PartlyWritten ? Msg::DiskPartlyWritten
                              : outcomes[i] == DiskOutcome::Restored    ? Msg::DiskRestored
                                                                        : Msg::DiskNotWritten;
        const AnyValue args[] = {AnyValue(d.number), AnyValue(double(Megabytes(d.sectors)))};
        text += FXString(u"\n");
        text += AnyValue::formatMessage(Text(line), args, 2);
    }
    text += FXString(u"\n\n");
    text += Text(Msg::WhatToDo);
    return text;
}

// The refusal of a volume set that is not whole: which volume, under
// which file name, and that nothing was written.
FXString VolumeSetRefusal(const VolumeSetCheck& check) {
    const AnyValue args[] = {AnyValue(check.volume), AnyValue(FXString(check.file.c_str()))};
    FXString text = Text(Msg::CannotRestore);
    text += FXString(u"\n\n");
    const uint32_t what = check.fault == VolumeSetCheck::Fault::Missing ? Msg::VolumeMissing
                          : check.fault == VolumeSetCheck::Fault::Short ? Msg::VolumeShort
                                                                        : Msg::VolumeForeign;
    text += AnyValue::formatMarkup(Text(what), args, 2);
    text += FXString(u"\n\n");
    text += Text(Msg::NothingWritten);
    return text;
}

// Whether every stream's chunk map decodes, from the tails that were just
// kept (no data is read, so no disc is asked for): a map that does not
// would fail the copy after it began to write.
bool StreamMapsDecode(resizer::BackupImageReader& reader) {
    for (uint32_t i = 0; i < reader.GetItemCount(); ++i) {
        if (reader.GetItemKind(i) != uint32_t(resizer::ItemKind::PartitionStream)) continue;
        try {
            reader.OpenStream(i);
        } catch (const Common::Error&) {
            return false;
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// The password as UTF-8 in a buffer of its own length: a long one is
// never cut, so that its tail is checked too.
bool PasswordOpens(resizer::BackupImageReader& reader, const FXString& password) {
    std::string bytes;
    password.str().toUTF8String(bytes);
    const bool ok =
        reader.CheckPassword(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    explicit_bzero(bytes.data(), bytes.size());
    return ok;
}

// The file when it opens as an image archive by itself; the reader that
// tried it is gone, and the file is opened again for the caller.
std::unique_ptr<ri_file> OpenPlainArchive(rio_dir& folder, const std::u16string& name) {
    std::unique_ptr<ri_file> file(folder.OpenFile(name.c_str(), false));
    folder.ResetError();
    if (!file || file->Failed()) return nullptr;
    std::unique_ptr<resizer::BackupImageReader> probe;
    if (resizer::CreateBackupImageReader(std::move(file), probe).Failed() || !probe) return nullptr;
    probe.reset();
    file.reset(folder.OpenFile(name.c_str(), false));
    folder.ResetError();
    if (!file || file->Failed()) return nullptr;
    return file;
}

}  // namespace

RestoreApp::RestoreApp() : FXQDaApp(Text(Msg::Application), Text(Msg::Maker)) {
    // An error that escapes an event handler is shown, not only printed.
    FXQInstallErrorDialog();
}

RestoreApp::~RestoreApp() = default;

int32_t RestoreApp::run() {
    if (!isDisplayOpen()) return Status::Failed;
    setRunning(true);
    enableRefresh();
    FXString failure;
    const int32_t status = restore(failure);
    if (!failure.empty())
        ShowMessageBox(getRootWindow(), FXQBoxStyle::Error, FXString(), failure, 0);
    return status;
}

std::unique_ptr<ri_file> RestoreApp::findArchive(bool& notLast, FXString& refusal) {
    // The drives are scanned again each time: the person may have put a
    // disc in, or the drive have come up, since the last look.
    ProgramMountManager().begin();
    rio_dir* root = GetMountRootDirectory();
    if (!root) return nullptr;
    std::u16string drive;
    {
        std::unique_ptr<i_dir::iterator> it(root->Iterate());
        for (; it && it->Succeeded(); it->Next()) {
            const uint32_t kind = it->GetType();
            if (kind == kDriveCdRom || kind == kDriveOptical) {
                drive = Utf16(it->GetName());
                break;
            }
        }
        root->ResetError();
    }
    if (drive.empty()) return nullptr;
    std::unique_ptr<rio_dir> folder(root->OpenDirectory(drive.c_str()));
    root->ResetError();
    if (!folder || folder->Failed()) return nullptr;
    std::unique_ptr<i_dir::iterator> it(folder->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        const std::u16string name = Utf16(it->GetName());
        if (name.empty() || name == u"." || name == u"..") continue;
        const std::u16string path = drive + u"\\" + name;
        Common::Error error;
        std::unique_ptr<backupmedia::MultiFileArchiveReader> reader =
            backupmedia::CreateMultiFileArchiveReader(root, path.c_str(), MakeFromCDCallBack(this),
                                                      error);
        root->ResetError();
        if (reader) {
            // Volumes that lie together on this disc are all there and
            // all this archive's, or the restore is refused now.
            const VolumeSetCheck volumes = CheckVolumeSet(*folder, *reader);
            if (!volumes.ok()) refusal = VolumeSetRefusal(volumes);
            return reader;
        }
        if (error.Code() == Processor::Err::NotLastVolume) notLast = true;
        if (error.Code() == Processor::Err::NotLastVolume || VolumePromptCancelled()) continue;
        // Not a volume: an archive written as one plain file, as the image
        // tool writes it, when the image reader takes it.
        if (std::unique_ptr<ri_file> plain = OpenPlainArchive(*folder, name)) return plain;
    }
    return nullptr;
}

int32_t RestoreApp::restore(FXString& failure) {
    FXWindow* root = getRootWindow();
    // 1. An archive in the root of the first optical drive.
    std::unique_ptr<ri_file> stream;
    for (;;) {
        bool notLast = false;
        ClearVolumePromptCancelled();
        FXString refusal;
        {
            AppBusyGuard busy(this);
            stream = findArchive(notLast, refusal);
        }
        if (!refusal.empty()) {
            failure = refusal;
            return Status::Failed;
        }
        if (stream) break;
        const uint32_t pressed =
            uint32_t(ShowMessageBox(root, FXQBoxStyle::Confirmation, FXString(),
                                    Text(notLast ? Msg::InsertLastVolume : Msg::NoImages),
                                    FXQBoxButton::Ok | FXQBoxButton::Cancel));
        if (pressed != FXQBoxButton::Ok) return Status::Cancelled;
    }

    // 2. The image reader over it.
    std::unique_ptr<resizer::BackupImageReader> reader;
    {
        AppBusyGuard busy(this);
        resizer::CreateBackupImageReader(std::move(stream), reader);
    }
    // A volume prompt cancelled while the archive was read is the
    // person's choice, not a failure to show.
    if (!reader && VolumePromptCancelled()) return Status::Cancelled;
    if (!reader) {
        failure = Text(Msg::CannotOpenArchive);
        return Status::Failed;
    }

    // 3. The password, as often as the person tries.
    static const uint8_t kNothing = 0;
    if (!reader->CheckPassword(&kNothing, 0)) {
        for (;;) {
            auto* dialog = new FXQPasswordDialog(root, Text(Msg::ProductName),
                                                 Text(Msg::PasswordProtected), 0x320000);
            const int32_t accepted = dialog->execute(PLACEMENT_SCREEN);
            const FXString password = dialog->getPassword();
            dialog->wipeFields();
            delete dialog;
            if (!accepted) return Status::Cancelled;
            FXString held = password;
            const bool ok = PasswordOpens(*reader, held);
            if (ok) break;
            ShowMessageBox(root, FXQBoxStyle::Error, FXString(), Text(Msg::WrongPassword), 0);
        }
    }

    // A file that goes on past its archive's last complete end (a cut
    // file, an interrupted backup) opened at that end: its last image is
    // not the last one written, and this program has no choice of image to
    // offer. Refused before anything is planned, naming what remains.
    if (resizer::ArchiveEndRecovered(*reader)) {
        const std::string report = resizer::RecoveredEndReport(*reader);
        const AnyValue what(FXString(icu::UnicodeString::fromUTF8(report)));
        failure = AnyValue::formatMarkup(Text(Msg::CutArchive), &what, 1);
        return Status::Failed;
    }

    // Every partition's index now, while the disc with the archive's end
    // is in: the restore then reads its data front to back and asks for
    // each disc once.
    Common::Error tails;
    {
        AppBusyGuard busy(this);
        tails = reader->ReadStreamTails();
    }
    if (VolumePromptCancelled()) return Status::Cancelled;
    // An index that does not read or decode now would fail the copy after
    // it began to write: refused while the disks are untouched.
    bool maps = !tails.Failed();
    if (maps) {
        AppBusyGuard busy(this);
        maps = StreamMapsDecode(*reader);
    }
    if (VolumePromptCancelled()) return Status::Cancelled;
    if (!maps) {
        failure = Text(Msg::CannotRestore);
        failure += FXString(u"\n\n");
        failure += Text(Msg::ArchiveDamaged);
        failure += FXString(u"\n\n");
        failure += Text(Msg::NothingWritten);
        return Status::Failed;
    }

    // 4. The plan, then the question, then the commit.
    RestorePlan plan;
    {
        AppBusyGuard busy(this);
        Processor::ScopedLock hold(daLock());
        da_set_param(P::kOpenArchive, da_value(uintptr_t(reader.release())));
        if (da_get_param(P::kError) != 0 || !da_get_param(P::kComputerArchive)) {
            if (VolumePromptCancelled()) return Status::Cancelled;
            failure = Text(Msg::CannotRestore);
            return Status::Failed;
        }
        plan = PlanRestore(da_get_param(P::kComputer));
    }
    if (plan.state != RestorePlan::State::Planned && VolumePromptCancelled())
        return Status::Cancelled;
    if (plan.state == RestorePlan::State::Refused) {
        failure = RefusalText(plan);
        return Status::Failed;
    }
    if (plan.state == RestorePlan::State::NothingMatched) {
        failure = Text(Msg::NoDisksInArchive);
        return Status::Failed;
    }
    constexpr uint32_t kNoIsDefault = 1u << FXQBoxButton::DefaultShift;
    const uint32_t answer =
        uint32_t(ShowMessageBox(root, FXQBoxStyle::Confirmation, FXString(), OverwriteText(plan),
                                FXQBoxButton::Yes | FXQBoxButton::No | kNoIsDefault));
    if (answer != FXQBoxButton::Yes) return Status::Cancelled;

    showProgressDialog();
    const uint32_t result = runCommit();
    std::vector<DiskOutcome> outcomes;
    bool stopped = false;
    {
        Processor::ScopedLock hold(daLock());
        stopped = da_get_param(P::kCancelFlag) != 0;
        for (const PlannedDisk& d : plan.disks) outcomes.push_back(OutcomeOf(d));
    }
    // A Yes to the cancel question counts even when it came after the
    // copy's end: the person is told what the disks hold, never that
    // the restore succeeded.
    // So does a Yes to stopping in the volume prompt.
    const bool cancelled = stopped || isCancelRequested() || VolumePromptCancelled();
    bool written = false;
    for (DiskOutcome o : outcomes) written = written || o != DiskOutcome::Untouched;
    if (cancelled && !written) return Status::Cancelled;
    if (cancelled) {
        failure = OutcomeText(Msg::RestoreCancelled, plan, outcomes);
        return Status::Cancelled;
    }
    if (result != 0) {
        failure = OutcomeText(Msg::CannotRestore, plan, outcomes);
        return Status::Failed;
    }

    // 5. The finish dialog, full screen.
    auto* finish = new FXQFinishDialog(root, Text(Msg::CompletedTitle), Text(Msg::Completed));
    finish->setBannerColor(getBannerColor());
    finish->execute(PLACEMENT_MAXIMIZED);
    delete finish;
    return Status::Restored;
}
