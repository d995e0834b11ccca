#include "processor/diskadm/da_context.h"

#include <atomic>
#include <cstring>
#include <map>

#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_open.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/part_types.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

std::atomic<PartitionProcessor*> g_processor{nullptr};
OperationContext g_context;
std::map<int32_t, uint32_t> g_letters;

int32_t ComputerOf(stddisk* d) {
    da_computer* c = d ? d->computer() : nullptr;
    return c ? c->computer_number : 0;
}

void ReleaseLetter() {
    OperationContext& c = g_context;
    if (c.held_letter)
        if (uint32_t* set = LetterSetOf(c.letter_computer)) Letters::Give(*set, c.held_letter);
    c.held_letter = 0;
    c.letter_computer = 0;
}

uint8_t PlannedType() {
    const OperationContext& c = g_context;
    if (c.planned_type) return c.planned_type;
    return Letters::DefaultType(c.fs, c.type_needs_lba, c.placed.working_size, 0);
}

// A letter chosen in 'C' to 'Z' counts as chosen no more once the planned
// partition's type or hidden flag changes: the automatic rule decides again.
void UnchooseLetter() {
    OperationContext& c = g_context;
    if (Letters::IsLetter(c.planned_letter)) c.letter_chosen = false;
}

void RefreshLetter(stddisk* d) {
    OperationContext& c = g_context;
    ReleaseLetter();
    const int32_t computer = ComputerOf(d);
    uint32_t* set = LetterSetOf(computer);
    if (!set) return;
    Letters::Choice choice;
    choice.wanted = c.planned_letter;
    choice.chosen = c.letter_chosen;
    choice.hidden = c.hidden;
    choice.type = PlannedType();
    // The layer's FAT32 and NTFS letter support is always on.
    choice.fat32_letters = true;
    choice.ntfs_letters = true;
    c.held_letter = Letters::Choose(*set, choice);
    c.letter_computer = computer;
}

// A disk that takes logical partitions plans a logical one first; the
// first BIOS disk only where it already has a FAT or NTFS primary to boot
// from (its second flag), so that a new partition there stays bootable.
bool NeedsLba(uint8_t type) {
    return type == 0x0C || type == 0x0E || type == 0x0F;
}

bool DefaultPrimary(const stddisk* d) {
    if (!d) return true;
    if (d->has_effective_bios_number() && d->effective_bios_number() == 0x80) return !d->flag_b();
    return !d->flag_a();
}

std::vector<Placement::FreeRegion> FreeRegionsOf(stddisk* d) {
    std::vector<Placement::FreeRegion> out;
    for (holder* h : HoldersOf(d)) {
        if (!h->is_free() || h->size == 0) continue;
        out.push_back({h->start, h->size, is_creatable_primary(h), is_creatable_logical(h)});
    }
    return out;
}

}  // namespace

PartitionProcessor* PartitionProc() {
    return g_processor.load(std::memory_order_acquire);
}

PartitionProcessor* SetPartitionProcessor(PartitionProcessor* p) {
    g_processor.store(p, std::memory_order_release);
    return p;
}

uint8_t ContextPartitionType() {
    return PlannedType();
}

OperationContext& Context() {
    return g_context;
}

bool ContextOpen() {
    return g_context.kind != 0;
}

void ManageLetters(int32_t computer_id, uint32_t free_set) {
    g_letters[computer_id] = free_set & Letters::kAll;
}

void ForgetLetters() {
    g_letters.clear();
}

uint32_t* LetterSetOf(int32_t computer_id) {
    auto it = g_letters.find(computer_id);
    return it == g_letters.end() ? nullptr : &it->second;
}

void DiscardContext() {
    // Partitions marked for a context that was not carried out are shown
    // again.
    const OperationContext& c = g_context;
    if (stddisk* d = c.disk_id ? FindDisk(c.disk_id) : nullptr)
        for (uint32_t id : {c.chosen_target_id, c.partner_delete ? c.partner_id : 0u})
            if (holder* h = id ? FindHolderOnDisk(d, id) : nullptr; h && h->deletion_mark)
                h->mark_for_deletion(0);
    ReleaseLetter();
    g_context = OperationContext{};
}

void FlushContext() {
    if (ContextOpen()) ApplyContext();
    DiscardContext();
}

bool IsChangeKind(uint32_t kind) {
    return kind == P::kContext || kind == P::kFormat;
}

bool ContextOnCurrentHolder() {
    const OperationContext& c = g_context;
    if (!IsChangeKind(c.kind) || !c.target_id) return false;
    holder* h = CurrentHolder();
    return h && h->identifier() == c.target_id;
}

