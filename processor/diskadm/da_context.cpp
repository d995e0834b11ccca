#include "processor/diskadm/da_context.h"

#include <atomic>
#include <map>

#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

std::atomic<PartitionProcessor*> g_processor{nullptr};
OperationContext g_context;
std::map<int32_t, uint32_t> g_letters;

// Last-error codes of the context.
constexpr uint32_t kErrNoPlannedState = 1;
constexpr uint32_t kErrNoContextDisk = 11;
constexpr uint32_t kErrNotWritable = 22;
constexpr uint32_t kErrUnusable = 31;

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
    ReleaseLetter();
    g_context = OperationContext{};
}

void FlushContext() {
    if (ContextOpen()) ApplyContext();
    DiscardContext();
}

bool ContextOnCurrentHolder() {
    const OperationContext& c = g_context;
    if (c.kind != P::kContext || !c.target_id) return false;
    holder* h = CurrentHolder();
    return h && h->identifier() == c.target_id;
}

namespace {

holder* ContextTarget() {
    const OperationContext& c = g_context;
    if (!c.target_id) return nullptr;
    stddisk* d = FindDisk(c.disk_id);
    return d ? FindHolderOnDisk(d, c.target_id) : nullptr;
}

uint32_t OpenChange() {
    OperationContext& c = g_context;
    holder* h = CurrentHolder();
    if (!h || !h->is_partition() || !h->disk() || !h->identifier()) {
        SetError(DaErr::kNoHolder);
        return P::kContext;
    }
    if (!h->disk()->is_read_write()) {
        SetError(kErrNotWritable);
        return P::kContext;
    }
    const virt_fs* from = FsStateOf(h);
    if (!from || from->unusable || from->current.type == 0) {
        // Only a file system the processors know can be carried to
        // another place or size; anything else would be cut or lost.
        SetError(kErrUnusable);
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
    c.type_needs_lba = c.planned_type == 0x0C || c.planned_type == 0x0E;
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
    c.source_id = h->identifier();
    c.source_disk_id = c.disk_id;
    if (State().listing) c.before = Snapshot(h);
    return P::kContext;
}

}  // namespace

uint32_t OpenContext(uint32_t kind) {
    // The holder-field ids reuse a change context open on the holder.
    if (kind == P::kContext && ContextOnCurrentHolder()) return kind;
    FlushContext();
    if (kind == P::kContext) return OpenChange();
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
    }
    // A new partition is planned with no holder current.
    SetCurrentHolder(nullptr);
    c.kind = kind;
    c.planned = std::make_unique<virt_fs>();
    c.disk_id = d ? DiskId(d) : 0;
    c.dirty = true;
    c.fs = DaFs::kFat16;
    c.desired_size = 0;
    c.desired_begin = 0;
    // A disk that takes logical partitions plans a logical one first.
    c.primary = d ? !d->flag_a() : true;
    c.bigend = s.bigend;
    if (source) {
        const virt_fs* from = FsStateOf(source);
        c.source_id = source->identifier();
        c.source_disk_id = DiskId(source->disk());
        c.planned_type = source->type();
        c.type_needs_lba = c.planned_type == 0x0C || c.planned_type == 0x0E;
        c.hidden = source->hiding_kind() != kVisible;
        c.desired_size = source->size;
        c.fs = from ? from->current.type : 0;
        c.has_source_record = from && from->current.type != 0;
        if (c.has_source_record) c.source_record = from->current;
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
    PlaceContext();
    return c.kind;
}

void PlaceContext() {
    OperationContext& c = g_context;
    da_state& s = State();
    c.placed = Placement::Result{};
    if (s.last_error) return;
    if (!c.planned) {
        SetError(kErrNoPlannedState);
        return;
    }
    stddisk* d = FindDisk(c.disk_id);
    if (!c.disk_id || !d) {
        SetError(kErrNoContextDisk);
        return;
    }
    if (!d->is_read_write()) {
        SetError(kErrNotWritable);
        return;
    }
    const Fdisk::Geometry& chs = d->GetGeometry();
    const Placement::Geometry g =
        Placement::FromChs(chs.sectors_per_track, uint32_t(chs.max_head) + 1);
    Placement::Wanted w;
    w.begin = c.desired_begin;
    w.size = c.desired_size;
    w.primary = c.primary;
    w.undelete = c.undelete;
    w.bigend = c.bigend;
    w.fs = c.fs;
    w.block = c.block;
    const uint32_t disk_id = c.disk_id;
    const uint32_t fs = c.fs, block = c.block;
    const PartitionParameters* source = c.has_source_record ? &c.source_record : nullptr;
    auto estimate = [&s, disk_id, fs, block, source](bool minimum, uint64_t begin,
                                                     uint64_t room) -> std::optional<uint64_t> {
        PartitionProcessor* p = PartitionProc();
        if (!p) return std::nullopt;
        PartitionParameters target;
        target.diskId = disk_id;
        target.sectorSize = 512;
        target.firstSector = begin;
        target.partitionSectors = room;
        target.type = fs;
        target.sectorsPerBlock = block;
        ProcessorRequest r;
        // A copy's sizes are those of the file system it takes along.
        r.mode = source ? ProcessorMode::kInPlace : ProcessorMode::kNewFileSystem;
        r.target = &target;
        r.source = source;
        r.computing_minimum = minimum;
        Common::Error e = p->Run(r);
        if (e) {
            s.resizer_error = e;
            return std::nullopt;
        }
        return r.size;
    };
    // A partition that is moved or resized may use its own sectors: it
    // counts as free for the search.
    holder* target = ContextTarget();
    const bool mark = target && target->deletion_mark == 0;
    if (mark) target->mark_for_deletion(1);
    std::vector<Placement::FreeRegion> regions = FreeRegionsOf(d);
    if (mark)
        if (holder* again = ContextTarget()) again->mark_for_deletion(0);
    c.placed = Placement::Place(regions, g, w, estimate);
    if (c.placed.error) {
        SetError(c.placed.error);
        return;
    }
    c.primary = c.placed.primary;
    PartitionParameters& pp = c.planned_parameters;
    pp.diskId = c.disk_id;
    pp.firstSector = c.placed.working_begin;
    pp.partitionSectors = c.placed.working_size;
    pp.type = c.fs;
    pp.sectorsPerBlock = c.block;
    RefreshLetter(d);
}

bool ContextSet(uint32_t id, da_value v) {
    OperationContext& c = g_context;
    if (id == P::kBegin || id == P::kSize) {
        // A start or size of the current partition plans its change.
        holder* h = CurrentHolder();
        if (h && h->is_partition() && !ContextOnCurrentHolder()) {
            OpenContext(P::kContext);
            if (State().last_error) return true;
        }
    }
    if (!ContextOpen()) return false;
    if (c.kind == P::kContext) {
        if (!ContextOnCurrentHolder() || (id != P::kBegin && id != P::kSize)) return false;
    } else if (CurrentHolder()) {
        return false;
    }
    switch (id) {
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
            c.planned_type = uint8_t(v);
            c.type_needs_lba = v == 0x0C || v == 0x0E || v == 0x0F;
            break;
        case P::kLetter:
            // A letter outside 'C' to 'Z' chosen by the user means none.
            c.planned_letter = Letters::IsLetter(uint8_t(v)) ? uint8_t(v) : 0;
            c.letter_chosen = true;
            break;
        case P::kHidden:
            c.hidden = v != 0;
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
                   (c.kind == P::kContext ? ContextOnCurrentHolder() : !CurrentHolder());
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
    if (c.kind == P::kContext && !c.dirty) return false;  // the partition as it is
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
        case P::kType:
            *out = PlannedType();
            return true;
        default:
            return false;
    }
}

}  // namespace DaProcessor
