// Carrying out an operation context: the entry of the operation list in
// listing mode, the planned partition in the layout, and in real mode the
// partition processor's run, the new table entry and the boot pointers.
#include <limits>

#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/diskadm/errors_image.h"
#include "storage/da_computer.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"

namespace DaProcessor {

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
    if (c.block || !c.has_source_record) p.sectorsPerBlock = c.block;
    if (stddisk* d = FindDisk(c.disk_id)) p.sectorSize = d->SectorSize();
    return p;
}

void ProgressToHook(uint64_t done, uint64_t total) {
    while (total > 0xFFFFFFFFull) {
        total >>= 1;
        done >>= 1;
    }
    DaHooks::CallProgress(nullptr, 1, uint32_t(std::min(done, total)), uint32_t(total));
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
    auto state = std::make_unique<virt_fs>();
    state->current = record;
    state->region_begin = begin;
    state->region_size = size;
    state->letter = c.planned_letter;
    state->letter_chosen = c.letter_chosen;
    h->set_fs_record(std::move(state));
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

}  // namespace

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
        SetError(CmdErr::kDeviceFailed);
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
    // A context whose placement was never computed plans nothing.
    if (!c.dirty || !c.placed.filled || s.last_error) return;
    PartitionParameters record = LocatedRecord(c);
    if (Modes::Listing()) {
        AddOperation(c.kind, c.before, SnapshotWith(nullptr, record));
        Materialise(c, record);
        return;
    }
    if (!Modes::Real()) {
        Materialise(c, record);
        return;
    }
    DaHooks::CallEvent(c.kind);
    PartitionProcessor* proc = PartitionProc();
    ProcessorRequest r;
    // A copy brings its file system along; everything else is made new.
    const bool copy = c.kind == DaParam::kCopy && c.has_source_record;
    r.mode = copy ? ProcessorMode::kChange : ProcessorMode::kCreate;
    r.target = &record;
    r.source = copy ? &c.source_record : nullptr;
    r.start_reference = c.placed.primary ? 0 : c.placed.working_begin - c.placed.gap;
    r.progress = &ProgressToHook;
    const Common::Error e =
        proc ? proc->Run(r) : Common::Error(COMMON_HERE, resizer::Err::Internal);
    if (e) {
        if (e.Code() == resizer::Err::Cancelled) {
            s.resizer_error = Common::Error();
        } else {
            s.resizer_error = e;
            DaHooks::CallError(nullptr, nullptr, c.kind, e, 0);
        }
        SetError(CmdErr::kDeviceFailed);
        return;
    }
    holder* h = Materialise(c, record);
    if (!h) return;
    // The new file system's boot sector, when the processor made one: a
    // boot pointer of the disk that pointed into the region follows it.
    if (record.bootPointerSector) {
        stddisk* d = FindDisk(c.disk_id);
        BootFixup own = FindBootFixup(d, 1, record.firstSector, record.partitionSectors);
        if (own.found) WriteBootFixup(own, record.bootPointerSector, own.drive);
    }
}

}  // namespace DaProcessor