namespace {

holder* ContextTarget() {
    const OperationContext& c = g_context;
    if (!c.target_id) return nullptr;
    stddisk* d = FindDisk(c.gpt_volume_disk ? c.gpt_volume_disk : c.disk_id);
    return d ? FindHolderOnDisk(d, c.target_id) : nullptr;
}

uint32_t OpenChange(bool format) {
    OperationContext& c = g_context;
    holder* h = CurrentHolder();
    if (!h || !h->is_partition() || !h->disk() || !h->identifier()) {
        SetError(DaErr::kNoHolder);
        return P::kContext;
    }
    // A GPT partition is shown as an easy volume: its change is one of the
    // entry on its GPT disk. Formatting one is not planned here.
    stddisk* gpt = GptPlan::DiskOf(h);
    if (gpt && format) {
        SetError(DaErr::kDiskRefused);
        return P::kContext;
    }
    if (!(gpt ? gpt : h->disk())->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return P::kContext;
    }
    // The table must be whole and still hold the entry as the plan shows it.
    if (gpt &&
        !GptPlan::Move(gpt, h, h->locations()->front().start, h->locations()->front().size, true))
        return P::kContext;
    const virt_fs* from = FsStateOf(h);
    if (!from || from->unusable || (from->current.type == 0 && !format)) {
        // Only a file system the processors know can be carried to
        // another place or size; anything else would be cut or lost. A
        // format carries nothing and needs none.
        SetError(DaErr::kUnusable);
        return P::kContext;
    }
    c.kind = P::kContext;
    c.planned = std::make_unique<virt_fs>();
    if (from) c.planned->current = from->current;
    c.disk_id = DiskId(h->disk());
    c.dirty = false;
    c.target_id = h->identifier();
    c.target_begin = h->start;
    c.target_size = h->size;
    c.target_letter = h->current_letter();
    c.planned_type = h->type();
    c.type_needs_lba = NeedsLba(c.planned_type);
    c.hidden = h->hiding_kind() != kVisible;
    c.primary = h->is_primary();
    c.active = h->is_active();
    c.index = h->index;
    c.desired_begin = h->start;
    c.desired_size = h->size;
    c.bigend = State().bigend;
    c.fs = from ? from->current.type : 0;
    c.has_source_record = from && from->current.type != 0;
    if (c.has_source_record) c.source_record = from->current;
    if (from && from->planned_new && !Modes::Real()) {
        // A file system only planned holds no data to carry: its
        // description was made for the size it was planned at, and kept, a
        // grown volume would report the free room of the smaller one. It
        // is described again where the change places it, with the block it
        // was planned with.
        c.planned_new = true;
        c.has_source_record = false;
        c.block = from->current.sectorsPerBlock;
    }
    c.source_id = h->identifier();
    c.source_disk_id = c.disk_id;
    if (gpt) {
        const vol_location& l = h->locations()->front();
        c.gpt_volume_disk = c.disk_id;
        c.disk_id = DiskId(gpt);
        c.source_disk_id = c.disk_id;
        c.target_begin = l.start;
        c.target_size = l.size;
        c.desired_begin = l.start;
        c.desired_size = l.size;
        c.primary = true;
        // The processor reads the file system where it lies on the disk.
        c.source_record.diskId = c.disk_id;
        c.source_record.firstSector = l.start;
        c.source_record.partitionSectors = l.size;
    }
    if (State().listing) c.before = Snapshot(h);
    return P::kContext;
}

}  // namespace

