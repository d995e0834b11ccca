#include "processor/diskadm/da_filemove.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fdisk/ver2/mbr/mbr_format.h"
#include "file/filesys/probe/driver_probe.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors_image.h"
#include "storage/da_computer.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/split_merge.h"
#include "storage/filemove/undo_scope.h"
#include "storage/holder.h"
#include "storage/holder_locks.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace P = DaParam;
using quarta_operation::AdminState;

namespace {

// The state as the executor sees it: parameters by name, "block" in
// sectors, locks and the disk model through the storage layer. A volume's
// description gives its block in bytes; an operation context already takes
// sectors per block, so a "block" set is passed on as it is.
class DaAdminBridge : public AdminState {
public:
    uint64_t Get(const char* name) override {
        uint32_t id = da_param_id(name);
        if (id == P::kBlock) {
            uint64_t bytes = da_get_param(P::kBlock);
            uint64_t sector = da_get_param(P::kSectorSize);
            return sector ? bytes / sector : 0;
        }
        return id ? da_get_param(id) : 0;
    }
    uint64_t Set(const char* name, uint64_t value) override {
        uint32_t id = da_param_id(name);
        if (id == 0) return 0;
        da_value r = da_set_param(id, value);
        // The state's own lock command answers 0 for a refused lock without
        // setting an error: its answer is the run's, never made a success.
        if (id == P::kLock) return State().last_error == 0 ? r : 0;
        if (id == P::kFlushCache && State().commit && State().last_error == 0) Reread();
        return State().last_error == 0 ? (r ? r : 1) : 0;
    }
    // In a run the files of the current volume were written past the
    // state (through a mount): what was read of its file system is read
    // again, so that a later change carries it as it is now rather than
    // by counts of before (the copy would refuse them, or worse).
    void Reread() {
        holder* h = CurrentHolder();
        virt_fs* fs = FsStateOf(h);
        if (!fs || !fs->record) return;
        fs->record->analysed = false;
        da_rescan_holders(false, 0);
    }
    void MoveCursorToMark() override { da_move_journal_cursor(false, false, 0); }
    void DiscardContext() override {
        if (ContextOpen()) DaProcessor::DiscardContext();
    }
    CommitProgressHook GetCommitProgressHook() override { return DaHooks::GetStep(); }
    void SetCommitProgressHook(CommitProgressHook h) override { DaHooks::SetStep(h); }
    EventHook GetOperationBeginHook() override { return DaHooks::GetEvent(); }
    void SetOperationBeginHook(EventHook h) override { DaHooks::SetEvent(h); }
    ProgressHook GetProgressHook() override { return DaHooks::GetProgress(); }
    void SetProgressHook(ProgressHook h) override { DaHooks::SetProgress(h); }
    void Progress(uint32_t holder_id, uint8_t flag, uint32_t current, uint32_t total) override {
        DaHooks::CallProgress(FindHolderAnywhere(holder_id), flag, current, total);
    }
    void ReportRunFailure(uint32_t holder_id, uint32_t command_id, int32_t run_state) override {
        Common::Error e =
            run_state == 5
                ? Common::Error(COMMON_HERE, resizer::Err::MergeImpossible,
                                "A volume of the operation is in use and could not be locked")
            : run_state == 18
                ? Common::Error(COMMON_HERE, resizer::Err::MergeImpossible,
                                "A volume of the operation does not read back whole from the disk "
                                "after its change")
                : Common::Error(COMMON_HERE, resizer::Err::MergeImpossible);
        DaHooks::CallError(nullptr, FindHolderAnywhere(holder_id), command_id, e, 0);
    }
    void GetLabel(uint8_t (&label)[64]) override {
        std::memset(label, 0, sizeof label);
        const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(da_get_param(P::kLabel)));
        if (p) std::memcpy(label, p, sizeof label);
    }
    void SetLabel(const uint8_t (&label)[64]) override {
        da_set_param(P::kLabel, da_make_label(label));
    }
    void ReleaseHolderLock() override {
        if (holder* h = CurrentHolder()) unlock_holder(h, 3);
    }
    void RefreshDiskModel() override {
        // The re-read holders are numbered afresh, but commands journaled
        // after the run select theirs by the identifiers of before: a
        // partition that still lies where it lay keeps its identifier.
        // Its volume table driver may stay too: the run changes only A and
        // B, and closes their drivers before each change.
        struct Placed {
            const stddisk* disk;
            uint64_t start, size;
            uint32_t id;
        };
        std::vector<Placed> placed;
        for (da_computer* c = Computers().first; c; c = c->next_computer)
            for (stddisk* d = c->disks.first; d; d = d->next)
                for (holder* h = d->holders.first; h; h = h->next)
                    if (h->is_partition() && h->identifier() != 0)
                        placed.push_back({d, h->start, h->size, h->identifier()});
        accept_planned_changes();
        for (da_computer* c = Computers().first; c; c = c->next_computer)
            reread_partition_tables(c);
        std::vector<holder*> restored;
        std::set<uint32_t> restored_ids;
        for (da_computer* c = Computers().first; c; c = c->next_computer)
            for (stddisk* d = c->disks.first; d; d = d->next)
                for (holder* h = d->holders.first; h; h = h->next) {
                    if (!h->is_partition()) continue;
                    for (const Placed& p : placed)
                        if (p.disk == d && p.start == h->start && p.size == h->size) {
                            h->set_identifier(p.id);
                            restored.push_back(h);
                            restored_ids.insert(p.id);
                            break;
                        }
                }
        // Never two holders under one identifier: a holder numbered afresh
        // whose number one given back already carries takes a new one (the
        // journal's later commands mean the partition at the old place).
        for (da_computer* c = Computers().first; c; c = c->next_computer)
            for (stddisk* d = c->disks.first; d; d = d->next)
                for (holder* h = d->holders.first; h; h = h->next)
                    if (h->is_partition() && restored_ids.count(h->identifier()) &&
                        std::find(restored.begin(), restored.end(), h) == restored.end())
                        h->set_identifier(NextOddIdentifier());
        // The refreshed holders have no planned states: they are made
        // again from what the file systems hold now, so that the run
        // measures its volumes as they are (a shrunk A, a new B) rather
        // than reading nothing.
        da_rescan_holders(false, 0);
    }
    void KeepIdentifier(uint32_t holder_id, uint32_t identifier) override {
        if (holder_id == 0 || identifier == 0 || holder_id == identifier) return;
        // Never two holders under one identifier.
        if (FindHolderAnywhere(identifier)) return;
        if (holder* h = FindHolderAnywhere(holder_id)) h->set_identifier(identifier);
    }
    bool EntryOnDisk(uint32_t holder_id) override {
        stddisk* disk = nullptr;
        const holder* h = FindHolderAnywhere(holder_id, &disk);
        if (!h || !disk || !h->is_partition()) return false;
        const uint32_t sector = disk->SectorSize();
        if (sector < Fdisk::Mbr::kTableBytes) return false;
        std::vector<uint8_t> buffer(sector);
        auto read = [&](uint64_t at, Fdisk::Mbr::Tail& tail) {
            if (disk->IoOp(Fdisk::SimpleDisk::kRead, at, buffer.data(), 1)) return false;
            tail = Fdisk::Mbr::Tail::FromSector(buffer.data());
            return tail.HasSignature();
        };
        auto is_extended = [](uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; };
        Fdisk::Mbr::Tail mbr;
        if (!read(0, mbr)) return false;
        uint64_t base = 0;
        for (int i = 0; i < 4; ++i) {
            const Fdisk::Mbr::Entry e = mbr.GetEntry(i);
            // A protective or dynamic-disk entry: the table is not an MBR
            // one of partitions, and this check does not read it.
            if (e.type == Fdisk::Mbr::kProtectiveType || e.type == 0x42) return true;
            if (is_extended(e.type)) {
                base = e.start;
                continue;
            }
            // A partition hidden as empty keeps its start and size.
            if (!e.IsEmpty() && e.start == h->start && e.count == h->size) return true;
        }
        // The chain of extended boot records, each entry's start counted
        // from its own record; a chain that loops or leaves the disk ends.
        uint64_t at = base;
        for (int guard = 0; at != 0 && at <= disk->LastSector() && guard < 1024; ++guard) {
            Fdisk::Mbr::Tail ebr;
            if (!read(at, ebr)) return false;
            const Fdisk::Mbr::Entry data = ebr.GetEntry(0);
            if (!data.IsEmpty() && at + data.start == h->start && data.count == h->size)
                return true;
            const Fdisk::Mbr::Entry link = ebr.GetEntry(1);
            const uint64_t next = is_extended(link.type) ? base + link.start : 0;
            if (next <= at) break;
            at = next;
        }
        return false;
    }
    void LockFlaggedHolder(uint32_t holder_id) override {
        stddisk* disk = nullptr;
        if (!FindHolderAnywhere(holder_id, &disk) || !disk) return;
        da_computer* c = disk->computer();
        for (stddisk* d = c ? c->disks.first : nullptr; d; d = d->next)
            for (holder* h = d->holders.first; h; h = h->next)
                if (h->handler() && (h->handler()->lock_question_code() & 2)) {
                    lock_holder(h, 2, false);
                    return;
                }
    }
};

