// Commands on a single partition: delete, active, hidden, index, type,
// letter, label and wipe; and the disk's LBA flag and the user property.
#include <cstring>

#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors_image.h"
#include "storage/da_computer.h"
#include "storage/errors_disk.h"
#include "storage/part_types.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"
#include "storage/volume_local_dir.h"

namespace DaProcessor {

namespace P = DaParam;

namespace Modes {
bool Real() {
    return State().commit != 0;
}
bool Listing() {
    return State().listing != 0;
}
bool Tmp() {
    return State().tmp != 0;
}
}  // namespace Modes

bool LockForWrite(holder* h) {
    if (!Modes::Real() || !h) return true;
    if (lock_holder(h, kLockExclusiveWrite, true)) return true;
    SetError(DaErr::kNotLockable);
    return false;
}

bool ReleaseTableDrivers(holder* h) {
    if (!Modes::Real() || !h) return true;
    // The volume changes (or goes) under the identifier it keeps: a driver
    // the volume table opened over it before (a browse) is written back and
    // closed, or it would be handed out again over the changed volume and
    // write its cache over it; so is one opened over its sectors under
    // another key (a volume built on it). One another user still holds
    // refuses.
    if (!ReleaseVolumeLocalDriver(h->identifier()) &&
        (!h->disk() || !ReleaseVolumeLocalDriversOn(h->disk(), h->start, h->size)))
        return true;
    SetError(DaErr::kNotLockable);
    return false;
}

bool LockForDataChange(holder* h) {
    return LockForWrite(h) && ReleaseTableDrivers(h);
}

bool LockRegionForDataChange(stddisk* d, uint64_t first, uint64_t count) {
    if (!Modes::Real() || !d || count == 0) return true;
    const uint64_t end = first + count < first ? UINT64_MAX : first + count;
    // Every partition over the region first, so that a refusal comes before
    // any driver was closed or sector written.
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition() && regions_overlap(h->start, h->end(), first, end))
            if (!LockForWrite(h)) return false;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition() && regions_overlap(h->start, h->end(), first, end))
            if (ReleaseVolumeLocalDriver(h->identifier())) {
                SetError(DaErr::kNotLockable);
                return false;
            }
    return ReleaseRegionDrivers(d, first, count);
}

bool ReleaseRegionDrivers(stddisk* d, uint64_t first, uint64_t count) {
    if (!Modes::Real() || !d || !ReleaseVolumeLocalDriversOn(d, first, count)) return true;
    SetError(DaErr::kNotLockable);
    return false;
}

bool RefreshDisk(stddisk* d) {
    if (!d) return false;
    Common::Error e;
    refresh_partitions(d->computer(), Modes::Real() ? kWalkWrite : 0, d, &e);
    // The disk model writes a changed table as soon as it changes it (a new
    // entry, a deletion); a write that failed there leaves only its mark on
    // the table holder, and a commit must not go on as if it had been done.
    if (Modes::Real() && !e)
        if (plain_disk* p = as_plain(d); p && p->root)
            for_each_in_tree(p->root, [&](holder* h) {
                if (!e && h->is_table() && (h->flags & kHolderUnwritable))
                    e = Common::Error(COMMON_HERE, Storage::Err::StructureWrite,
                                      "a partition table sector could not be written");
            });
    if (Modes::Real() && e) {
        State().resizer_error = e;
        SetError(DaErr::kCommandFailed);
        return false;
    }
    rebuild_free_regions(d);
    return true;
}