uint32_t OpenContext(uint32_t kind) {
    // The holder-field ids reuse a change context open on the holder.
    if (kind == P::kContext && ContextOnCurrentHolder()) return kind;
    FlushContext();
    // A context that could not be carried out leaves nothing new open: the
    // next change would be planned over a layout without the failed one.
    if (State().last_error) return kind;
    if (kind == P::kContext) return OpenChange(false);
    if (kind == P::kFormat) return OpenChange(true);
    if (kind != P::kCreate && kind != P::kCopy && kind != P::kCopyCreate) {
        // Changes of existing partitions in place are carried by the
        // context's later part.
        SetError(DaErr::kNotHandled);
        return kind;
    }
    da_state& s = State();
    OperationContext& c = g_context;
    stddisk* d = CurrentDisk();
    holder* source = nullptr;
    if (kind != P::kCreate) {
        source = CurrentHolder();
        if (!source || !source->is_partition() || !source->disk()) {
            SetError(DaErr::kNoHolder);
            return kind;
        }
        // A cut archive's partitions come back only from the point chosen;
        // nothing is planned from another.
        if (dynamic_cast<const archive_partition_holder*>(source) &&
            !da_archive_copy_allowed(source->disk())) {
            SetError(DaErr::kArchiveCut);
            return kind;
        }
    }
    // A new partition is planned with no holder current.
    SetCurrentHolder(nullptr);
    c.kind = kind;
    c.planned = std::make_unique<virt_fs>();
    c.disk_id = d ? DiskId(d) : 0;
    c.dirty = true;
    // FAT16 is the first choice where it can be made; FAT lays out
    // 512-byte sectors only, so a disk of other sectors starts unformatted.
    c.fs = !d || d->SectorSize() == 0 || d->SectorSize() == 512 ? DaFs::kFat16 : DaFs::kNone;
    c.desired_size = 0;
    c.desired_begin = 0;
    // A new partition goes onto the current disk, whose default kind it
    // takes. A copy's current disk is its source's: the boot-disk rule of
    // that disk says nothing about the disk the copy goes to (applied
    // there it refused copies onto tables that only take logical
    // partitions), so a copy keeps the plain rule.
    c.primary = kind == P::kCreate ? DefaultPrimary(d) : (d ? !d->flag_a() : true);
    c.bigend = s.bigend;
    if (source) {
        const virt_fs* from = FsStateOf(source);
        c.source_id = source->identifier();
        c.source_disk_id = DiskId(source->disk());
        c.planned_type = source->type();
        c.type_needs_lba = NeedsLba(c.planned_type);
        c.hidden = source->hiding_kind() != kVisible;
        c.desired_size = source->size;
        c.fs = from ? from->current.type : 0;
        c.has_source_record = from && from->current.type != 0;
        if (c.has_source_record) c.source_record = from->current;
        // A GPT disk's partition is shown as a volume: the processor reads
        // its file system where it lies on that disk.
        if (stddisk* gpt = GptPlan::DiskOf(source)) {
            const vol_location& l = source->locations()->front();
            c.source_disk_id = DiskId(gpt);
            c.source_record.diskId = c.source_disk_id;
            c.source_record.firstSector = l.start;
            c.source_record.partitionSectors = l.size;
        }
        // A partition recorded in an archive is restored from its image,
        // whatever its file system: the image holds its data.
        if (const auto* a = dynamic_cast<const archive_partition_holder*>(source);
            a && from && !a->load_error()) {
            c.from_image = true;
            c.image_item = a->archive_index();
            c.image_stored_size = source->size;
            // The type the archive recorded for its entry.
            c.planned_type = a->entry_type();
            c.type_needs_lba = NeedsLba(c.planned_type);
            c.has_source_record = true;
            c.source_record = from->current;
        }
        // Nothing to copy: a partition like it, without its data.
        if (!c.has_source_record) c.kind = P::kCopyCreate;
        if (c.kind == P::kCopyCreate) c.has_source_record = false;
        const uint8_t l = from ? from->letter : 0;
        c.planned_letter = Letters::IsLetter(l) ? l : 0;
        c.letter_chosen = !Letters::IsLetter(l);
        if (s.listing) c.before = Snapshot(source);
    }
    if (da_computer* comp = d ? d->computer() : nullptr)
        if (!LetterSetOf(comp->computer_number) && comp->free_letter_mask())
            ManageLetters(comp->computer_number, comp->free_letter_mask());
    // A copy out of a disk that cannot be written (an archive's) is placed
    // once the disk it goes to is chosen.
    if (source && d && !d->is_read_write()) return c.kind;
    PlaceContext();
    return c.kind;
}