DaAdminBridge& Bridge() {
    static DaAdminBridge bridge;
    // The executor's mounts open their volumes through the volume table with
    // the built-in drivers. That is safe only because the run writes back
    // and closes the table's drivers of A and B before it changes them.
    static const bool opener_installed = [] {
        quarta_operation::SetMounterDriverOpener(&FileSys::kAnyDriverOpener);
        return true;
    }();
    (void)opener_installed;
    quarta_operation::SetAdminState(&bridge);
    return bridge;
}

std::unique_ptr<quarta_operation::Split> g_split;
std::unique_ptr<quarta_operation::Merge> g_merge;

// What a planned start measured, for the replays of the planned layout
// (undo, redo and the listing): a replay cannot run the start's check,
// whose undo scope moves the journal cursor. Kept by the sequence number of
// the start's journal node; a replay meets the same layout the start was
// planned on, so what was measured then still holds.
struct PlannedStart {
    bool merge = false;
    // Sectors left used: B of a merge, A of a split; the split's new volume.
    uint64_t used_current_after = 0;
    uint64_t used_new_after = 0;
    uint64_t sectors_moved = 0;
    // Where the split's new volume will lie.
    uint64_t new_begin = 0;
    uint64_t new_size = 0;
};
std::map<uint32_t, PlannedStart> g_planned;
// The partner the replayed "merge_init" named.
uint32_t g_replay_partner = 0;

