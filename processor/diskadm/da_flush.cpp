// Carrying out an operation context: the entry of the operation list in
// listing mode, the planned partition in the layout, and in real mode the
// partition processor's run, the new table entry and the boot pointers.
#include <limits>
#include <memory>

#include "processor/diskadm/da_archive_check.h"
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "resizer/backup/errors_image.h"
#include "storage/da_computer.h"
#include "storage/holder_locks.h"
#include "storage/part_types.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

bool PointsInto(const plain_disk* d, uint8_t drive, uint64_t begin, uint64_t size,
                MbrExtRecord* out) {
    if (!d || !d->is_mbr_ext() || !d->has_effective_bios_number()) return false;
    const MbrExtRecord r = d->mbr_ext_value();
    if (r.bios_drive != drive || r.sector < begin || r.sector - begin >= size) return false;
    *out = r;
    return true;
}

// The planned partition's record, located where the placement put it.
PartitionParameters LocatedRecord(const OperationContext& c) {
    // A copy's record takes the values of the file system it copies.
    PartitionParameters p = c.has_source_record ? c.source_record : c.planned_parameters;
    p.diskId = c.disk_id;
    p.firstSector = c.placed.working_begin;
    p.partitionSectors = c.placed.working_size;
    p.type = c.fs;
    // A new file system's description has the block its format chooses.
    if (c.block && c.has_source_record) p.sectorsPerBlock = c.block;
    if (stddisk* d = FindDisk(c.disk_id)) p.sectorSize = d->SectorSize();
    return p;
}

// The data a running operation has carried goes out as its step: the
// commit places it in the operation's share of the run. (The progress hook
// is the analysis of a partition; a copy reported there read "Analyzing
// partition ..." for its whole length.)
void ProgressToHook(uint64_t done, uint64_t total) {
    while (total > 0xFFFFFFFFull) {
        total >>= 1;
        done >>= 1;
    }
    DaHooks::CallStep(uint32_t(std::min(done, total)), uint32_t(total));
}

// The same for a processor whose counts are sectors of sector_size bytes:
// the step's bytes go along with it (none when the size is not known).
resizer::ProgressFunction StepReporter(uint32_t sector_size) {
    return [sector_size](uint64_t done, uint64_t total) {
        done = std::min(done, total);
        if (sector_size == 0 || total == 0 || total > UINT64_MAX / sector_size) {
            ProgressToHook(done, total);
            return;
        }
        DaHooks::StepBytesScope bytes(done * sector_size, total * sector_size);
        ProgressToHook(done, total);
    };
}

// A new partition on a GPT disk is an entry of its table.
bool OnGptDisk(const OperationContext& c) {
    stddisk* d = FindDisk(c.disk_id);
    return d && GptPlan::IsGptDisk(d);
}

// The planned partition's file system, origin and letter on its holder.
void GiveState(OperationContext& c, holder* h, const PartitionParameters& record) {
    const bool real = Modes::Real();
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    auto state = std::make_unique<virt_fs>();
    state->current = record;
    state->region_begin = begin;
    state->region_size = size;
    // Outside real mode a new file system exists only in the plan.
    state->planned_new = !real && !c.has_source_record;
    state->letter = c.planned_letter;
    state->letter_chosen = c.letter_chosen;
    if (c.source_id) {
        stddisk* sd = FindDisk(c.source_disk_id);
        const holder* src = sd ? FindHolderOnDisk(sd, c.source_id) : nullptr;
        state->origin_id = src ? OriginOf(src, c.from_image) : c.source_id;
    }
    h->set_fs_record(std::move(state));
}

// The holder that shows the new entry (null when the computer shows no
// easy volumes or the table refused it).
holder* MaterialiseOnGpt(OperationContext& c, const PartitionParameters& record) {
    holder* shown = nullptr;
    // The copy of another GPT disk's partition takes over its entry's look.
    GptPlan::EntryLook look;
    const bool copied =
        c.source_id && !c.from_image && GptPlan::LookOfVolume(c.source_id, c.source_disk_id, look);
    if (!GptPlan::Add(FindDisk(c.disk_id), c.placed.working_begin, c.placed.working_size,
                      ContextPartitionType(), &shown, copied ? &look : nullptr) ||
        !shown)
        return nullptr;
    GiveState(c, shown, record);
    if (c.held_letter) {
        shown->set_current_letter(c.held_letter);
        c.held_letter = 0;
        c.letter_computer = 0;
    }
    return shown;
}

// Puts the planned partition into the layout (written in real mode).
holder* Materialise(OperationContext& c, const PartitionParameters& record) {
    stddisk* d = FindDisk(c.disk_id);
    const bool real = Modes::Real();
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    partition_holder* h =
        d ? create_partition(begin, c.placed.primary ? 0 : c.placed.gap, size, c.placed.primary, d,
                             ContextPartitionType(), nullptr, real, c.index)
          : nullptr;
    if (!h) {
        SetError(Placement::kKindNotAllowed);
        return nullptr;
    }
    GiveState(c, h, record);
    const uint32_t id = h->identifier();
    if (c.active) h->set_active(real);
    if (c.hidden) set_hiding_kind(h, kHiddenByType, real);
    // The letter the context held is the new partition's now.
    holder* now = id ? FindHolderOnDisk(d, id) : nullptr;
    if (!now) now = h;
    if (c.held_letter) {
        if (!now->set_drive_letter(c.held_letter, real)) now->set_current_letter(c.held_letter);
        c.held_letter = 0;
        c.letter_computer = 0;
    }
    if (!RefreshDisk(d)) return nullptr;
    return id ? FindHolderOnDisk(d, id) : now;
}