namespace {

// The end of a region aligned up to a cylinder end.
uint64_t CylinderEndSize(const Fdisk::Geometry& chs, uint64_t begin, uint64_t size) {
    const uint64_t cyl = uint64_t(chs.sectors_per_track) * (uint64_t(chs.max_head) + 1);
    if (!cyl) return size;
    const uint64_t end = begin + size;  // one past the last sector
    return (end + cyl - 1) / cyl * cyl - begin;
}

// Undelete: the lost file system is looked for where the user says it
// starts. One that is found becomes the planned partition and is carried
// out at once (kind 121); nothing found plans nothing, so no region is ever
// formatted where a file system was hoped for.
void FindLost(stddisk* d, const Fdisk::Geometry& chs) {
    OperationContext& c = g_context;
    da_state& s = State();
    if (Modes::Tmp() && c.undelete == 2) return;  // only look
    PartitionParameters found;
    found.diskId = c.disk_id;
    found.sectorSize = d->SectorSize();
    found.firstSector = c.placed.working_begin;
    found.partitionSectors = c.placed.working_size;
    found.disk = d;
    FsProcessorRegistry* reg = FsRegistry();
    const bool ran = reg && reg->Analyze(found, &CancelFlag());
    // The record is kept past this disk object's life: placed by its id.
    found.disk = nullptr;
    found.cancelFlag = nullptr;
    const uint64_t fs_size = found.fsSectors ? found.fsSectors : found.partitionSectors;
    if (!ran || found.error || found.type == 0 || fs_size == 0 || fs_size > c.placed.working_size) {
        // Nothing there, or a file system larger than the free room: the
        // entry would cut it.
        if (ran && found.error) s.resizer_error = found.error;
        c.placed = Placement::Result{};
        SetError(Placement::kNoRegion);
        return;
    }
    const uint64_t size =
        std::min(CylinderEndSize(chs, c.placed.working_begin, fs_size), c.placed.working_size);
    c.placed.working_size = size;
    c.placed.full_begin = c.placed.working_begin - c.placed.gap;
    c.placed.full_size = c.placed.gap + size;
    c.primary = c.placed.primary;
    found.partitionSectors = size;
    c.fs = found.type;
    c.block = 0;
    c.planned_type = 0;
    c.has_source_record = true;
    c.source_record = found;
    c.planned_parameters = found;
    c.kind = P::kUndelete;
    c.dirty = true;
    RefreshLetter(d);
    if (Modes::Tmp()) return;
    FlushContext();
}

// A new file system's planned description: what its processor's format
// would make of the placed region, so that the planned layout knows its
// blocks and free blocks before anything is written (a split measures the
// room of its new volume from them). Without a processor that plans one,
// the description stays the bare placement.
// Answers false when the processor refused to plan the file system.
bool DescribeNewFileSystem() {
    OperationContext& c = g_context;
    PartitionParameters& pp = c.planned_parameters;
    pp = PartitionParameters{};
    pp.diskId = c.disk_id;
    pp.firstSector = c.placed.working_begin;
    pp.partitionSectors = c.placed.working_size;
    pp.type = c.fs;
    pp.sectorsPerBlock = c.block;
    PartitionProcessor* p = PartitionProc();
    if (c.has_source_record || !p || c.placed.working_size == 0) return true;
    PartitionParameters target = pp;
    stddisk* d = FindDisk(c.disk_id);
    target.sectorSize = d && d->SectorSize() ? d->SectorSize() : 512;
    ProcessorRequest r;
    r.mode = ProcessorMode::kNewFileSystem;
    r.target = &target;
    if (Common::Error e = p->Run(r)) {
        State().resizer_error = e;
        return false;
    }
    if (!r.described) return true;
    // The placement stays the layer's; the rest is the file system's.
    PartitionParameters described = r.description;
    described.diskId = c.disk_id;
    described.firstSector = c.placed.working_begin;
    described.partitionSectors = c.placed.working_size;
    described.type = c.fs;
    // The block size is the one the format chooses (it takes no wish):
    // the free room is counted in those blocks.
    pp = described;
    return true;
}

// A restore into an easy volume lies where the volume does, over all of
// it, whatever start and size were asked for; a volume smaller than the
// image's file system is refused here, while planning, so that no commit
// ever starts on it.
void PlaceInVolume(stddisk* d) {
    OperationContext& c = g_context;
    da_state& s = State();
    holder* t = FindHolderOnDisk(d, c.volume_target_id);
    if (!t) {
        SetError(DaErr::kNoHolder);
        return;
    }
    PartitionProcessor* p = PartitionProc();
    if (!p) {
        SetError(Placement::kBoundsFailed);
        return;
    }
    PartitionParameters target;
    target.diskId = c.disk_id;
    target.sectorSize = 512;
    target.firstSector = t->start;
    target.partitionSectors = t->size;
    target.type = c.fs;
    ProcessorRequest r;
    r.mode = ProcessorMode::kInPlace;
    r.target = &target;
    r.source = &c.source_record;
    r.from_image = true;
    r.image_item = c.image_item;
    if (Common::Error e = p->Run(r)) {
        s.resizer_error = e;
        SetError(Placement::kBoundsFailed);
        return;
    }
    if (r.size == 0 || r.size > t->size) {
        SetError(Placement::kBoundsFailed);
        return;
    }
    Placement::Result& placed = c.placed;
    placed = Placement::Result{};
    placed.free_valid = placed.full_valid = placed.size_valid = placed.filled = true;
    placed.free_begin = placed.full_begin = placed.working_begin = t->start;
    placed.free_size = placed.full_size = placed.working_size = t->size;
    placed.minimum = r.size;
    placed.maximum = placed.limit = placed.largest = t->size;
    placed.primary = placed.primary_locked = true;
    c.primary = true;
    c.planned_parameters = c.source_record;
    c.planned_parameters.diskId = c.disk_id;
    c.planned_parameters.firstSector = t->start;
    c.planned_parameters.partitionSectors = t->size;
}

}  // namespace