namespace {

// The main table holder of a disk (its first sector's table).
holder* MainTable(stddisk* d) {
    return d ? d->root_holder() : nullptr;
}

bool Writable(const holder* h) {
    if (h && h->disk() && h->disk()->is_read_write()) return true;
    SetError(DaErr::kDiskRefused);
    return false;
}

// Every disk under the holder's volume may be written: a partition's own
// disk, or for a volume that the easy-volume disk shows (a GPT partition, a
// dynamic volume) each disk it lies on. The easy-volume disk has no sectors
// of its own and is never the one written.
bool VolumeWritable(const holder* h) {
    if (h && h->is_easy_volume()) {
        const std::vector<vol_location>* where = h->locations();
        bool ok = where && !where->empty();
        if (where)
            for (const vol_location& l : *where) {
                stddisk* d = FindPlainDiskByDevice(l.disk_number);
                ok = ok && d && d->is_read_write();
                // A GPT whose check failed is not written, not even inside
                // one of its volumes (Table sets the error).
                if (ok && GptPlan::IsGptDisk(d) && !GptPlan::Table(d)) return false;
            }
        if (ok) return true;
        SetError(DaErr::kDiskRefused);
        return false;
    }
    return Writable(h);
}

// A letter in 'C' to 'Z' that was chosen counts as chosen no more once the
// partition's kind changes: the automatic rule decides again.
void UnchooseLetter(holder* h) {
    if (virt_fs* fs = FsStateOf(h); fs && Letters::IsLetter(fs->letter)) fs->letter_chosen = false;
}

void SetHolderLetter(holder* h, uint8_t l) {
    if (!h->set_drive_letter(l, Modes::Real()))
        h->set_current_letter(Letters::IsLetter(l) ? l : kNoLetter);
}

// The pattern of the property commands: snapshots and hook around the
// change of the holder.
template <typename Change>
void ChangeHolder(uint32_t id, holder* h, Change change) {
    std::shared_ptr<const HolderSnapshot> before;
    if (Modes::Listing()) before = Snapshot(h);
    if (Modes::Real()) DaHooks::CallEvent(id);
    stddisk* d = h->disk();
    const uint32_t hid = h->identifier();
    if (!change()) return;
    if (!RefreshDisk(d)) return;
    // The refresh may have rebuilt the holder objects: find it again.
    holder* now = hid ? FindHolderOnDisk(d, hid) : nullptr;
    if (Modes::Listing()) AddOperation(id, std::move(before), Snapshot(now ? now : h));
}

holder* NeedPartition() {
    holder* h = CurrentHolder();
    if (!h || !h->is_partition()) {
        SetError(DaErr::kNoHolder);
        return nullptr;
    }
    return h;
}

}  // namespace

void da_rechoose_holder_letter() {
    holder* h = CurrentHolder();
    virt_fs* fs = FsStateOf(h);
    if (!fs) return;
    da_computer* c = h->disk() ? h->disk()->computer() : nullptr;
    uint32_t* set = c ? LetterSetOf(c->computer_number) : nullptr;
    const uint8_t present = h->letter(kLetterSlotCurrent);
    if (!set) {
        // Letters of this computer are not managed: the wanted one holds.
        if (fs->letter_chosen) SetHolderLetter(h, fs->letter);
        return;
    }
    if (Letters::IsLetter(present)) Letters::Give(*set, present);
    Letters::Choice choice;
    choice.wanted = fs->letter;
    choice.chosen = fs->letter_chosen;
    choice.hidden = h->hiding_kind() != kVisible;
    choice.type = h->type();
    SetHolderLetter(h, Letters::Choose(*set, choice));
}

void da_set_active() {
    holder* h = CurrentHolder();
    if (!h) {
        SetError(DaErr::kNoHolder);
        return;
    }
    if (Modes::Real() && h->disk() && !Writable(h)) return;
    if (!LockForWrite(MainTable(h->disk()))) return;
    ChangeHolder(P::kActive, h, [h] {
        if (h->set_active(Modes::Real())) return true;
        SetError(DaErr::kNoHolder);  // only primary partitions are made active
        return false;
    });
}

void da_set_hidden(bool hidden) {
    holder* h = NeedPartition();
    if (!h) return;
    if (Modes::Real() && !Writable(h)) return;
    if (!LockForWrite(h)) return;
    ChangeHolder(P::kHidden, h, [h, hidden] {
        if (!set_hiding_kind(h, hidden ? kHiddenByType : kVisible, Modes::Real())) {
            SetError(DaErr::kNoHolder);
            return false;
        }
        return true;
    });
    if (State().last_error) return;
    UnchooseLetter(CurrentHolder());
    da_rechoose_holder_letter();
}

