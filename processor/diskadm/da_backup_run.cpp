// The visits of the backup walkers and the commands of the backup run.
#include <algorithm>

#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/snapshot_source.h"
#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/holder.h"
#include "storage/holder_locks.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

// Lock levels of the backup: the volume is held for reading while it is
// imaged (shared, with the exclusive wish noted), and given back after.
constexpr uint32_t kBackupLock = kLockShared | kLockExclusiveWrite;

VolumeAccessOpener g_opener = nullptr;

void ReleaseBackupLock(holder* h) {
    unlock_holder(h, kBackupLock);
}

// A partition the check and lock walkers handle: one of a disk (not read
// from an image of its own) and not in use by the system.
bool Lockable(const holder* h) {
    if (!h->is_partition() || h->open_volume_device()) return false;
    return !h->handler() || h->handler()->in_use_count() == 0;
}

// What a holder's sectors are read from: its disk, or for an easy volume (a
// GPT partition, a dynamic volume) its own handler, which reaches its
// extents from the volume's sector 0 (the pseudo-disk that holds it has no
// sectors), as the rescan reads it.
Fdisk::SimpleDisk* SectorSource(holder* h) {
    if (h->is_easy_volume())
        if (vol_handler* vh = h->handler(); vh && vh->SectorCount() != 0) return vh;
    return h->disk();
}

// The placement of a partition's record for the backup object.
PartitionParameters PlacedRecord(holder* h, const virt_fs& fs) {
    PartitionParameters r = fs.current;
    r.disk = SectorSource(h);
    r.sectorSize = r.disk->SectorSize();
    r.firstSector = h->start;
    r.partitionSectors = h->size;
    r.cancelFlag = &CancelFlag();
    r.diskId = DiskId(h->disk());
    r.owner = h;
    // A GPT partition saved with its whole disk is read from that disk at
    // its entry's place and recorded there, so that the archive's disk
    // shows it where the saved table has it (counted from the volume's
    // first sector it would lie over the protective MBR).
    if (stddisk* gpt = GptPlan::DiskOf(h); gpt && gpt->backup_value != 0) {
        const vol_location& l = h->locations()->front();
        if (l.size == h->size && l.start + l.size <= gpt->SectorCount()) {
            r.disk = gpt;
            r.sectorSize = gpt->SectorSize();
            r.firstSector = l.start;
            r.diskId = DiskId(gpt);
        }
    }
    return r;
}

resizer::ProgressFunction Progress() {
    return [](uint64_t done, uint64_t total) {
        // The hook takes 32-bit counts: large totals are scaled together.
        while (total > UINT32_MAX) {
            total >>= 1;
            done >>= 1;
        }
        DaHooks::CallProgress(nullptr, 1, uint32_t(std::min(done, total)), uint32_t(total));
    };
}

// Whether two holders have locations on one disk.
bool ShareDisk(const holder* a, const holder* b) {
    if (!a || !b) return false;
    const std::vector<vol_location>* la = a->locations();
    const std::vector<vol_location>* lb = b->locations();
    if (!la || !lb) return a->disk() == b->disk();
    for (const vol_location& x : *la)
        for (const vol_location& y : *lb)
            if (x.disk_number == y.disk_number) return true;
    return false;
}

holder* ArchiveHolder(Backup* b) {
    return b && b->ArchiveLocation() ? FindHolderAnywhere(b->ArchiveLocation()) : nullptr;
}

void StoreError(const Common::Error& e) {
    State().resizer_error = e;
}

bool IsCancelError(const Common::Error& e) {
    return e.Failed() && e.Code() == resizer::Err::Cancelled;
}

void ClearMarks() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            for (holder* h = d->holders.first; h; h = h->next) {
                if (EffectiveBackupMark(h) != 0) ReleaseBackupLock(h);
                h->backup_value = 0;
            }
            d->backup_value = 0;
        }
}

// The lock step: registers the object; an ordered backup locks its
// volumes now and asks the lock question when some were unlocked.
da_value LockStep(Backup* backup) {
    BackupRecord& r = Backups();
    r.registered = backup;
    if (!backup->Ordered()) return 1;
    DaHooks::SetCounter({0, 0});
    uint32_t count = 0;
    da_backup_count_locks_loop counter(backup);
    counter.result = &count;
    da_backup_walk(counter);
    da_backup_lock_loop locker(backup);
    da_backup_walk(locker);
    if (count) DiskHooks::CallLockProgress(0, count, count, 0);
    DaHooks::SetCounter({0, 0});
    return 1;
}

}  // namespace

VolumeAccessOpener SetVolumeAccessOpener(VolumeAccessOpener opener) {
    g_opener = opener;
    return opener;
}

BackupRecord& Backups() {
    static BackupRecord r;
    return r;
}