holder* TargetOf(const OperationContext& c) {
    stddisk* d = FindDisk(c.gpt_volume_disk ? c.gpt_volume_disk : c.disk_id);
    return d && c.target_id ? FindHolderOnDisk(d, c.target_id) : nullptr;
}

holder* SourceOf(const OperationContext& c) {
    stddisk* d = FindDisk(c.source_disk_id);
    return d && c.source_id ? FindHolderOnDisk(d, c.source_id) : nullptr;
}

// The changed partition as the layout now has it: its file system stays
// only planned when it was made new by the plan (never in real mode).
holder* KeepPlanned(holder* h, bool planned_new) {
    if (virt_fs* fs = FsStateOf(h)) fs->planned_new = planned_new && !Modes::Real();
    return h;
}

// Listing mode 2: the entry's duration, from the data it carries (a new
// file system writes only its structures) and whether the volume is in use.
void EstimateEntry(const OperationContext& c, OperationNode* n, uint64_t sectors) {
    if (!n || State().listing != 2) return;
    const holder* h = SourceOf(c);
    if (!h) h = TargetOf(c);
    const bool in_use = h && (holder_lock_state(h) & 4);
    n->duration = EstimateDuration(FindDisk(c.disk_id), sectors, in_use);
}

uint64_t CarriedSectors(const OperationContext& c, bool carries_data) {
    const uint64_t structures = c.placed.working_size / 64 + 1;
    if (!carries_data) return structures;
    uint64_t n = c.has_source_record ? c.source_record.partitionSectors : c.target_size;
    if (c.partner_id) n += c.partner_size;
    return n ? n : structures;
}

// A merge of NTFS volumes whose blocks differ: the side with the larger
// blocks is converted to the other's first, listed as its own entry
// (kind 8) before the merge.
void ListBlockConversion(const OperationContext& c, const PartitionParameters& after) {
    if (!c.partner_id || c.source_record.type != DaFs::kNtfs) return;
    const uint32_t own = c.source_record.sectorsPerBlock;
    const uint32_t other = c.partner_record.sectorsPerBlock;
    if (own == other) return;
    const bool own_converted = own > other;
    std::shared_ptr<const HolderSnapshot> side = own_converted ? c.before : c.partner_snapshot;
    if (!side) side = SnapshotWith(TargetOf(c), after);
    HolderSnapshot converted = *side;
    converted.has_description = true;
    if (!side->has_description)
        converted.description = own_converted ? c.source_record : c.partner_record;
    converted.description.sectorsPerBlock = own_converted ? other : own;
    OperationNode* n =
        AddOperation(P::kContext, side, std::make_shared<const HolderSnapshot>(converted));
    if (!n) return;
    if (c.partner_snapshot) n->extra = std::make_shared<const HolderSnapshot>(*c.partner_snapshot);
    EstimateEntry(c, n, own_converted ? c.target_size : c.partner_size);
}

// Moves the changed partition's entry to its new place (written in real
// mode); it keeps its identifier, type, index, flags and letter.
holder* MoveEntry(OperationContext& c, const PartitionParameters& record, uint8_t new_type = 0) {
    stddisk* d = FindDisk(c.disk_id);
    holder* target = TargetOf(c);
    if (!d || !target) {
        SetError(DaErr::kNoHolder);
        return nullptr;
    }
    const bool real = Modes::Real();
    const uint8_t old_type = target->type();
    const uint8_t type = new_type ? new_type : old_type;
    const uint32_t hiding = target->hiding_kind();
    const bool active = target->is_active();
    const uint64_t old_begin = target->start, old_size = target->size;
    const uint64_t old_rel =
        target->is_primary() || !target->parent ? 0 : target->start - target->parent->start;
    // The moved partition is still the one it was: its origin stays.
    const uint32_t origin = OriginOf(target, false);
    partition_record moved;
    moved.keep_volume = true;
    // The entry leaves its place and takes the new one in one write of the
    // tables: no table on disk ever lacks the moved partition.
    moved.defer_write = true;
    if (!target->delete_partition(real, false, &moved, false)) {
        SetError(DaErr::kNoHolder);
        return nullptr;
    }
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    partition_holder* h = create_partition(begin, c.placed.primary ? 0 : c.placed.gap, size,
                                           c.placed.primary, d, type, &moved, real, c.index);
    if (!h) {
        // The old entry goes back where it was.
        partition_record back;
        back.identifier = moved.identifier;
        back.handler = moved.handler;
        back.keep_volume = true;
        create_partition(old_begin, old_rel, old_size, old_rel == 0, d, old_type, &back, real,
                         c.index);
        SetError(real ? uint32_t(DaErr::kCommandFailed) : uint32_t(Placement::kKindNotAllowed));
        return nullptr;
    }
    if (moved.handler) moved.handler->release();
    auto state = std::make_unique<virt_fs>();
    state->current = record;
    state->region_begin = begin;
    state->region_size = size;
    state->letter = c.target_letter;
    state->letter_chosen = true;
    state->origin_id = origin;
    h->set_fs_record(std::move(state));
    const uint32_t id = h->identifier();
    if (hiding != kVisible) set_hiding_kind(h, hiding, real);
    if (active)
        if (holder* again = FindHolderOnDisk(d, id)) again->set_active(real);
    if (holder* again = FindHolderOnDisk(d, id); again && Letters::IsLetter(c.target_letter))
        if (!again->set_drive_letter(c.target_letter, real))
            again->set_current_letter(c.target_letter);
    if (!RefreshDisk(d)) return nullptr;
    return FindHolderOnDisk(d, id);
}