void da_set_index(uint8_t index) {
    holder* h = NeedPartition();
    if (!h || !Writable(h) || !LockForWrite(h)) return;
    // The entries of an extended boot record are positional (the partition
    // first, the link second); only the first sector's entries move.
    if (!h->parent || !h->parent->is_root() || index > 3) {
        SetError(DaErr::kNoHolder);
        return;
    }
    ChangeHolder(P::kIndex, h, [h, index] {
        table_holder* t = h->parent;
        if (!move_entry(h, index, Modes::Real())) {
            SetError(DaErr::kNoHolder);
            return false;
        }
        if (Modes::Real()) t->set_dirty(true);
        return true;
    });
}

void da_set_type(uint8_t type) {
    if (PartTypes::IsExtended(type) || type == 0) {
        SetError(DaErr::kBadType);
        return;
    }
    holder* h = NeedPartition();
    if (!h || !Writable(h) || !LockForWrite(h)) return;
    ChangeHolder(P::kType, h, [h, type] {
        if (!set_entry_type(h, type, Modes::Real())) {
            SetError(DaErr::kNoHolder);
            return false;
        }
        return true;
    });
    if (State().last_error) return;
    UnchooseLetter(CurrentHolder());
    da_rechoose_holder_letter();
}

void da_set_letter(uint8_t letter) {
    if (!Letters::IsLetter(letter)) letter = 0;
    holder* h = NeedPartition();
    if (!h) return;
    if (!LockForWrite(h)) return;
    std::shared_ptr<const HolderSnapshot> before;
    if (Modes::Listing()) before = Snapshot(h);
    if (Modes::Real()) DaHooks::CallEvent(P::kLetter);
    if (virt_fs* fs = FsStateOf(h)) {
        fs->letter = letter;
        fs->letter_chosen = true;
    }
    da_rechoose_holder_letter();
    if (Modes::Listing()) AddOperation(P::kLetter, std::move(before), Snapshot(h));
}

void da_set_label(const uint8_t (&label)[64]) {
    da_state& s = State();
    holder* h = NeedPartition();
    if (!h || !VolumeWritable(h)) return;
    s.resizer_error = Common::Error();
    virt_fs* fs = FsStateOf(h);
    // Label lengths by file system: none for the others.
    const uint32_t fs_code = fs ? fs->current.type : 0;
    const bool accepts = fs_code >= 1 && fs_code <= 10;
    // A volume the easy-volume disk shows is described from its own first
    // sector; its label is written on the disk it lies on, at its place
    // there. A volume of several extents has no one such place.
    const std::vector<vol_location>* where = h->is_easy_volume() ? h->locations() : nullptr;
    stddisk* under =
        where && where->size() == 1 ? FindPlainDiskByDevice(where->front().disk_number) : nullptr;
    if (!accepts || (h->is_easy_volume() && !under)) {
        SetError(DaErr::kLabel);
        return;
    }
    std::shared_ptr<const HolderSnapshot> before;
    if (Modes::Listing()) before = Snapshot(h);
    std::memcpy(fs->label.data(), label, 64);
    fs->label_changed = true;
    if (Modes::Real()) {
        DaHooks::CallEvent(P::kLabel);
        if (!LockForDataChange(h)) return;
        PartitionParameters placed;
        PartitionParameters* volume = &fs->current;
        if (under) {
            // A driver opened over the volume's sectors of that disk would
            // write its cache over the new label.
            const vol_location& l = where->front();
            if (!ReleaseRegionDrivers(under, l.start, l.size)) return;
            placed = fs->current;
            placed.diskId = DiskId(under);
            placed.firstSector = l.start;
            placed.partitionSectors = l.size;
            volume = &placed;
        }
        PartitionProcessor* proc = PartitionProc();
        ProcessorRequest r;
        r.mode = ProcessorMode::kLabel;
        r.target = volume;
        r.source = volume;
        r.label = fs->label.data();
        const Common::Error e =
            proc ? proc->Run(r) : Common::Error(COMMON_HERE, resizer::Err::Internal);
        if (e) {
            if (e.Code() != resizer::Err::Cancelled) {
                s.resizer_error = e;
                DaHooks::CallError(nullptr, nullptr, P::kLabel, e, 0);
            }
            SetError(DaErr::kLabel);
            return;
        }
    }
    if (Modes::Listing()) AddOperation(P::kLabel, std::move(before), Snapshot(h));
}