void PlaceContext() {
    OperationContext& c = g_context;
    da_state& s = State();
    c.placed = Placement::Result{};
    c.image_resizable = false;
    if (s.last_error) return;
    if (!c.planned) {
        SetError(DaErr::kNoContext);
        return;
    }
    stddisk* d = FindDisk(c.disk_id);
    if (!c.disk_id || !d) {
        SetError(DaErr::kNoSuchDisk);
        return;
    }
    if (c.volume_target_id) {
        PlaceInVolume(d);
        return;
    }
    if (!d->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return;
    }
    // A GPT disk's partitions are entries of its GPT: placed on the
    // table's free space, 1 MiB aligned, all primary.
    const bool gpt = (!IsChangeKind(c.kind) || c.gpt_volume_disk) && GptPlan::IsGptDisk(d);
    const Fdisk::Gpt::GptPartitions* table = gpt ? GptPlan::Table(d) : nullptr;
    if (gpt && !table) return;
    if (gpt && c.undelete) {
        SetError(DaErr::kKindNotAllowed);
        return;
    }
    if (gpt) c.primary = true;
    const Fdisk::Geometry& chs = d->GetGeometry();
    const Placement::Geometry g =
        gpt ? GptPlan::Alignment(d)
            : Placement::FromChs(chs.sectors_per_track, uint32_t(chs.max_head) + 1);
    Placement::Wanted w;
    w.begin = c.desired_begin;
    w.size = c.desired_size;
    w.primary = c.primary;
    w.undelete = c.undelete;
    w.bigend = c.bigend;
    w.fs = c.fs;
    w.block = c.block;
    // A change that keeps the partition's start keeps it exactly.
    w.keep_begin = c.kind == P::kContext && c.target_id != 0 && c.desired_begin == c.target_begin;
    w.keep_size = w.keep_begin && c.desired_size == c.target_size;
    if (w.keep_begin && !w.primary)
        if (const holder* t = ContextTarget();
            t && !t->is_primary() && t->parent && t->parent->start < t->start)
            w.keep_gap = t->start - t->parent->start;
    const uint32_t disk_id = c.disk_id;
    const uint32_t fs = c.fs, block = c.block;
    const PartitionParameters* source = c.has_source_record ? &c.source_record : nullptr;
    const bool from_image = c.from_image;
    const uint32_t image_item = c.image_item;
    // A new file system is estimated in the disk's own sectors, as it will
    // be made: a format that cannot lay out that sector size (FAT, NTFS)
    // is refused here, while planning, not half-way through the commit.
    const uint32_t sector_size = !source && d->SectorSize() ? d->SectorSize() : 512;
    bool resizable = false;
    auto estimate = [&s, &resizable, disk_id, fs, block, source, from_image, image_item,
                     sector_size](bool minimum, uint64_t begin,
                                  uint64_t room) -> std::optional<uint64_t> {
        PartitionProcessor* p = PartitionProc();
        if (!p) return std::nullopt;
        PartitionParameters target;
        target.diskId = disk_id;
        target.sectorSize = sector_size;
        target.firstSector = begin;
        target.partitionSectors = room;
        target.type = fs;
        target.sectorsPerBlock = block;
        ProcessorRequest r;
        // A copy's sizes are those of the file system it takes along.
        r.mode = source ? ProcessorMode::kInPlace : ProcessorMode::kNewFileSystem;
        r.target = &target;
        r.source = source;
        r.from_image = source && from_image;
        r.image_item = image_item;
        r.resize_image = r.from_image;
        r.computing_minimum = minimum;
        Common::Error e = p->Run(r);
        if (e) {
            s.resizer_error = e;
            return std::nullopt;
        }
        resizable = r.image_resized;
        return r.size;
    };
    // A partition that is moved or resized may use its own sectors: it
    // counts as free for the search.
    // A GPT entry's own room is counted free by its table.
    holder* target = c.gpt_volume_disk ? nullptr : ContextTarget();
    const bool mark = target && target->deletion_mark == 0;
    if (mark) target->mark_for_deletion(1);
    std::vector<Placement::FreeRegion> regions =
        !table              ? FreeRegionsOf(d)
        : c.gpt_volume_disk ? GptPlan::FreeRegionsAround(*table, c.target_begin, c.target_size)
                            : GptPlan::FreeRegions(*table);
    if (mark)
        if (holder* again = ContextTarget()) again->mark_for_deletion(0);
    c.placed = Placement::Place(regions, g, w, estimate);
    c.image_resizable = from_image && resizable;
    if (c.placed.error) {
        SetError(c.placed.error);
        return;
    }
    if (c.undelete) {
        FindLost(d, chs);
        return;
    }
    c.primary = c.placed.primary;
    DescribeNewFileSystem();
    RefreshLetter(d);
}