// Reports a failed processor run: a cancel is cleared without a report,
// anything else reaches the error hook; both stop the commit (8).
void ProcessorFailed(uint32_t kind, const Common::Error& e) {
    da_state& s = State();
    if (e.Code() == resizer::Err::Cancelled) {
        s.resizer_error = Common::Error();
    } else {
        s.resizer_error = e;
        DaHooks::CallError(nullptr, nullptr, kind, e, 0);
    }
    SetError(DaErr::kCommandFailed);
}

Common::Error RunProcessor(ProcessorRequest& r) {
    r.progress = StepReporter(r.target && r.target->sectorSize ? r.target->sectorSize
                              : r.source                       ? r.source->sectorSize
                                                               : 0);
    r.cancel = reinterpret_cast<const volatile uint8_t*>(&CancelFlag());
    PartitionProcessor* proc = PartitionProc();
    return proc ? proc->Run(r) : Common::Error(COMMON_HERE, resizer::Err::Internal);
}

// A copy from a partition recorded in an archive: the image writes its data
// into the new region.
Common::Error RestoreFromImage(const OperationContext& c, PartitionParameters& record,
                               const ProcessorRequest& r) {
    stddisk* source_disk = FindDisk(c.source_disk_id);
    ArchiveImage* archive = source_disk ? da_archive_of(source_disk->computer()) : nullptr;
    stddisk* target = FindDisk(c.disk_id);
    if (!archive || !target)
        return Common::Error(COMMON_HERE, resizer::Err::Internal,
                             "Internal error: the archive of the source is not open");
    resizer::FormatParameters options;
    options.hiddenBase = r.start_reference;
    options.progress = StepReporter(record.sectorSize ? record.sectorSize : target->SectorSize());
    // A size other than the archived one is made by the file system's own
    // processor, which copies the image and resizes it as it goes (the
    // placement planned it so); the stored size asked for keeps the plain
    // restore. No size asked for is the placement's own.
    const uint64_t held =
        c.source_record.fsSectors ? c.source_record.fsSectors : c.source_record.partitionSectors;
    const uint64_t asked = c.desired_size ? c.desired_size : c.placed.working_size;
    if (c.image_resizable && c.fs == c.source_record.type &&
        (c.placed.working_size < held || asked != c.image_stored_size))
        options.targetType = c.fs;
    record.disk = target;
    record.cancelFlag = &CancelFlag();
    const Common::Error e = archive->RestorePartition(c.image_item, record, options);
    record.disk = nullptr;
    record.cancelFlag = nullptr;
    if (e) return e;
    // Placed by the layer: the region stays the planned one.
    record.diskId = c.disk_id;
    record.firstSector = c.placed.working_begin;
    record.partitionSectors = c.placed.working_size;
    record.restoredFromImage = true;
    return e;
}