// The callback the operation reports through: the commit-progress hook
// installed when the operation was made.
quarta_operation::ProgressCallback ProgressFromHook() {
    DaHooks::StepHook hook = DaHooks::GetStep();
    return [hook](uint32_t current, uint32_t total) {
        if (hook) hook(current, total);
    };
}

bool CurrentIsPartition() {
    holder* h = CurrentHolder();
    return h && h->is_partition();
}

// A blob of the layer (first word its length) as the executor's form.
std::vector<uint8_t> BlobOf(da_value v) {
    const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(v));
    if (!p) return {};
    uint32_t length =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // The forms are short; anything longer is not one of them.
    if (length < 5 || length > 4096) return {};
    return std::vector<uint8_t>(p, p + length);
}

da_value BlobValue(const std::vector<uint8_t>& blob) {
    if (blob.size() < 4) return 0;
    return da_make_block(std::vector<uint8_t>(blob.begin() + 4, blob.end()));
}

std::u16string TextOf(da_value v) {
    return da_text(v);
}

quarta_operation::MainOperation* OpenOf(uint32_t id) {
    switch (id) {
        case P::kMergeInit:
        case P::kMergeParams:
        case P::kMergeSetPath:
        case P::kMergeStart:
            return g_merge.get();
        default:
            return g_split.get();
    }
}

void Release(bool merge) {
    if (merge)
        g_merge.reset();
    else
        g_split.reset();
}

bool IsMerge(uint32_t id) {
    return id >= P::kMergeInit && id <= P::kMergeStart;
}