namespace {

// The ids that plan a change of the current partition itself.
bool ChangesCurrentPartition(uint32_t id) {
    return id == P::kBegin || id == P::kSize || id == P::kFormat || id == P::kMerge ||
           id == P::kMergeCopy || id == P::kMergeDir;
}

// 96 "format": the partition's file system is made new. A copy becomes a
// create (nothing is carried), a change a format.
void RequestFormat() {
    OperationContext& c = g_context;
    if (c.kind == P::kCopy) {
        c.kind = P::kCreate;
        c.before.reset();
    }
    if (c.kind == P::kContext) c.kind = P::kFormat;
    c.format = true;
    c.has_source_record = false;
    c.from_image = false;
    if (c.kind == P::kFormat) {
        // The type follows the new file system (its hidden form when the
        // partition is hidden); nothing of the old one is kept.
        c.planned_type = 0;
        c.type_needs_lba = true;
    }
}

void FormatInPlace() {
    OperationContext& c = g_context;
    Placement::Result& r = c.placed;
    r = Placement::Result{};
    r.working_begin = c.target_begin;
    r.working_size = c.target_size;
    r.primary = c.primary;
    r.gap = 0;
    r.full_begin = c.target_begin;
    r.full_size = c.target_size;
    r.full_valid = r.filled = true;
    c.dirty = true;
    // A format that cannot lay out the disk's sectors (FAT and NTFS take
    // 512-byte sectors only) is refused now: the commit would stop on it
    // part-way. On 512-byte sectors a file system that does not fit stays
    // the processor's error at the commit.
    stddisk* d = FindDisk(c.disk_id);
    const bool other_sectors = d && d->SectorSize() != 0 && d->SectorSize() != 512;
    if (!DescribeNewFileSystem() && other_sectors) {
        r = Placement::Result{};
        SetError(Placement::kBoundsFailed);
    }
}

holder* HolderOnContextDisk(uint32_t id) {
    stddisk* d = FindDisk(g_context.disk_id);
    return d && id ? FindHolderOnDisk(d, id) : nullptr;
}

// A partition the context frees: deleted now while planning or listing; in
// real mode only marked, and deleted when the data work succeeded, so a
// failed run leaves its entry in the table.
bool FreeForContext(holder* h) {
    if (Modes::Tmp()) return true;
    if (Modes::Real()) {
        if (!LockForDataChange(h)) return false;
        h->mark_for_deletion(1);
        return true;
    }
    holder* keep = CurrentHolder();
    const uint32_t keep_id = keep && keep != h ? keep->identifier() : 0;
    stddisk* d = h->disk();
    SetCurrentHolder(h);
    da_delete_holder(false, true);
    SetCurrentHolder(keep_id ? FindHolderOnDisk(d, keep_id) : nullptr);
    return State().last_error == 0;
}

// 107 "merge" (the partner deleted afterwards) and 108 "merge_copy".
bool ChooseMergePartner(uint32_t id, bool remove) {
    OperationContext& c = g_context;
    holder* p = HolderOnContextDisk(id);
    if (!p || !p->is_partition() || p->identifier() == c.target_id) {
        SetError(DaErr::kNoHolder);
        return false;
    }
    if (remove && !p->disk()->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return false;
    }
    if (c.partner_id == id) return true;
    if (c.partner_id) {
        // One partner at a time.
        SetError(DaErr::kNoHolder);
        return false;
    }
    const virt_fs* fs = FsStateOf(p);
    if (!fs || fs->unusable || fs->current.type == 0) {
        // Only a file system a processor reads can be merged.
        SetError(DaErr::kUnusable);
        return false;
    }
    c.partner_id = id;
    c.partner_delete = remove;
    c.partner_record = fs->current;
    c.partner_begin = p->start;
    c.partner_size = p->size;
    if (State().listing) c.partner_snapshot = Snapshot(p);
    if (remove && !FreeForContext(p)) {
        c.partner_id = 0;
        return false;
    }
    return true;
}

// 98 "target" naming an easy volume of one extent (a GPT partition, a
// dynamic volume on one disk): only a restore out of an archive image goes
// into one (the image gives the size, and the volume is written
// as it lies); a copy of a live partition would need its entry made anew,
// which the model does not do for such volumes. The placement is the
// volume's (PlaceInVolume); nothing is locked or marked until the commit
// writes it.
bool ChooseVolumeTarget(holder* t) {
    OperationContext& c = g_context;
    const uint32_t id = t->identifier();
    if (c.volume_target_id == id) return true;
    if (c.kind != P::kCopy || !c.from_image || c.clone) {
        SetError(DaErr::kDiskRefused);
        return false;
    }
    if (c.volume_target_id || c.chosen_target_id) {
        SetError(DaErr::kNoHolder);
        return false;
    }
    vol_handler* vh = t->handler();
    const std::vector<vol_location>* l = t->locations();
    if (!vh || vh->SectorCount() == 0 || t->size == 0 || !l || l->size() != 1) {
        // A volume whose sectors cannot be reached cannot be written; nor,
        // for now, one of several extents (a spanned, striped or redundant
        // dynamic volume), whose writes would go through its plex.
        SetError(DaErr::kDiskRefused);
        return false;
    }
    SetCurrentHolder(nullptr);
    c.volume_target_id = id;
    c.desired_begin = t->start;
    c.desired_size = t->size;
    c.index = 4;
    c.planned_letter = 0;
    c.letter_chosen = true;
    return true;
}

// 98 "target": the new partition takes the place of an existing one, which
// is deleted now (its entry is written away in real mode).
bool ChooseTarget(uint32_t id) {
    OperationContext& c = g_context;
    stddisk* d = FindDisk(c.disk_id);
    holder* t = d && id ? FindHolderOnDisk(d, id) : nullptr;
    if (!t || !t->is_partition() || id == c.source_id) {
        SetError(DaErr::kNoHolder);
        return false;
    }
    if (t->is_easy_volume() && d->is_easy_volumes()) return ChooseVolumeTarget(t);
    if (!t->disk()->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return false;
    }
    if (c.chosen_target_id) {
        // The first target is gone already: a second one is refused.
        SetError(DaErr::kNoHolder);
        return false;
    }
    const uint64_t begin = t->start, size = t->size;
    const bool primary = t->is_primary();
    const bool active = t->is_active();
    const uint8_t index = t->index;
    const uint8_t letter = t->current_letter();
    if (!FreeForContext(t)) return false;
    SetCurrentHolder(nullptr);
    c.chosen_target_id = id;
    c.desired_begin = begin;
    c.desired_size = size;
    c.primary = primary;
    c.active = active;
    c.index = primary ? index : 4;
    if (!c.clone) {
        c.planned_letter = Letters::IsLetter(letter) ? letter : 0;
        c.letter_chosen = true;
    }
    return true;
}

// 95 "clone": the copy takes the source's table index, kind, active flag,
// type and letter.
void Clone(bool on) {
    OperationContext& c = g_context;
    stddisk* sd = FindDisk(c.source_disk_id);
    holder* src = sd && c.source_id ? FindHolderOnDisk(sd, c.source_id) : nullptr;
    c.clone = on && src;
    c.planned_letter = 0;
    if (!c.clone) return;
    c.primary = src->is_primary();
    c.active = src->is_active();
    c.index = src->is_primary() ? src->index : 4;
    c.planned_type = src->type();
    c.hidden = src->hiding_kind() != kVisible;
    const uint8_t l = src->current_letter();
    c.planned_letter = Letters::IsLetter(l) ? l : 0;
    c.letter_chosen = true;
}

// 105 "fs" in a change of a partition whose data is carried: the file
// system is converted to a type of its own family (FAT16 to FAT32 and back)
// as it is moved or resized, and placed again with that type's bounds. Any
// other type (or a change that carries no file system) only stores the
// wish, as outside a context.
// The label a new file system is made with, kept by the context.
bool HoldLabel(da_value v) {
    OperationContext& c = g_context;
    if (!c.planned) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(v));
    if (!p) {
        SetError(DaErr::kLabel);
        return true;
    }
    std::memcpy(c.planned->label.data(), p, c.planned->label.size());
    c.planned->label_changed = true;
    return true;
}