// The sectors of one volume seen through its handler from the volume's
// sector 0: a transfer that would reach past the volume's end is refused,
// so whatever writes through it cannot touch the partitions beside it.
class VolumeWindow final : public Fdisk::SimpleDisk {
public:
    VolumeWindow(vol_handler* handler, uint64_t sectors) : handler_(handler) {
        SetUp(handler->SectorSize(), sectors ? sectors - 1 : 0, handler->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if ((op == kRead || op == kWrite) &&
            (first > LastSector() || count > LastSector() - first + 1))
            return Common::Error(COMMON_HERE, Storage::Err::BeyondDevice,
                                 "a transfer reaches past the end of the volume");
        return handler_->IoOp(op, first, buffer, count);
    }
    Fdisk::KernelBacking Backing() const override { return handler_->Backing(); }

private:
    vol_handler* handler_;
};

// The disks an easy volume's extents lie on can all be written.
bool ExtentsWritable(const holder* t) {
    const std::vector<vol_location>* l = t->locations();
    if (!l || l->empty()) return false;
    for (const vol_location& x : *l) {
        stddisk* d = FindPlainDiskByDevice(x.disk_number);
        if (!d || !d->is_read_write()) return false;
    }
    return true;
}

// The restored volume's file-system state describes what the image wrote.
void RestateVolume(holder* t, const PartitionParameters& record) {
    if (virt_fs* fs = FsStateOf(t)) {
        fs->current = record;
        if (fs->record) fs->record->description = record;
        fs->planned_new = false;
    }
}

// A restore into an easy volume where it lies (98 naming a GPT partition or
// a dynamic volume of one extent): its table entry stays as it is, and the image is
// written through the volume's handler within the volume. Before anything
// is written the image must still fit the volume, every disk under it must
// be writable, and the volume must be held alone (one the system has
// mounted or another program holds is refused: the handler's lock claims
// the kernel's partitions under it exclusively); the hold is given back
// after the write.
void ApplyIntoVolume(OperationContext& c) {
    stddisk* d = FindDisk(c.disk_id);
    holder* t = d ? FindHolderOnDisk(d, c.volume_target_id) : nullptr;
    if (!t) {
        SetError(DaErr::kNoHolder);
        return;
    }
    PartitionParameters record = LocatedRecord(c);
    record.firstSector = t->start;
    record.partitionSectors = t->size;
    if (Modes::Listing()) {
        if (OperationNode* n = AddOperation(c.kind, c.before, SnapshotWith(t, record))) {
            n->from_image = true;
            EstimateEntry(c, n, CarriedSectors(c, true));
        }
        RestateVolume(t, record);
        return;
    }
    if (!Modes::Real()) {
        RestateVolume(t, record);
        return;
    }
    stddisk* source_disk = FindDisk(c.source_disk_id);
    ArchiveImage* archive = source_disk ? da_archive_of(source_disk->computer()) : nullptr;
    vol_handler* vh = t->handler();
    if (!archive || !vh || vh->SectorCount() < t->size || t->start != 0) {
        ProcessorFailed(c.kind, Common::Error(COMMON_HERE, resizer::Err::Internal,
                                              "Internal error: the volume or the archive of the "
                                              "restore cannot be reached"));
        return;
    }
    uint64_t needed = 0;
    if (Common::Error e = archive->EstimatePartition(c.image_item, {}, &needed)) {
        ProcessorFailed(c.kind, e);
        return;
    }
    if (needed == 0 || needed > t->size) {
        ProcessorFailed(c.kind, Common::Error(COMMON_HERE, resizer::Err::ResizeImpossible));
        return;
    }
    if (!ExtentsWritable(t)) {
        SetError(DaErr::kDiskRefused);
        return;
    }
    if (!LockForDataChange(t)) return;
    DaHooks::CallEvent(c.kind);
    resizer::FormatParameters options;
    // A boot sector's hidden-sector count is the volume's place on its disk.
    if (const std::vector<vol_location>* l = t->locations(); l && l->size() == 1)
        options.hiddenBase = l->front().start;
    options.progress = StepReporter(record.sectorSize);
    VolumeWindow window(vh, t->size);
    record.disk = &window;
    record.cancelFlag = &CancelFlag();
    // The disks of the model write through (their devices are opened for
    // synchronous writes), as for a restore onto a partition of a table.
    const Common::Error e = archive->RestorePartition(c.image_item, record, options);
    record.disk = nullptr;
    record.cancelFlag = nullptr;
    unlock_holder(t, kLockExclusiveWrite);
    if (e) {
        ProcessorFailed(c.kind, e);
        return;
    }
    record.diskId = c.disk_id;
    record.firstSector = t->start;
    record.partitionSectors = t->size;
    record.restoredFromImage = true;
    RestateVolume(t, record);
    vh->notify_changed(0, t->size);
}

// Deletes a partition the context marked in real mode (a chosen target, a
// merge partner), now that the data work succeeded.
bool DeleteMarked(stddisk* d, uint32_t id) {
    holder* h = d && id ? FindHolderOnDisk(d, id) : nullptr;
    if (!h) return true;
    if (h->deletion_mark) h->mark_for_deletion(0);
    if (holder* again = FindHolderOnDisk(d, id)) h = again;
    holder* keep = CurrentHolder();
    const uint32_t keep_id = keep && keep != h ? keep->identifier() : 0;
    SetCurrentHolder(h);
    da_delete_holder(false, true);
    SetCurrentHolder(keep_id ? FindHolderOnDisk(d, keep_id) : nullptr);
    return State().last_error == 0;
}

// The partition keeps its place: its planned state describes the new file
// system and its entry takes the type of it.
holder* Restate(OperationContext& c, const PartitionParameters& record, uint8_t new_type) {
    stddisk* d = FindDisk(c.disk_id);
    holder* target = TargetOf(c);
    if (!d || !target) {
        SetError(DaErr::kNoHolder);
        return nullptr;
    }
    const bool real = Modes::Real();
    const uint32_t id = target->identifier();
    if (virt_fs* fs = FsStateOf(target)) {
        fs->current = record;
        if (fs->record) fs->record->description = record;
    }
    if (new_type && new_type != target->type()) {
        const bool hidden = target->hiding_kind() != kVisible;
        if (!set_entry_type(target, new_type, real)) {
            SetError(DaErr::kNoHolder);
            return nullptr;
        }
        if (hidden)
            if (holder* again = FindHolderOnDisk(d, id))
                set_hiding_kind(again, kHiddenByType, real);
    }
    if (!RefreshDisk(d)) return nullptr;
    return FindHolderOnDisk(d, id);
}

// The boot pointer of the disk that pointed into the old region follows the
// boot sector the processor wrote.
void FollowBootSector(stddisk* d, const BootFixup& first, const BootFixup& second,
                      uint64_t sector) {
    if (!sector) return;
    BootFixup a = first, b = second;
    if (a.found && !WriteBootFixup(a, sector, d->effective_bios_number())) return;
    if (b.found) WriteBootFixup(b, sector, 0x80);
}

// 96: the file system of the partition is made new, where it lies or at the
// place and size asked for.
void ApplyFormat(OperationContext& c) {
    holder* target = TargetOf(c);
    stddisk* d = FindDisk(c.disk_id);
    if (!target || !d) {
        SetError(DaErr::kNoHolder);
        return;
    }
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    const bool moves = !(begin == c.target_begin && size == c.target_size) &&
                       !((!c.desired_begin || c.desired_begin == c.target_begin) &&
                         (!c.desired_size || c.desired_size == c.target_size));
    PartitionParameters record;
    const uint64_t region_begin = moves ? begin : c.target_begin;
    const uint64_t sectors = moves ? size : c.target_size;
    // The planned description, where it was made for this very region.
    const PartitionParameters& pp = c.planned_parameters;
    if (pp.firstSector == region_begin && pp.partitionSectors == sectors && pp.type == c.fs)
        record = pp;
    record.diskId = c.disk_id;
    record.sectorSize = d->SectorSize();
    record.firstSector = region_begin;
    record.partitionSectors = sectors;
    record.type = c.fs;
    if (!record.blockCount) record.sectorsPerBlock = c.block;
    const uint8_t type = ContextPartitionType();
    auto layout = [&]() {
        return KeepPlanned(moves ? MoveEntry(c, record, type) : Restate(c, record, type), true);
    };
    if (Modes::Listing()) {
        EstimateEntry(c, AddOperation(P::kFormat, c.before, SnapshotWith(target, record)),
                      CarriedSectors(c, false));
        layout();
        return;
    }
    if (!Modes::Real()) {
        layout();
        return;
    }
    if (!LockForDataChange(target)) return;
    if (moves && !ReleaseRegionDrivers(d, begin, size)) return;
    DaHooks::CallEvent(P::kFormat);
    // Boot pointers that pointed into the old region.
    BootFixup first = FindBootFixup(d, 0, c.target_begin, c.target_size);
    BootFixup second;
    if (d->effective_bios_number() != 0x80)
        second = FindBootFixup(d, 1, c.target_begin, c.target_size);
    if (first.found && second.found && first.sector != second.sector) second = BootFixup{};
    ProcessorRequest r;
    r.mode = ProcessorMode::kCreate;
    r.target = &record;
    if (c.planned && c.planned->label_changed) r.label = c.planned->label.data();
    if (moves)
        r.start_reference = c.placed.primary ? 0 : begin - c.placed.gap;
    else
        r.start_reference = target->is_primary() || !target->parent ? 0 : target->parent->start;
    if (const Common::Error e = RunProcessor(r)) {
        ProcessorFailed(P::kFormat, e);
        return;
    }
    if (!layout()) return;
    FollowBootSector(d, first, second, record.bootPointerSector);
}

// Whether the change is carried out by the computer on the volume while it
// stays in use: an NTFS partition that keeps its first sector (up to one
// track of room may open in front of it) and does not shrink, on the disk
// its data is on, with no merge and no new block size, on a computer that
// resizes volumes in use, with a volume that has a size.
bool ResizesInPlace(const OperationContext& c, holder* target, stddisk* d) {
    if (!target || !d || c.partner_id != 0 || !c.has_source_record) return false;
    if (c.source_id != c.target_id || c.source_disk_id != c.disk_id) return false;
    da_computer* computer = d->computer();
    if (!computer || !computer->resizes_in_use) return false;
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    if (begin > c.target_begin || begin + 63 < c.target_begin) return false;
    if (begin + size < c.target_begin + c.target_size) return false;
    if (c.fs != uint32_t(DaFs::kNtfs)) return false;
    if (c.block != 0 && c.block != c.source_record.sectorsPerBlock) return false;
    vol_handler* vh = target->handler();
    return vh && vh->size_in_sectors() != 0;
}

// The entry type of a partition whose file system is converted on the way
// (FAT16 to FAT32 and back): a standard FAT entry, plain or hidden, takes the
// type of the new file system; any other type (the hidden backup
// partition's own) stays. 0: the entry keeps its type.
uint8_t ConvertedEntryType(const OperationContext& c) {
    if (!c.has_source_record || c.fs == c.source_record.type) return 0;
    namespace T = PartTypes;
    const uint8_t now = c.planned_type;
    const uint8_t plain = T::Unhidden(now);
    const bool hidden = plain != now;
    // FAT12 keeps its type: no conversion makes one.
    const bool fat = (T::IsFat1216(plain) && plain != T::kFat12) || T::IsFat32(plain);
    if (!fat) return 0;
    const uint8_t type = Letters::DefaultType(c.fs, true, c.placed.working_size, 0);
    if (type != T::kFat16Lba && type != T::kFat32Lba) return 0;
    return hidden ? uint8_t(type | T::kHiddenBit) : type;
}

// The processor started the carried volume later than planned, inside the
// planned region (its blocks stay on the source's grid): the entry follows
// it, so the table written next points at the file system; a logical
// entry's table sector stays where it was planned.
bool FollowShiftedStart(OperationContext& c, const PartitionParameters& record,
                        uint64_t planned_first) {
    Placement::Result& p = c.placed;
    if (planned_first != p.working_begin || record.firstSector < planned_first) return false;
    const uint64_t shift = record.firstSector - planned_first;
    if (shift >= p.working_size || record.partitionSectors != p.working_size - shift) return false;
    p.working_begin += shift;
    p.working_size -= shift;
    if (!p.primary) p.gap += shift;
    return true;
}

// What the processor answered for a carried volume: its failure, or a
// start it moved that the entry cannot follow, is reported and gives false.
bool ProcessorCarried(OperationContext& c, const Common::Error& e,
                      const PartitionParameters& record, uint64_t planned_first) {
    if (e) {
        ProcessorFailed(c.kind, e);
        return false;
    }
    if (record.firstSector != planned_first && !FollowShiftedStart(c, record, planned_first)) {
        ProcessorFailed(c.kind, Common::Error(COMMON_HERE, resizer::Err::Internal,
                                              "Internal error: the volume does not start in its "
                                              "partition"));
        return false;
    }
    return true;
}

// The volume that shows a changed GPT partition takes the entry's new
// place; its file system is described within the volume.
holder* RestateGptVolume(const OperationContext& c, holder* v, const PartitionParameters& record) {
    if (virt_fs* fs = FsStateOf(v)) {
        PartitionParameters within = record;
        within.diskId = c.gpt_volume_disk;
        within.firstSector = 0;
        fs->current = within;
        if (fs->record) fs->record->description = within;
        fs->region_begin = 0;
        fs->region_size = record.partitionSectors;
    }
    return KeepPlanned(v, c.planned_new);
}

// A GPT partition moved or resized: the resizer carries its file system on
// the disk, then the entry takes the new start and size in both tables.
// The table is asked first whether it takes the entry there, so that no
// file system is moved for a table that would refuse it.
void ApplyGptChange(OperationContext& c) {
    stddisk* d = FindDisk(c.disk_id);
    holder* v = TargetOf(c);
    if (!d || !v || !GptPlan::IsGptDisk(d)) {
        SetError(DaErr::kNoHolder);
        return;
    }
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    if (begin == c.target_begin && size == c.target_size) return;
    PartitionParameters record = LocatedRecord(c);
    if (!Modes::Real()) {
        if (Modes::Listing())
            if (OperationNode* n = AddOperation(c.kind, c.before, SnapshotWith(v, record)))
                EstimateEntry(c, n, CarriedSectors(c, !c.planned_new));
        if (GptPlan::Move(d, v, begin, size, false)) RestateGptVolume(c, v, record);
        return;
    }
    if (!c.has_source_record) {
        SetError(DaErr::kUnusable);
        return;
    }
    if (!GptPlan::Move(d, v, begin, size, true)) return;
    if (!LockForDataChange(v)) return;
    if (!ReleaseRegionDrivers(d, begin, size)) return;
    DaHooks::CallEvent(c.kind);
    ProcessorRequest r;
    r.mode = ProcessorMode::kChange;
    r.target = &record;
    r.source = &c.source_record;
    r.start_reference = 0;
    const uint64_t planned_first = record.firstSector;
    if (!ProcessorCarried(c, RunProcessor(r), record, planned_first)) return;
    if (!GptPlan::Move(d, v, c.placed.working_begin, c.placed.working_size, false)) return;
    RestateGptVolume(c, v, record);
}

void ApplyChange(OperationContext& c) {
    if (c.gpt_volume_disk) {
        ApplyGptChange(c);
        return;
    }
    const uint64_t begin = c.placed.working_begin, size = c.placed.working_size;
    const bool merge = c.partner_id != 0;
    // Nothing to carry out when the partition stays as it is, or when the
    // start and size wanted are the ones it has (the cylinder alignment of
    // the placement would otherwise move it); a merge still brings its
    // partner's data in.
    const bool moves = !(begin == c.target_begin && size == c.target_size) &&
                       !((!c.desired_begin || c.desired_begin == c.target_begin) &&
                         (!c.desired_size || c.desired_size == c.target_size));
    if (!moves && !merge) return;
    PartitionParameters record = LocatedRecord(c);
    if (!moves) {
        record.firstSector = c.target_begin;
        record.partitionSectors = c.target_size;
    }
    const uint8_t type = ConvertedEntryType(c);
    auto layout = [&]() {
        return KeepPlanned(moves ? MoveEntry(c, record, type) : Restate(c, record, type),
                           c.planned_new);
    };
    if (Modes::Listing()) {
        ListBlockConversion(c, record);
        if (OperationNode* n = AddOperation(c.kind, c.before, SnapshotWith(TargetOf(c), record))) {
            n->extra = c.partner_snapshot;
            // A file system only planned has no data to carry yet.
            EstimateEntry(c, n, CarriedSectors(c, !c.planned_new));
        }
        layout();
        return;
    }
    if (!Modes::Real()) {
        layout();
        return;
    }
    holder* target = TargetOf(c);
    if (!target) {
        SetError(DaErr::kNoHolder);
        return;
    }
    stddisk* d = FindDisk(c.disk_id);
    const bool in_place = ResizesInPlace(c, target, d);
    if (in_place) {
        // The volume stays in use while its computer resizes it: it is
        // marked for writing, but it cannot be (and need not be) locked.
        lock_holder(target, kLockExclusiveWrite, true);
        // Its file system grows under its identifier all the same: a driver
        // of the volume table opened over it before would describe the old
        // one and write its cache over the grown one.
        if (!ReleaseTableDrivers(target)) return;
    } else if (!LockForDataChange(target)) {
        return;
    }
    if (merge)
        if (!LockForDataChange(FindHolderOnDisk(d, c.partner_id))) return;
    if (!ReleaseRegionDrivers(d, begin, size)) return;
    DaHooks::CallEvent(c.kind);
    // The boot pointers that point into the partition now.
    BootFixup first = FindBootFixup(d, 0, c.target_begin, c.target_size);
    BootFixup second;
    if (d->effective_bios_number() != 0x80)
        second = FindBootFixup(d, 1, c.target_begin, c.target_size);
    if (first.found && second.found && first.sector != second.sector) second = BootFixup{};
    record.bootPointerSector = 0;
    if (in_place) {
        // The file system keeps its first sector: the room in front of it
        // joins the gap.
        const uint64_t diff = c.target_begin - c.placed.working_begin;
        c.placed.working_begin += diff;
        c.placed.working_size -= diff;
        c.placed.gap += diff;
        record.firstSector = c.placed.working_begin;
        record.partitionSectors = c.placed.working_size;
    }
    ProcessorRequest r;
    r.mode = merge ? ProcessorMode::kMerge : ProcessorMode::kChange;
    if (in_place) {
        r.mode = ProcessorMode::kInPlace;
        r.in_use = true;
    }
    r.target = &record;
    r.source = &c.source_record;
    if (merge) {
        r.partner = &c.partner_record;
        r.merge_directory = c.merge_directory;
    }
    r.start_reference = c.placed.primary ? 0 : begin - c.placed.gap;
    if (!moves)
        r.start_reference = target->is_primary() || !target->parent ? 0 : target->parent->start;
    const uint64_t planned_first = record.firstSector;
    if (!ProcessorCarried(c, RunProcessor(r), record, planned_first)) return;
    if (in_place) {
        record.bootPointerSector = c.source_record.bootPointerSector;
        record.rememberedBootSector = c.source_record.rememberedBootSector;
        record.identity[0] = c.source_record.identity[0];
        record.identity[1] = c.source_record.identity[1];
    }
    // The partner's data is in the changed partition now: with "merge" its
    // entry goes before the changed one takes its room.
    if (merge && c.partner_delete && !DeleteMarked(d, c.partner_id)) return;
    if (!layout()) return;
    FollowBootSector(d, first, second, record.bootPointerSector);
}

}  // namespace