da_value Init(uint32_t id, da_value v, bool* journal) {
    da_state& s = State();
    const bool merge = id == P::kMergeInit;
    // In real mode the journal's own init replaces what planning left.
    if (s.commit) Release(merge);
    if (OpenOf(id)) {
        SetError(DaErr::kNotHandled);
        *journal = false;
        return 0;
    }
    if (!CurrentIsPartition() || (merge && !FindHolderAnywhere(uint32_t(v)))) {
        SetError(DaErr::kNoHolder);
        *journal = false;
        return 0;
    }
    da_set_param(P::kFlush, 0);
    DaAdminBridge& bridge = Bridge();
    quarta_operation::MainOperation* op;
    if (merge) {
        g_merge =
            std::make_unique<quarta_operation::Merge>(bridge, ProgressFromHook(), uint32_t(v));
        op = g_merge.get();
    } else {
        g_split = std::make_unique<quarta_operation::Split>(bridge, ProgressFromHook());
        op = g_split.get();
    }
    if (!s.tmp || s.commit) return 0;
    // Evaluated at once: the check's answer is the last error.
    uint32_t error = op->Evaluate(true);
    s.last_error = error;
    std::vector<uint8_t> blob;
    bool ready = error == 0;
    if (ready && !merge && v) {
        ready = op->SetSetup(BlobOf(v));
        if (!ready) {
            SetError(DaErr::kNotHandled);
            g_split.reset();
        }
        return ready ? v : 0;
    }
    if (ready) ready = op->GetSetup(blob);
    if (!ready) {
        if (error == 0) SetError(DaErr::kNotHandled);
        Release(merge);
        return 0;
    }
    return BlobValue(blob);
}

da_value Feed(uint32_t id, da_value v, bool* journal) {
    quarta_operation::MainOperation* op = OpenOf(id);
    if (!op) {
        SetError(DaErr::kNotHandled);
        *journal = false;
        return 0;
    }
    if (!CurrentIsPartition() || (IsMerge(id) && !FindHolderAnywhere(op->HolderA()))) {
        SetError(DaErr::kNoHolder);
        *journal = false;
        return 0;
    }
    switch (id) {
        case P::kMergeSetPath:
            g_merge->SetDestinationFolder(TextOf(v));
            break;
        case P::kSplitAddPath:
            g_split->AddPath(TextOf(v));
            break;
        case P::kSplitDelPath:
            g_split->ExcludePath(TextOf(v));
            break;
        case P::kSplitPercent:
            // Above 10000 the share would pass 1 and the sizes underflow.
            if (!g_split->SetSharePercent(v)) {
                SetError(DaErr::kNotHandled);
                *journal = false;
            }
            break;
        case P::kMergeParams:
        case P::kSplitParams:
            if (!op->SetResult(BlobOf(v))) {
                SetError(DaErr::kNotHandled);
                *journal = false;
            }
            break;
    }
    return 0;
}

// A planned state the run moved files out of or into: what was read of its
// file system no longer holds, so no later planned change may carry it
// (a change context on it is refused); outside real mode its free blocks
// are those the run leaves.
void MarkMoved(uint32_t holder_id, uint64_t used_sectors, bool real) {
    holder* h = holder_id ? FindHolderAnywhere(holder_id) : nullptr;
    virt_fs* fs = h ? FsStateOf(h) : nullptr;
    if (!fs) return;
    fs->unusable = 1;
    if (real) return;
    PartitionParameters& d = fs->current;
    const uint64_t sector = d.sectorSize ? d.sectorSize : 512;
    const uint64_t block_sectors = d.blockBytes() / sector;
    if (block_sectors == 0) return;
    const uint64_t size = h->size;
    d.freeBlocks = size > used_sectors ? (size - used_sectors) / block_sectors : 0;
}