void da_set_lba_flag(uint8_t flag) {
    stddisk* d = CurrentDisk();
    if (!d) {
        SetError(DaErr::kNoDisk);
        return;
    }
    if (Modes::Real() && !d->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return;
    }
    if (!Modes::Tmp() && !LockForWrite(MainTable(d))) return;
    std::shared_ptr<const HolderSnapshot> before;
    if (Modes::Listing()) before = Snapshot(MainTable(d));
    if (Modes::Real()) DaHooks::CallEvent(P::kLbaFlag);
    d->set_lba_mode(flag);
    if (!RefreshDisk(d)) return;
    if (Modes::Listing()) AddOperation(P::kLbaFlag, std::move(before), Snapshot(MainTable(d)));
}

void da_set_user_property(da_value value) {
    da_state& s = State();
    const da_value old_value = s.user_property;
    if (Modes::Listing()) {
        const uint64_t word =
            DaHooks::CallUserPropertyDescribe(s.user_property_context, old_value, value);
        stddisk* d = CurrentDisk();
        if (OperationNode* n = AddOperation(P::kUserProperty, Snapshot(MainTable(d)),
                                            Snapshot(CurrentHolder()), da_value(word))) {
            n->user_before = old_value;
            n->user_after = value;
        }
    }
    if (Modes::Real()) {
        DaHooks::CallEvent(P::kUserProperty);
        // A refused change keeps the old value: the host did not take it.
        if (DaHooks::CallUserPropertySet(s.user_property_context, old_value, value) == 0) {
            SetError(DaErr::kPropertyRefused);
            return;
        }
    }
    s.user_property = value;
}

void da_delete_holder(bool part_of_clear, bool internal) {
    holder* h = CurrentHolder();
    if (h && !part_of_clear && !internal && ContextOpen()) {
        const OperationContext& c = Context();
        const uint32_t id = h->identifier();
        stddisk* hd = h->disk();
        if (ContextOnCurrentHolder()) {
            // Deleting the partition cancels its planned change.
            DiscardContext();
        } else if (id && (id == c.source_id || id == c.partner_id)) {
            // The copy or merge reads it: carry that out first.
            FlushContext();
            if (State().last_error) return;
        }
        h = hd ? FindHolderOnDisk(hd, id) : nullptr;
        SetCurrentHolder(h);
    }
    if (!h || !h->is_partition()) {
        SetError(DaErr::kNoHolder);
        return;
    }
    // A GPT partition is shown as an easy volume; its disk is the one
    // written.
    stddisk* gpt = GptPlan::DiskOf(h);
    if (gpt && !gpt->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return;
    }
    if (!gpt && !Writable(h)) return;
    if (Modes::Tmp()) {
        SetError(DaErr::kDeleteInTmp);
        return;
    }
    if (!LockForDataChange(h)) return;
    if (Modes::Listing() && !part_of_clear && !internal)
        AddOperation(P::kDelete, Snapshot(h), nullptr);
    if (Modes::Real() && !part_of_clear && !internal) DaHooks::CallEvent(P::kDelete);
    stddisk* d = h->disk();
    if (gpt) {
        da_computer* owner = d->computer();
        const uint8_t letter = h->letter(kLetterSlotCurrent);
        SetCurrentHolder(nullptr);
        if (!GptPlan::Remove(gpt, h)) {
            SetCurrentHolder(h);
            return;
        }
        if (uint32_t* set = owner ? LetterSetOf(owner->computer_number) : nullptr)
            if (Letters::IsLetter(letter)) Letters::Give(*set, letter);
        return;
    }
    da_computer* c = d->computer();
    const uint8_t letter = h->letter(kLetterSlotCurrent);
    partition_record record;
    if (!h->delete_partition(Modes::Real(), false, &record, false)) {
        SetError(DaErr::kNoHolder);
        return;
    }
    if (record.handler) record.handler->release();
    SetCurrentHolder(nullptr);
    if (!RefreshDisk(d)) return;
    if (uint32_t* set = c ? LetterSetOf(c->computer_number) : nullptr)
        if (Letters::IsLetter(letter)) Letters::Give(*set, letter);
}

}  // namespace DaProcessor