uint32_t OriginOf(const holder* source, bool from_image) {
    if (!source) return 0;
    const virt_fs* fs = FsStateOf(source);
    if (fs && fs->origin_id && !from_image) return fs->origin_id;
    return source->identifier();
}

uint64_t EstimateDuration(const stddisk* d, uint64_t sectors, bool in_use) {
    const uint64_t sector_bytes = d && d->SectorSize() ? d->SectorSize() : 512;
    const uint64_t bytes = sectors > std::numeric_limits<uint64_t>::max() / sector_bytes
                               ? std::numeric_limits<uint64_t>::max()
                               : sectors * sector_bytes;
    // The speed word of a disk (1000 when not measured) divides as the
    // archive check's estimate does.
    uint64_t t = ArchiveCheckDuration(bytes, true, d ? d->speed : 1000);
    if (in_use) t = t > std::numeric_limits<uint64_t>::max() / 2 ? t : t * 2;
    return t ? t : 1;
}

BootFixup FindBootFixup(stddisk* disk, uint32_t mode, uint64_t begin, uint64_t size) {
    BootFixup f;
    f.mode = mode;
    if (!disk || !disk->has_effective_bios_number()) return f;
    stddisk* owner = nullptr;
    uint8_t drive = 0;
    if (mode == 0) {
        owner = find_disk_by_bios(disk->computer(), 0x80);
        drive = disk->effective_bios_number();
    } else {
        owner = disk;
        drive = 0x80;
    }
    MbrExtRecord r;
    if (!PointsInto(as_plain(owner), drive, begin, size, &r)) return f;
    f.disk = owner;
    f.sector = r.sector;
    f.drive = r.bios_drive;
    f.found = true;
    return f;
}