uint64_t Less(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// Where a split run leaves the new volume: the split's planned layout (A
// at its share of the volume, the new volume after it, each placed by the
// rule of the state's own change and create, alignment included) is made
// in the journal, read and taken back. The run's last step sets both sizes
// the same way from the sizes it then finds.
// Without a planned layout the new volume is not listed.
void PlaceNewVolume(quarta_operation::Split& split, PlannedStart& p) {
    da_state& s = State();
    const auto tmp = s.tmp;
    {
        DaAdminBridge& state = Bridge();
        quarta_operation::UndoDaApi undo(state, true);
        const uint32_t b = split.PlanLayout();
        if (b != 0 && state.Set("id", b) != 0 && state.Get("is_partition") != 0) {
            p.new_begin = state.Get("begin");
            p.new_size = state.Get("size");
        }
    }
    // The scope ends in tmp mode; planning goes on as it was.
    s.tmp = tmp;
}

// Keeps what the start about to be journaled measured; forgets what was
// kept for starts no longer in the journal.
void KeepPlannedStart(bool merge, quarta_operation::MainOperation* op) {
    std::map<uint32_t, PlannedStart> kept;
    for (JournalNode* n = Journal::Head(); n; n = n->next) {
        auto found = g_planned.find(n->sequence);
        if (found != g_planned.end()) kept.insert(*found);
    }
    g_planned.swap(kept);
    PlannedStart p;
    p.merge = merge;
    const holder* h = CurrentHolder();
    const stddisk* d = h ? h->disk() : nullptr;
    const uint64_t sector = d && d->SectorSize() ? d->SectorSize() : 512;
    // The list's work is counted in 512-byte units.
    const uint64_t work = op->GetTotalWork();
    p.sectors_moved = work > UINT64_MAX / 512 ? UINT64_MAX / sector : work * 512 / sector;
    if (merge) {
        p.used_current_after = g_merge->Record().used_b_after;
    } else {
        p.used_current_after = g_split->Record().used_a_after;
        p.used_new_after = g_split->Record().used_b_after;
        if (g_split->Record().sectors_moved) p.sectors_moved = g_split->Record().sectors_moved;
        PlaceNewVolume(*g_split, p);
    }
    g_planned[Journal::NextSequence()] = p;
}

// Whether a volume is in use by the running system: it cannot be locked,
// and the kernel keeps its view of the disk's table, until a restart.
bool InUse(const holder* h) {
    return h && (holder_lock_state(h) & 4);
}

bool DiskHasVolumeInUse(const holder* h) {
    const stddisk* d = h ? h->disk() : nullptr;
    if (!d) return false;
    for (const holder* x = d->holders.first; x; x = x->next)
        if (x->is_partition() && InUse(x)) return true;
    return false;
}

// A start met by a replay of the planned layout: what its planning
// measured marks the volumes, and the listing gets its entry.
void ReplayStart(uint32_t id) {
    da_state& s = State();
    const bool merge = id == P::kMergeStart;
    auto found = g_planned.find(Journal::ReplaySequence());
    if (found == g_planned.end() || found->second.merge != merge || !CurrentIsPartition()) return;
    const PlannedStart& p = found->second;
    holder* h = CurrentHolder();
    const uint32_t current = s.holder_id;
    std::shared_ptr<const HolderSnapshot> before = Snapshot(h);
    holder* partner = merge && g_replay_partner ? FindHolderAnywhere(g_replay_partner) : nullptr;
    std::shared_ptr<const HolderSnapshot> extra = merge ? Snapshot(partner) : nullptr;
    if (!merge && before && before->has_description && p.new_size != 0) {
        // The new volume as the run will make it: A's file system in the
        // place the split gives it, with what the run leaves used there.
        PartitionParameters d = before->description;
        d.firstSector = p.new_begin;
        d.partitionSectors = p.new_size;
        d.diskId = before->disk_id;
        const uint64_t sector = d.sectorSize ? d.sectorSize : 512;
        const uint64_t block_sectors = d.blockBytes() / sector;
        if (block_sectors) {
            d.blockCount = p.new_size / block_sectors;
            d.freeBlocks = Less(p.new_size, p.used_new_after) / block_sectors;
        }
        extra = SnapshotWith(nullptr, d);
    }
    MarkMoved(current, p.used_current_after, false);
    if (!s.listing) return;
    OperationNode* n = AddOperation(merge ? P::kContext : P::kSplitStart, before, Snapshot(h));
    if (!n) return;
    n->extra = extra;
    const bool busy = InUse(h) || InUse(partner);
    if (s.listing == 2) n->duration = EstimateDuration(h->disk(), p.sectors_moved, busy);
    // The run locks both volumes (before) and changes the disk's table
    // (after): a volume in use needs a restart for either.
    uint32_t bits = 0;
    if (busy) bits |= merge ? 32 : 8;
    if (DiskHasVolumeInUse(h) || DiskHasVolumeInUse(partner)) bits |= merge ? 64 : 16;
    if (bits) {
        s.reboot_word |= bits;
        ++n->reboot_count;
    }
}

da_value Start(uint32_t id, da_value v, bool* journal) {
    da_state& s = State();
    const bool merge = id == P::kMergeStart;
    quarta_operation::MainOperation* op = OpenOf(id);
    if (!op) {
        SetError(DaErr::kNotHandled);
        *journal = false;
        return 0;
    }
    if (!CurrentIsPartition() || (merge && !FindHolderAnywhere(op->HolderA()))) {
        SetError(DaErr::kNoHolder);
        *journal = false;
        return 0;
    }
    const uint32_t current = s.holder_id;
    uint32_t result = 0;
    da_value answer = 0;
    if (s.commit) {
        DaHooks::CallEvent(merge ? 8 : 81);
        result = op->Execute();
    } else if (s.tmp) {
        *journal = false;
        if (!v) return 0;
        op->SetSetup(BlobOf(v));
        s.last_error = op->Evaluate(false);
        std::vector<uint8_t> blob;
        if (s.last_error == 0 && op->GetResult(blob)) answer = BlobValue(blob);
        return answer;
    } else {
        // Planning: the estimate decides; the run itself is journaled and
        // carried out on commit. The estimate needs the placements that
        // only a check measures (undone at once); an init outside tmp mode
        // made none.
        // The check's undo scope ends in tmp mode, where nothing would be
        // journaled, the start included: planning goes on as it was.
        const bool tmp = s.tmp;
        uint32_t error = op->Evaluate(true);
        s.tmp = tmp;
        if (error == 0) error = op->Evaluate(false);
        result = error == 0 ? current : 0;
        if (error) {
            s.last_error = error;
            *journal = false;
        } else if (!merge) {
            // The commit makes a new split from the journal: without the
            // estimate's result it would run with none (every placement
            // open, nothing to share), move A to the start of the free
            // room and size both at their minimums. The result goes into
            // the journal ahead of the start, as "split_params".
            std::vector<uint8_t> blob;
            const bool made = op->GetResult(blob);
            if (made) da_set_param(P::kSplitParams, BlobValue(blob));
            if (!made || s.last_error != 0) {
                if (s.last_error == 0) SetError(DaErr::kNotHandled);
                result = 0;
                *journal = false;
            }
        }
    }
    if (holder* h = FindHolderAnywhere(current)) SetCurrentHolder(h);
    if (result && !s.commit) {
        // The reads of the layout answer their own errors; the start's
        // answer stays the last one.
        const uint32_t error = s.last_error;
        KeepPlannedStart(merge, op);
        s.last_error = error;
    }
    if (holder* h = FindHolderAnywhere(current)) SetCurrentHolder(h);
    if (result) {
        if (merge) {
            MarkMoved(current, g_merge->Record().used_b_after, s.commit != 0);
        } else {
            MarkMoved(current, g_split->Record().used_a_after, s.commit != 0);
            MarkMoved(g_split->HolderB(), g_split->Record().used_b_after, s.commit != 0);
        }
    }
    if (!result) {
        if (s.last_error == 0) SetError(DaErr::kCommandFailed);
        *journal = false;
    }
    if (!v) Release(merge);
    return 0;
}

}  // namespace

da_value FileMoveCommand(uint32_t id, da_value value, bool* journal) {
    // A rebuild replays the journal for the planned layout (and fills the
    // operation list); the operations are carried out only when the state
    // commits, and a replayed start answers from what its planning measured.
    if (State().replay_kind != 0 && !State().commit) {
        if (id == P::kMergeInit) g_replay_partner = uint32_t(value);
        if (id == P::kMergeStart || id == P::kSplitStart) ReplayStart(id);
        return 0;
    }
    switch (id) {
        case P::kMergeInit:
        case P::kSplitInit:
            return Init(id, value, journal);
        case P::kMergeStart:
        case P::kSplitStart:
            return Start(id, value, journal);
        default:
            return Feed(id, value, journal);
    }
}

void ReleaseFileMoveOperations() {
    g_split.reset();
    g_merge.reset();
    g_planned.clear();
    g_replay_partner = 0;
}

quarta_operation::AdminState& FileMoveAdminState() {
    return Bridge();
}

void* OpenSplit() {
    return g_split.get();
}
void* OpenMerge() {
    return g_merge.get();
}

}  // namespace DaProcessor
