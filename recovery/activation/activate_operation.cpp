#include "recovery/activation/activate_operation.h"

#include <memory>
#include <mutex>
#include <string>

#include "file/mount/volume/linux_mount_manager.h"
#include "processor/backup/places.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/trace_message.h"
#include "recovery/bootcode/errors_bootcode.h"
#include "recovery/bootcode/zone_boot.h"
#include "recovery/wakemend/recovery_kit.h"
#include "recovery/wakemend/zone_install.h"
#include "recovery/wakemend/zone_settings.h"
#include "storage/holder.h"
#include "storage/holder_locks.h"
#include "storage/holder_tree.h"
#include "storage/partition_refresh.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/volume_local_dir.h"

namespace Recovery {

namespace P = DaParam;
using Processor::AutoRef;
using Processor::String;

namespace {

std::mutex g_drive_list_mutex;
DriveListSource g_drive_list;

i_dir* DriveList() {
    std::lock_guard<std::mutex> lock(g_drive_list_mutex);
    if (g_drive_list) return g_drive_list();
    return GetMountRootDirectory();
}

// The zone partition selected by its id; the caller's selection is kept.
struct ZoneFacts {
    uint64_t begin = 0;
    bool has_bios = false;
    uint8_t bios = 0;
    stddisk* disk = nullptr;
};

ZoneFacts ReadZoneFacts(uint32_t id) {
    DaProcessor::SelectionSaver saved;
    ZoneFacts z;
    da_set_param(P::kId, id);
    if (da_get_param(P::kId) != id) return z;
    z.begin = da_get_param(P::kBegin);
    z.has_bios = da_get_param(P::kDiskHasBiosNum) != 0;
    z.bios = uint8_t(da_get_param(P::kDiskBiosNum));
    z.disk = reinterpret_cast<stddisk*>(uintptr_t(da_get_param(P::kDiskObject)));
    return z;
}

bool LockZone(uint32_t id, bool on) {
    DaProcessor::SelectionSaver saved;
    da_set_param(P::kId, id);
    if (da_get_param(P::kId) != id) return false;
    const da_value error = da_get_param(P::kError);
    const bool ok = da_set_param(P::kLock, on ? 1 : 0) != 0;
    da_set_param(P::kError, error);
    return ok;
}

// The partitions of every disk of the current computer in the layer's
// order, each selected in turn; stops when visit answers true. The caller's
// selection is kept. (The holder walk covers one disk: the disks are walked
// here, so that a zone on any disk is found whatever was selected before.)
template <class Visit>
uint32_t FirstHolder(Visit visit) {
    DaProcessor::SelectionSaver saved;
    da_set_param(P::kCurDisk, 0);
    for (int disk = 0; disk < 256; ++disk) {
        da_set_param(P::kDiskNext, 0);
        const da_value current = da_get_param(P::kCurDisk);
        if (!current) break;
        da_set_param(P::kId, 0);
        for (int guard = 0; guard < 4096; ++guard) {
            da_set_param(P::kNextFull, 0);
            if (!da_get_param(P::kHolder)) break;
            const uint32_t id = uint32_t(da_get_param(P::kId));
            if (!id) continue;
            if (visit(id)) return id;
            // The visit may move the selection; the walk goes on from this
            // holder of this disk.
            da_set_param(P::kCurDisk, current);
            da_set_param(P::kId, id);
        }
        da_set_param(P::kCurDisk, current);
    }
    return 0;
}

// The selected holder is a partition with a FAT file system: only such a
// partition can be an OEM zone (its boot sector gets the FAT loader).
bool IsFatPartition() {
    return da_get_param(P::kIsPartition) && da_is_fat_type(uint32_t(da_get_param(P::kFs)));
}

// The OEM zone: a FAT partition whose label begins with "QORVANE SVC" and
// whose file system opens. A partition of another file system under that
// label is passed over.
uint32_t FindOemZoneByLabel() {
    return FirstHolder([](uint32_t id) {
        if (!IsFatPartition()) return false;
        String label;
        if (!da_read_label_text(label, nullptr, 0)) return false;
        if (!label.startsWith(String(DaProcessor::kServiceLabel))) return false;
        AutoRef<DaProcessor::BackupPlaceItem> place(new DaProcessor::BackupPlaceItem(id));
        const bool readable = place->GetLocalDir() != nullptr;
        place->UnmountLocalDir();
        return readable;
    });
}

// The OEM zone for the kernels: the first FAT partition whose root holds
// the marker. The place keeps the root open while the caller uses it.
AutoRef<DaProcessor::BackupPlaceItem> FindOemZoneByMarker() {
    AutoRef<DaProcessor::BackupPlaceItem> found;
    FirstHolder([&](uint32_t id) {
        if (!IsFatPartition()) return false;
        AutoRef<DaProcessor::BackupPlaceItem> place(new DaProcessor::BackupPlaceItem(id));
        i_dir* root = place->GetLocalDir();
        if (!root) return false;
        std::unique_ptr<i_dir::iterator> it(root->FindEntry(kOemZoneMarker));
        root->ResetError();
        if (!it) {
            place->UnmountLocalDir();
            return false;
        }
        found = place;
        return true;
    });
    return found;
}

// The places that are Lockzones (type 0xBC, label "QORVANE LZ"): a service
// partition is a place too, but it is no Lockzone, and the settings file,
// the kit and the boot code of a non-OEM run never go into it.
class LockzoneBrowser : public DaProcessor::PlaceBrowser {
public:
    bool AcceptPlace(const String& label) override {
        return label.compare(String(DaProcessor::kLockzoneLabel)) == 0;
    }
};

AutoRef<DaProcessor::BackupPlaceItem> FindLockzonePlace() {
    LockzoneBrowser browser;
    std::unique_ptr<Processor::Browser::Iterator> it = browser.IteratePlaces();
    if (!it || !it->HasCurrent()) return {};
    AutoRef<Processor::BrowserItem> item = it->CurrentBrowserItem();
    AutoRef<DaProcessor::BackupPlaceItem> place =
        Processor::QueryFrom<DaProcessor::BackupPlaceItem>(item.Get());
    return place ? place->ClonePlace() : AutoRef<DaProcessor::BackupPlaceItem>();
}

// Stores the record as the boot disk's boot-manager record and writes the
// disk's first sector; false when the disk refused or the write failed.
bool StoreBootRecord(stddisk* boot, const MbrExtRecord& record) {
    MbrExtReference ref;
    InitMbrExtReference(ref, false);
    ref.target = boot;
    ref.record = record;
    StoreMbrExtReference(ref, false);
    Common::Error e;
    refresh_partitions(boot->computer(), kWalkWrite, boot, &e);
    if (e) return false;
    bool unwritten = false;
    if (plain_disk* p = as_plain(boot); p && p->root)
        for_each_in_tree(p->root, [&](holder* h) {
            if (h->is_table() && (h->flags & kHolderUnwritable)) unwritten = true;
        });
    return !unwritten;
}

}  // namespace

// True when the partition that the boot disk's record already points at
// carries the boot manager's loader files.
bool LoaderAlreadyOnSystem() {
    bool has = false;
    FirstHolder([&](uint32_t id) {
        holder* h = reinterpret_cast<holder*>(uintptr_t(da_get_param(P::kHolder)));
        if (!h) return false;
        MbrExtReference ref;
        InitMbrExtReference(ref, false);
        LocateMbrExtReference(ref, h, false);
        if (!ref.is_set()) return false;
        AutoRef<DaProcessor::BackupPlaceItem> place(new DaProcessor::BackupPlaceItem(id));
        has = HasBootManagerLoader(place->GetLocalDir());
        place->UnmountLocalDir();
        // No driver of the volume stays open over a boot sector that is
        // about to be written.
        ReleaseVolumeLocalDriver(id);
        return true;
    });
    return has;
}

void SetActivationDriveList(DriveListSource source) {
    std::lock_guard<std::mutex> lock(g_drive_list_mutex);
    g_drive_list = std::move(source);
}

String ActivationTextFor(ActivationText which, uint32_t flags) {
    const bool boot = flags & ActivationFlag::WriteBoot;
    switch (which) {
        case ActivationText::kDescription:
            if (flags & ActivationFlag::ChangePassword)
                return String(u"<bold>Change password for Qorvane Lockzone</bold>");
            if (flags & ActivationFlag::PrepareOnly)
                return String(u"<bold>Prepare Qorvane Lockzone</bold>");
            return String(u"<bold>Activate Qorvane Wakemend</bold>");
        case ActivationText::kStart:
            return String(boot ? u"Activating Qorvane Wakemend..."
                               : u"Preparing Qorvane Wakemend...");
        case ActivationText::kSuccess:
            if (flags & ActivationFlag::KeepMbr)
                return String(
                    u"Qorvane Wakemend was successfully activated. Please add Qorvane Wakemend to "
                    u"your boot loader.");
            return String(boot ? u"Qorvane Wakemend was successfully activated."
                               : u"Qorvane Wakemend was successfully prepared.");
        case ActivationText::kFailure:
            return String(boot ? u"Failed to activate Qorvane Wakemend."
                               : u"Failed to prepare Qorvane Wakemend.");
    }
    return String();
}

class ActivateQLZOperationImpl : public DaProcessor::OperationImpl,
                                 public virtual ActivateQLZOperation {
    PROCESSOR_IMPLEMENTS(ActivateQLZOperation, DaProcessor::Operation, DaProcessor::DaNativeBatch,
                         Processor::BatchDummyInterface)
public:
    uint32_t GetFlags() override { return request_.Flags(); }
    void SetFlags(uint32_t f) override { request_.SetFlags(f); }
    void SetCallback(DaProcessor::CallbackHandler* c) override { callback_ = c; }
    String GetSource() override { return request_.Source(); }
    void SetSource(const String& s) override { request_.SetSource(s); }
    String GetPasswordHeld() override { return request_.PasswordHeld(); }
    void SetPasswordHeld(const String& s) override { request_.SetPasswordHeld(s); }
    String GetPassword() override { return request_.Password(); }
    void SetPassword(const String& s) override { request_.SetPassword(s); }
    String GetQuestionHeld() override { return request_.QuestionHeld(); }
    void SetQuestionHeld(const String& s) override { request_.SetQuestionHeld(s); }
    String GetQuestion() override { return request_.Question(); }
    void SetQuestion(const String& s) override { request_.SetQuestion(s); }
    String GetAnswerHeld() override { return request_.AnswerHeld(); }
    void SetAnswerHeld(const String& s) override { request_.SetAnswerHeld(s); }
    String GetAnswer() override { return request_.Answer(); }
    void SetAnswer(const String& s) override { request_.SetAnswer(s); }
    ActivationRequest& Request() override { return request_; }

    bool RecoveryFilesOnMedium() override { return FindKitFolder(DriveList()) != nullptr; }
    bool RecoveryFilesAvailable() override {
        if (RecoveryFilesOnMedium()) return true;
        AutoRef<DaProcessor::BackupPlaceItem> place = FindLockzonePlace();
        if (!place) return false;
        bool installed = false;
        {
            std::unique_ptr<rio_dir> root = place->LocalDirectory();
            installed = root && IsKitInstalled(root.get());
        }
        place->UnmountLocalDir();
        return installed;
    }

    uint32_t GetWeight() override { return kActivationWeight; }
    int32_t Describe(String& text) override {
        text += ActivationTextFor(ActivationText::kDescription, request_.Flags());
        return text.length();
    }
    // Nothing is planned in the journal: the run writes directly.
    bool RunBatch(const AutoRef<DaProcessor::Commit>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>& progress) override {
        return Execute(progress);
    }

    uint32_t Execute(const AutoRef<Processor::Progress>& progress) override {
        const uint32_t flags = request_.Flags();
        Processor::TraceMessage(2, kActivationTraceModule, kActivationStartCode,
                                ActivationTextFor(ActivationText::kStart, flags),
                                static_cast<const Processor::Variant*>(nullptr), 0u);
        const bool ok = Install(progress);
        if (IsCancelled()) return Processor::BatchResult::Cancelled;
        if (ok) {
            Processor::TraceMessage(2, kActivationTraceModule, kActivationSuccessCode,
                                    ActivationTextFor(ActivationText::kSuccess, flags),
                                    static_cast<const Processor::Variant*>(nullptr), 0u);
            return Processor::BatchResult::Success;
        }
        Processor::TraceMessage(4, kActivationTraceModule, kActivationFailureCode,
                                ActivationTextFor(ActivationText::kFailure, flags),
                                static_cast<const Processor::Variant*>(nullptr), 0u);
        return 1;
    }

private:
    void Report(const AutoRef<Processor::Progress>& progress, uint32_t kind, uint32_t percent,
                const char16_t* text) {
        if (!progress) return;
        Processor::SimpleProgress p;
        p.flags = kind;
        p.percentage = percent;
        if (text) p.first = String(text);
        progress->SetProgress(p);
    }

    bool Fail(InstallFailure f) {
        const String text(InstallFailureText(f));
        if (callback_)
            callback_->CommandError(nullptr, nullptr, kActivationErrorReport,
                                    Common::Error(COMMON_HERE, uint32_t(f), text), 0);
        else
            Processor::TraceMessage(4, kActivationTraceModule, uint32_t(f), text,
                                    static_cast<const Processor::Variant*>(nullptr), 0u);
        return false;
    }

    bool Install(const AutoRef<Processor::Progress>& progress) {
        const uint32_t flags = request_.Flags();
        const bool oem = flags & ActivationFlag::Oem;
        if (IsCancelled()) return false;
        uint32_t percent = 0;
        Report(progress, 3, percent, u"Searching for Qorvane Lockzone...");
        percent = 20;

        AutoRef<DaProcessor::BackupPlaceItem> place;
        uint32_t id = 0;
        if (!oem) {
            place = FindLockzonePlace();
            if (place) id = place->HolderId();
        } else {
            id = FindOemZoneByLabel();
        }
        if (!id) return Fail(InstallFailure::kZoneNotFound);

        ZoneFilesRequest files;
        files.flags = flags;
        if (!oem) files.settings_name = kKeepZonePassword;
        files.password = request_.Password();
        files.question = request_.Question();
        files.answer = request_.Answer();
        {
            std::unique_ptr<rio_dir> root;
            if (place) root = place->LocalDirectory();
            const bool want_kit =
                !oem && !(flags & ActivationFlag::ChangePassword) &&
                ((flags & ActivationFlag::ForceCopy) ||
                 ((flags & ActivationFlag::WriteBoot) && root && !IsKitInstalled(root.get())));
            std::unique_ptr<i_dir> kit;
            AutoRef<DaProcessor::BackupPlaceItem> oem_zone;
            if (want_kit) {
                Report(progress, 3, percent, u"Updating files in Qorvane Lockzone...");
                percent += 20;
                kit = FindKitFolder(DriveList());
                oem_zone = FindOemZoneByMarker();
            }
            const InstallFailure f = InstallZoneFiles(root.get(), files, kit.get(),
                                                      oem_zone ? oem_zone->GetLocalDir() : nullptr);
            const uint32_t oem_id = oem_zone ? oem_zone->HolderId() : 0;
            if (oem_zone) oem_zone->UnmountLocalDir();
            root.reset();
            if (place) place->UnmountLocalDir();
            // The file system's cache goes to the disk now, before the zone
            // is locked and its boot sector written: a write-back that fails
            // means the files are not on the zone.
            const bool flushed = !ReleaseVolumeLocalDriver(id);
            if (oem_id && oem_id != id) ReleaseVolumeLocalDriver(oem_id);
            if (f != InstallFailure::kNone) return Fail(f);
            if (!flushed)
                return Fail((flags & ActivationFlag::ChangePassword)
                                ? InstallFailure::kChangePassword
                                : InstallFailure::kCopyFiles);
        }
        if (IsCancelled()) return false;
        if (flags & ActivationFlag::ChangePassword) return Finish(progress);

        stddisk* boot_disk = nullptr;
        const ZoneFacts zone = ReadZoneFacts(id);
        if (zone.disk) boot_disk = find_disk_by_bios(zone.disk->computer(), 0x80);
        if (!(flags & ActivationFlag::WriteBoot) || !zone.has_bios) return Finish(progress);
        if (!boot_disk || !zone.disk) return Fail(InstallFailure::kNoBootDisk);
        Report(progress, 3, percent, u"Activating Qorvane Wakemend...");
        if (IsCancelled()) return false;

        if (!LockZone(id, true)) return Fail(InstallFailure::kWriteBootSector);
        const bool written = WriteBoot(id, zone, boot_disk, flags);
        LockZone(id, false);
        if (!written) return false;
        return Finish(progress);
    }

    // The zone's boot sector and the boot disk's record, the zone locked.
    bool WriteBoot(uint32_t id, const ZoneFacts& zone, stddisk* boot_disk, uint32_t flags) {
        (void)id;
        const bool want_record = !(flags & ActivationFlag::KeepMbr) && !LoaderAlreadyOnSystem();
        MbrExtRecord record;
        try {
            // The record is made first: a zone it cannot point at is refused
            // before anything is written.
            if (want_record) record = ZoneBootRecord(zone.begin, zone.bios);
        } catch (const Common::Error&) {
            return Fail(InstallFailure::kWriteBootSector);
        }
        // The boot disk must take the record before the zone's sector is
        // written: a refusal leaves both disks as they were.
        if (want_record &&
            (!boot_disk->mbr_ext_record() || !boot_disk->lock_for_writing(kWriteLockAsk)))
            return Fail(InstallFailure::kWriteBootSector);
        if (IsCancelled()) return false;
        try {
            InstallZoneBootSector(*zone.disk, zone.begin);
        } catch (const Common::Error& e) {
            const bool read = e.Code() == Err::BootSectorRead ||
                              e.Code() == Err::NotFatBootSector ||
                              e.Code() == Err::SectorSizeUnsupported;
            return Fail(read ? InstallFailure::kReadBootSector : InstallFailure::kWriteBootSector);
        }
        if (!want_record) return true;
        if (IsCancelled()) return false;
        if (!StoreBootRecord(boot_disk, record)) return Fail(InstallFailure::kWriteBootSector);
        return true;
    }

    bool Finish(const AutoRef<Processor::Progress>& progress) {
        Report(progress, 2, 100, nullptr);
        return true;
    }

    ActivationRequest request_;
    DaProcessor::CallbackHandler* callback_ = nullptr;
};

AutoRef<ActivateQLZOperation> CreateActivateQLZOperation() {
    return AutoRef<ActivateQLZOperation>(
        static_cast<ActivateQLZOperation*>(new ActivateQLZOperationImpl));
}

}  // namespace Recovery