bool WriteBootFixup(BootFixup& f, uint64_t sector, uint8_t drive) {
    plain_disk* d = as_plain(f.disk);
    if (!d) return false;
    if (sector > std::numeric_limits<uint32_t>::max()) {
        // Truncated, the pointer would name another sector and the system
        // would no longer boot.
        Common::Error e(COMMON_HERE, Err::BootPointerTooFar);
        e.AddIntArgument(int32_t(sector >> 32));
        e.AddIntArgument(int32_t(uint32_t(sector)));
        State().resizer_error = e;
        DaHooks::CallError(nullptr, nullptr, Context().kind, e, 0);
        SetError(DaErr::kCommandFailed);
        return false;
    }
    MbrExtRecord r = d->mbr_ext_value();
    r.sector = uint32_t(sector);
    r.bios_drive = drive;
    d->set_mbr_ext_value(r);
    f.sector = sector;
    f.drive = drive;
    if (table_holder* root = d->root_holder(); root && Modes::Real()) root->set_dirty(true);
    if (da_computer* c = d->computer()) c->note_disk(d->number());
    return RefreshDisk(d);
}

void ApplyContext() {
    da_state& s = State();
    OperationContext& c = Context();
    if (!c.planned || s.tmp) return;
    if (c.kind == DaParam::kContext) {
        if (c.dirty && c.placed.filled && !s.last_error) ApplyChange(c);
        return;
    }
    if (c.kind == DaParam::kFormat) {
        if (c.placed.filled && !s.last_error) ApplyFormat(c);
        return;
    }
    // A context whose placement was never computed plans nothing.
    if (!c.dirty || !c.placed.filled || s.last_error) return;
    if (c.volume_target_id) {
        if (c.kind == P::kCopy && c.from_image)
            ApplyIntoVolume(c);
        else
            SetError(DaErr::kDiskRefused);
        return;
    }
    PartitionParameters record = LocatedRecord(c);
    if (Modes::Listing()) {
        // The entry is made with the context's type (the source's, or the
        // file system's default): the list tells the type that is written.
        HolderSnapshot planned = *SnapshotWith(nullptr, record);
        planned.type = ContextPartitionType();
        if (OperationNode* n =
                AddOperation(c.kind, c.before, std::make_shared<const HolderSnapshot>(planned))) {
            n->from_image = c.from_image;
            const bool carries =
                (c.kind == P::kCopy || c.kind == P::kUndelete || c.clone) && c.has_source_record;
            EstimateEntry(c, n, CarriedSectors(c, carries));
        }
        if (OnGptDisk(c))
            MaterialiseOnGpt(c, record);
        else
            Materialise(c, record);
        return;
    }
    if (!Modes::Real()) {
        if (OnGptDisk(c))
            MaterialiseOnGpt(c, record);
        else
            Materialise(c, record);
        return;
    }
    stddisk* d = FindDisk(c.disk_id);
    const bool gpt = OnGptDisk(c);
    // The table must take the entry before the file system is written.
    if (gpt && !GptPlan::Accepts(d, c.placed.working_begin, c.placed.working_size)) return;
    // A chosen target was only marked: it must be free to be written.
    if (c.chosen_target_id)
        if (!LockForDataChange(FindHolderOnDisk(d, c.chosen_target_id))) return;
    if (!ReleaseRegionDrivers(d, c.placed.working_begin, c.placed.working_size)) return;
    DaHooks::CallEvent(c.kind);
    ProcessorRequest r;
    // A copy brings its file system along, and an undeleted partition its
    // own (the processor sets it up for its entry); anything else is made
    // new.
    const bool carry =
        (c.kind == DaParam::kCopy || c.kind == DaParam::kUndelete) && c.has_source_record;
    r.mode = carry ? ProcessorMode::kChange : ProcessorMode::kCreate;
    r.target = &record;
    r.source = carry ? &c.source_record : nullptr;
    r.start_reference = c.placed.primary ? 0 : c.placed.working_begin - c.placed.gap;
    // A new file system is made with the label asked for.
    if (!carry && c.planned && c.planned->label_changed) r.label = c.planned->label.data();
    const uint64_t planned_first = record.firstSector;
    const Common::Error e =
        c.from_image && c.kind == P::kCopy ? RestoreFromImage(c, record, r) : RunProcessor(r);
    if (!ProcessorCarried(c, e, record, planned_first)) return;
    if (c.chosen_target_id && !DeleteMarked(d, c.chosen_target_id)) return;
    c.chosen_target_id = 0;
    holder* h = gpt ? MaterialiseOnGpt(c, record) : Materialise(c, record);
    if (!h) return;
    // A partition written from an archive's image is marked restored from
    // the archive's partition, so that what runs after the restore in the
    // same commit finds the partitions it wrote (the driver installation
    // onto other hardware) and what each one held before (the boot repair
    // matches it with its record by that identifier).
    if (c.from_image && c.kind == P::kCopy) h->set_restored(c.source_id ? c.source_id : 1);
    // The new file system's boot sector, when the processor made one: a
    // boot pointer of the disk that pointed into the region follows it.
    if (record.bootPointerSector) {
        BootFixup own = FindBootFixup(d, 1, record.firstSector, record.partitionSectors);
        if (own.found) WriteBootFixup(own, record.bootPointerSector, own.drive);
    }
}

}  // namespace DaProcessor