bool ConvertFileSystem(uint32_t fs) {
    OperationContext& c = g_context;
    // A format makes whichever file system is chosen: choosing one is
    // asking for its format.
    if (c.kind == P::kFormat) return ContextSet(P::kFormat, fs);
    if (c.kind != P::kContext || !c.has_source_record || c.from_image || c.partner_id) return false;
    if (!da_fs_types_compatible(c.source_record.type, fs)) return false;
    if (fs == c.fs) return true;
    c.fs = fs;
    c.dirty = true;
    PlaceContext();
    return true;
}

}  // namespace

bool ContextSet(uint32_t id, da_value v) {
    OperationContext& c = g_context;
    if (ChangesCurrentPartition(id)) {
        // A start, size, format or merge of the current partition plans
        // its change.
        holder* h = CurrentHolder();
        if (h && h->is_partition() && !ContextOnCurrentHolder()) {
            // A format opens on any partition; the rest carry its data.
            OpenContext(id == P::kFormat ? uint32_t(P::kFormat) : uint32_t(P::kContext));
            if (State().last_error) return true;
        }
    }
    if (!ContextOpen()) return false;
    if (IsChangeKind(c.kind)) {
        if (!ContextOnCurrentHolder()) return false;
        if (id == P::kFs) return ConvertFileSystem(uint32_t(v));
        // A format makes the label with the new file system; the label run
        // of the old one would write a file system about to go.
        if (id == P::kLabel && c.kind == P::kFormat) return HoldLabel(v);
        if (!ChangesCurrentPartition(id)) return false;
    } else if (CurrentHolder()) {
        return false;
    }
    switch (id) {
        case P::kLabel:
            // A new partition's label is made with its file system.
            if (IsChangeKind(c.kind)) return false;
            return HoldLabel(v);
        case P::kFormat:
            if (c.volume_target_id) {
                // A volume is only restored into, never formatted here: its
                // file system would be made without its entry's kind.
                SetError(DaErr::kDiskRefused);
                return true;
            }
            RequestFormat();
            c.fs = uint32_t(v);
            if (c.kind == P::kFormat && c.desired_begin == c.target_begin &&
                c.desired_size == c.target_size) {
                // Formatted where it lies: the placement is the partition's
                // own (a file system that does not fit is the processor's
                // error at the commit).
                FormatInPlace();
                return true;
            }
            break;
        case P::kMerge:
        case P::kMergeCopy:
            if (!IsChangeKind(c.kind)) return false;
            if (!ChooseMergePartner(uint32_t(v), id == P::kMerge)) return true;
            break;
        case P::kMergeDir: {
            const char16_t* t = reinterpret_cast<const char16_t*>(uintptr_t(v));
            c.merge_directory = t ? std::u16string(t) : std::u16string();
            return true;
        }
        case P::kTarget:
            if (c.kind != P::kCopy && c.kind != P::kCopyCreate && c.kind != P::kCreate)
                return false;
            if (!ChooseTarget(uint32_t(v))) return true;
            break;
        case P::kClone:
            if (c.kind != P::kCopy && c.kind != P::kCopyCreate) return false;
            Clone(v != 0);
            break;
        case P::kDisk: {
            // The planned partition goes to another disk (a new entry
            // there).
            if (IsChangeKind(c.kind)) return false;
            stddisk* d = FindDisk(uint32_t(v));
            if (!d) {
                SetError(DaErr::kNoSuchDisk);
                return true;
            }
            if (c.chosen_target_id || c.volume_target_id) {
                SetError(DaErr::kNoHolder);
                return true;
            }
            c.disk_id = uint32_t(v);
            c.desired_begin = 0;
            if (!c.clone) c.index = 4;
            if (d->is_easy_volumes()) {
                // No free region there: the copy is placed once the volume
                // it goes into is chosen (98).
                c.placed = Placement::Result{};
                c.dirty = true;
                return true;
            }
            if (da_computer* comp = d->computer())
                if (!LetterSetOf(comp->computer_number) && comp->free_letter_mask())
                    ManageLetters(comp->computer_number, comp->free_letter_mask());
            break;
        }
        default:
            break;
    }
    switch (id) {
        case P::kFormat:
        case P::kMerge:
        case P::kMergeCopy:
        case P::kTarget:
        case P::kClone:
        case P::kDisk:
            break;
        case P::kBegin:
            c.desired_begin = v;
            break;
        case P::kSize:
            c.desired_size = v;
            break;
        case P::kPrimary:
            c.primary = v != 0;
            break;
        case P::kFs:
            c.fs = uint32_t(v);
            break;
        case P::kBlock:
            c.block = uint32_t(v);
            break;
        case P::kType:
            // An extended type would make the new entry a container of
            // logical partitions over a file system; a value past a byte
            // must not wrap into one.
            if (v > 0xFF || PartTypes::IsExtended(uint8_t(v))) {
                SetError(DaErr::kBadType);
                return true;
            }
            c.planned_type = uint8_t(v);
            c.type_needs_lba = NeedsLba(uint8_t(v));
            UnchooseLetter();
            break;
        case P::kLetter:
            // A letter outside 'C' to 'Z' chosen by the user means none.
            c.planned_letter = Letters::IsLetter(uint8_t(v)) ? uint8_t(v) : 0;
            c.letter_chosen = true;
            break;
        case P::kHidden:
            c.hidden = v != 0;
            UnchooseLetter();
            break;
        case P::kActive:
            // The value is not used: "active" always makes it active.
            c.active = true;
            break;
        case P::kBigend:
            c.bigend = v != 0;
            break;
        case P::kUndelete:
            c.undelete = uint32_t(v);
            break;
        case P::kIndex:
            c.index = uint8_t(v > 4 ? 4 : v);
            return true;
        default:
            return false;
    }
    c.dirty = true;
    PlaceContext();
    return true;
}