// The listing walker: one pending entry per disk and per partition.
uint32_t da_backup_op_loop::VisitDisk(stddisk* d) {
    holder* table = d->root_holder();
    if (!table) return 0;
    uint64_t sectors = 0;
    for (const BackupRange& r : da_backup_disk_ranges(d)) sectors += r.count;
    OperationNode n;
    n.code = P::kBackupDisk;
    n.before = Snapshot(table);
    n.after = Snapshot(table);
    n.parameter = sectors;
    n.user_before = n.user_after = d->backup_value;
    State().operations.push_back(std::move(n));
    return 0;
}

uint32_t da_backup_op_loop::VisitHolder(holder* h) {
    if (!h->is_partition() || !FsStateOf(h)) return 0;
    const uint32_t mark = EffectiveBackupMark(h);
    OperationNode n;
    n.code = P::kBackupPart;
    n.before = Snapshot(h);
    n.after = Snapshot(h);
    n.parameter = mark >= 2 ? h->size : 0;
    n.user_before = n.user_after = mark;
    State().operations.push_back(std::move(n));
    return 0;
}

uint32_t da_backup_count_locks_loop::VisitHolder(holder* h) {
    if (h->is_partition() && holder_lock_state(h) == 0 && result) ++*result;
    return 0;
}

uint32_t da_backup_lock_loop::VisitHolder(holder* h) {
    if (!h->is_partition()) return 0;
    if (lock_holder(h, kBackupLock, false) && h->handler()) {
        const uint32_t m = h->handler()->lock_modes;
        // The holder learns whether it holds the volume alone.
        h->handler()->exclusive_write =
            (m & kLockShared) && !(m & (kLockExclusiveWrite | kLockIgnored)) ? 1 : 0;
    }
    return 0;
}

uint32_t da_backup_count_checks_loop::VisitHolder(holder* h) {
    virt_fs* fs = FsStateOf(h);
    if (Lockable(h) && fs && fs->record && result) ++*result;
    return 0;
}

uint32_t da_backup_check_loop::VisitHolder(holder* h) {
    virt_fs* fs = FsStateOf(h);
    if (!Lockable(h) || !fs || !fs->record) return 0;
    if (FsProcessorRegistry* r = FsRegistry()) {
        // The disk is named for the check only: the record outlives it.
        PartitionParameters& d = fs->record->description;
        d.disk = SectorSource(h);
        d.sectorSize = d.disk->SectorSize();
        if (r->Analyze(d, &CancelFlag())) fs->record->analysed = true;
        d.disk = nullptr;
        fs->RefreshFromRecord();
    }
    ++done;
    DaHooks::CallProgress(nullptr, 1, done, std::max(done, total));
    return CancelFlag().load() ? 1 : 0;
}

uint32_t da_backup_prepare_loop::VisitHolder(holder* h) {
    virt_fs* fs = FsStateOf(h);
    if (!h->is_partition() || !fs || !fs->record || !backup) return 0;
    backup->DeclarePartition(PlacedRecord(h, *fs), da_backup_describe_partition(h));
    return 0;
}

uint32_t da_backup_main_loop::VisitDisk(stddisk* d) {
    if (!backup) return 1;
    Common::Error e;
    if (d->is_easy_volumes()) {
        da_value kind = 0;
        if (da_computer* c = d->computer()) {
            auto it = State().computer_user_words.find(c->computer_number);
            if (it != State().computer_user_words.end()) kind = it->second;
        }
        e = backup->BackUpVolumeDisk(kind);
    } else {
        const DiskDescription description = da_backup_describe_disk(d);
        std::vector<BackupRange> ranges;
        if (d->root_holder()) {
            DaHooks::CallEvent(P::kBackupDisk);
            if (GptPlan::IsGptDisk(d))
                e = da_backup_gpt_ranges(d, ranges);
            else
                ranges = da_backup_disk_ranges(d);
        }
        holder* archive = ArchiveHolder(backup);
        if (!e.Failed())
            e = backup->BackUpDiskAreas(description, *d, ranges, &CancelFlag(), Progress(),
                                        archive && archive->disk() == d);
    }
    if (!e.Failed()) return 0;
    StoreError(e);
    if (failing_disk) *failing_disk = DiskId(d);
    return 1;
}