bool ContextGet(uint32_t id, da_value* out) {
    const OperationContext& c = g_context;
    const Placement::Result& r = c.placed;
    auto valid = [out](bool ok, uint64_t v) {
        if (!ok) {
            SetError(DaErr::kNotComputed);
            *out = 0;
        } else {
            *out = v;
        }
        return true;
    };
    switch (id) {
        case P::kContextOp:
            *out = c.kind;
            return true;
        case P::kIsContext:
            // A new partition is planned while no holder is current; a
            // change while its partition is.
            *out = ContextOpen() && c.planned &&
                   (IsChangeKind(c.kind) ? ContextOnCurrentHolder() : !CurrentHolder());
            return true;
        default:
            break;
    }
    if (!ContextOpen()) return false;
    switch (id) {
        // What was asked for, before placement: the value controls save and
        // restore it around their probes.
        case P::kDesiredBegin:
            *out = c.desired_begin;
            return true;
        case P::kDesiredSize:
            *out = c.desired_size;
            return true;
        case P::kIsContextFilled:
            *out = r.filled;
            return true;
        case P::kFreeBegin:
            return valid(r.free_valid, r.free_begin);
        case P::kFreeSize:
            return valid(r.free_valid, r.free_size);
        case P::kFullBegin:
            return valid(r.full_valid, r.full_begin);
        case P::kFullSize:
            return valid(r.full_valid, r.full_size);
        case P::kMinimum:
            return valid(r.size_valid, r.minimum);
        case P::kMaximum:
            return valid(r.size_valid, r.maximum);
        case P::kIsPrimaryLocked:
            *out = r.primary_locked;
            return true;
        default:
            break;
    }
    if (CurrentHolder() && !ContextOnCurrentHolder()) return false;
    if (IsChangeKind(c.kind) && !c.dirty) return false;  // the partition as it is
    switch (id) {
        case P::kBegin:
            return valid(r.filled, r.working_begin);
        case P::kSize:
            return valid(r.filled, r.working_size);
        case P::kPrimary:
            *out = c.primary;
            return true;
        case P::kFs:
            *out = c.fs;
            return true;
        case P::kLetter:
            *out = c.held_letter;
            return true;
        case P::kLabel:
            // A format shows the partition's label until one is asked for.
            if (c.kind == P::kContext ||
                (c.kind == P::kFormat && !(c.planned && c.planned->label_changed)))
                return false;
            *out = c.planned && c.planned->label_changed
                       ? da_value(reinterpret_cast<uintptr_t>(c.planned->label.data()))
                       : 0;
            return true;
        case P::kType:
            *out = PlannedType();
            return true;
        default:
            return false;
    }
}

}  // namespace DaProcessor