uint32_t da_backup_main_loop::VisitHolder(holder* h) {
    virt_fs* fs = FsStateOf(h);
    if (!h->is_partition() || !fs || !fs->record || !backup) return 0;
    DaHooks::CallEvent(P::kBackupPart);
    PartitionParameters record = PlacedRecord(h, *fs);
    stddisk* gpt = GptPlan::DiskOf(h);
    const BootFixup fixup = FindBootFixup(gpt && record.disk == gpt ? gpt : h->disk(), 0,
                                          record.firstSector, record.partitionSectors);
    record.bootPointerSector = fixup.found ? fixup.sector : 0;
    const PartitionDescription description = da_backup_describe_partition(h);
    const bool shared = ShareDisk(h, ArchiveHolder(backup));
    Common::Error e;
    vol_handler* vh = h->handler();
    if (vh && vh->in_use_count() != 0) {
        std::unique_ptr<resizer::snapshot_volume> access = g_opener ? g_opener(vh) : nullptr;
        const uint32_t flags = 4 | (Backups().vss ? 2 : 0) | (backup->Ordered() ? 0 : 1);
        if (access && !access->Ready(flags)) access.reset();
        e = backup->BackUpPartitionThroughVolume(access.get(), record, description, Progress(),
                                                 shared);
    } else {
        lock_holder(h, kBackupLock, false);
        e = backup->BackUpPartitionByImage(record, description, Progress(), shared);
    }
    ReleaseBackupLock(h);
    if (!e.Failed()) return 0;
    StoreError(e);
    if (failing_holder) *failing_holder = h->identifier();
    return 1;
}

void da_backup_set_op_mode(bool on) {
    da_state& s = State();
    s.operations.clear();
    s.op_current = 0;
    if (on) {
        da_backup_op_loop loop(Backups().registered);
        da_backup_walk(loop);
        if (Backups().close_value) {
            OperationNode n;
            n.code = P::kBackupClose;
            n.parameter = Backups().close_value;
            s.operations.push_back(std::move(n));
        }
    }
    s.backup_op_mode = on ? 1 : 0;
}

void da_backup_set_params(BackupParameters* params) {
    Backups().parameters.reset(params);
}

da_value da_backup_prelock(Backup* backup) {
    if (!backup) {
        SetError(DaErr::kBackupRun);
        return 0;
    }
    return LockStep(backup);
}

da_value da_backup_run(Backup* backup) {
    da_state& s = State();
    BackupRecord& r = Backups();
    s.resizer_error = Common::Error();
    if (!backup) {
        // The backup ends here all the same: what a prelock locked and
        // marked is given back, or the volumes stay locked for nothing.
        ClearMarks();
        SetError(DaErr::kBackupRun);
        return 0;
    }
    if (!r.registered) LockStep(backup);
    std::atomic<uint8_t>& cancel = CancelFlag();
    if (!cancel.load()) {
        DaHooks::SetCounter({0, 0});
        uint32_t count = 0;
        da_backup_count_checks_loop counter(backup);
        counter.result = &count;
        da_backup_walk(counter);
        da_backup_check_loop checker(backup);
        checker.total = count;
        da_backup_walk(checker);
        DaHooks::CallProgress(nullptr, 1, count, count);
        DaHooks::SetCounter({0, 0});
    }
    if (!cancel.load()) {
        da_backup_prepare_loop prepare(backup);
        da_backup_walk(prepare);
        s.resizer_error = backup->Begin();
    }
    uint32_t failing_disk = 0, failing_holder = 0;
    bool finished = false;
    if (!s.resizer_error.Failed() && !cancel.load()) {
        if (r.parameters) backup->SetParameters(*r.parameters);
        da_backup_main_loop main(backup);
        main.failing_disk = &failing_disk;
        main.failing_holder = &failing_holder;
        da_backup_walk(main);
        if (IsCancelError(s.resizer_error)) s.resizer_error = Common::Error();
        if (!s.resizer_error.Failed() && !cancel.load()) {
            if (r.close_value) DaHooks::CallEvent(P::kBackupClose);
            DaHooks::CallEvent(P::kCommit);
            s.resizer_error = backup->Finish();
            finished = !s.resizer_error.Failed();
        }
    }
    // The run is over whatever happened: the object goes back to its maker
    // and nothing may reach it through the record afterwards.
    r.registered = nullptr;
    backup->Release();
    ClearMarks();
    if (IsCancelError(s.resizer_error)) s.resizer_error = Common::Error();
    if (s.resizer_error.Failed()) {
        DaHooks::CallError(reinterpret_cast<void*>(uintptr_t(failing_disk)),
                           reinterpret_cast<void*>(uintptr_t(failing_holder)), P::kBackupCommit,
                           s.resizer_error, 0);
        SetError(DaErr::kBackupFailed);
        return 0;
    }
    return finished ? 1 : 0;
}

void da_backup_discard() {
    BackupRecord& r = Backups();
    r.close_value = 0;
    r.parameters.reset();
    r.registered = nullptr;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            for (holder* h = d->holders.first; h; h = h->next) h->backup_value = 0;
            d->backup_value = 0;
        }
}

}  // namespace DaProcessor
