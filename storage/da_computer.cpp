/*
 * Keeps the computers of the disk model in step with their devices. Device events leave pending
 * bits and change records on a computer and may call the storage-changed hook; a later update
 * takes the bits, rescans or rereads the disks concerned, and rebuilds partitions, easy volumes
 * and free regions in that order. One process-wide list holds the registered computers, and
 * releasing a computer takes it off that list and deletes it. The planned-change functions at the
 * end work across the whole list on the shown and saved trees of each plain disk. Marking and
 * notifying take the device lock, and Notification drops its own hold on it before calling the
 * hook.
 */
#include "storage/da_computer.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "storage/disk_hooks.h"
#include "storage/holder_tree.h"
#include "storage/part_types.h"
#include "storage/partition_refresh.h"
#include "storage/pm_bridge.h"
#include "storage/sorted_holders.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

namespace {

// Only ever counts up, so a number that belonged to a released computer is not handed out again.
int32_t g_next_computer_number = 1;
// One flag for all computers: the marks and notes below set it, and it stays set until
// clear_storage_model_changed.
bool g_model_changed = false;
da_computer* g_local = nullptr;
// Null means that no computer was chosen, and current_computer then answers the local one.
da_computer* g_current = nullptr;

// -1 is switched off (notifications are held), 0 delivers at once, and a positive value is the
// number of busy sections still open.
int32_t g_busy = -1;
bool g_pending = false;

// Releases the computers still listed at process exit. Their release reaches back to this list
// through Computers(), which works because the list member outlives the destructor body.
struct ListOwner {
    computer_list list;
    ~ListOwner() { ReleaseAll(list); }
};
ListOwner& TheList() {
    static ListOwner owner;
    return owner;
}

}  // namespace

// Nothing may touch the object after this call. Derived destructors still see the released tag;
// the base destructor then overwrites it with the destroyed one.
void fdisk_object::release() {
    tag = kTagReleased;
    delete this;
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

da_computer::da_computer() {
    computer_number = g_next_computer_number++;
}

da_computer::~da_computer() {
    changes.delete_all();
    aux_disks.delete_all();
    disks.delete_all();
    // The easy volume disk is linked into disks by the scan and goes with that list, so the
    // pointer is only cleared here and not deleted.
    easy_volumes = nullptr;
    // Clearing both globals keeps current_computer() from answering a deleted computer.
    if (g_current == this) g_current = nullptr;
    if (g_local == this) g_local = nullptr;
}

// The plain disks drop their structures while the computer is still whole, then it leaves the
// list, and deletion comes last. ReleaseAll has already unlinked it, in which case the second
// Unlink finds nothing to do.
void da_computer::release() {
    if (!is_shared())
        for (stddisk* d = disks.first; d; d = d->next)
            if (plain_disk* p = as_plain(d)) p->drop_structure();
    Unlink(Computers(), this);
    fdisk_object::release();
}

void da_computer::mark_disks_changed() {
    Processor::ScopedLock lock(DeviceLock());
    pending |= kDisksChanged;
    g_model_changed = true;
}

void da_computer::mark_structure_changed() {
    Processor::ScopedLock lock(DeviceLock());
    pending |= kStructureChanged;
    g_model_changed = true;
}

// Adds a record on each call, without the duplicate check of note_volume. Two records with the
// same key do no harm, since match_changes takes out both in one pass.
void da_computer::add_volume_change(uint32_t key, stddisk* d, uint64_t start, uint64_t count) {
    Processor::ScopedLock lock(DeviceLock());
    auto* r = new change_record;
    r->volume_key = key;
    r->disk = d;
    r->start = start;
    r->count = count;
    changes.push_back(r);
}

// Queues the mark, and only the outermost call works the queue off. A call that comes from inside
// refresh_partitions finds refreshing_ set, appends its mark and returns; the loop further up the
// stack picks it up.
void da_computer::mark_for_refresh(uint32_t walk_options, stddisk* disk) {
    refresh_marks_.push_back({walk_options, disk});
    if (refreshing_) return;
    refreshing_ = true;
    // Resets the flag and the queue on every way out, an exception included; a flag left set would
    // make later marks queue up without ever being run.
    struct clear_on_exit {
        da_computer* c;
        ~clear_on_exit() {
            c->refreshing_ = false;
            c->refresh_marks_.clear();
        }
    } guard{this};
    // The size is read again on each round because a refresh can append. With one mark queued, a
    // refresh that adds another raises the size to 2, and the loop goes on with index 1.
    for (size_t i = 0; i < refresh_marks_.size(); ++i) {
        // Copied and not referenced, because an append during the refresh can move the vector's
        // storage.
        const refresh_mark m = refresh_marks_[i];
        refresh_partitions(this, m.walk_options, m.disk);
    }
}

void mark_for_refresh(da_computer* c, uint32_t walk_options, stddisk* disk) {
    if (c)
        c->mark_for_refresh(walk_options, disk);
    else
        rebuild_sorted_list();
}

void da_computer::note_disk(uint32_t key) {
    Processor::ScopedLock lock(DeviceLock());
    g_model_changed = true;
    // Zero is a record's value for having no key, so match_changes could never match such a
    // record; only the model-changed flag is set.
    if (key == 0) return;
    // Only the key is compared, so a record of any range on this disk is enough, and no second one
    // is added.
    for (change_record* r = changes.first; r; r = r->next)
        if (r->disk_key == key) return;
    auto* r = new change_record;
    r->disk_key = key;
    r->start = 0;
    r->count = 1;
    changes.push_back(r);
}

void da_computer::note_disk_range(uint32_t key, uint64_t start, uint64_t count) {
    Processor::ScopedLock lock(DeviceLock());
    g_model_changed = true;
    if (key == 0) return;
    // Skipped only when one record covers the whole new range. With 100 to 150 recorded, 120 to
    // 130 is dropped, while 140 to 160 gets its own record; overlapping ranges are not merged.
    for (change_record* r = changes.first; r; r = r->next)
        if (r->disk_key == key && r->start <= start && start + count <= r->start + r->count) return;
    auto* r = new change_record;
    r->disk_key = key;
    r->start = start;
    r->count = count;
    changes.push_back(r);
}

void da_computer::note_volume(uint32_t key) {
    Processor::ScopedLock lock(DeviceLock());
    g_model_changed = true;
    if (key == 0) return;
    for (change_record* r = changes.first; r; r = r->next)
        if (r->volume_key == key) return;
    auto* r = new change_record;
    r->volume_key = key;
    changes.push_back(r);
}

// The change is marked before the notification, because Notify may run the hook at once and the
// hook must find the mark. The other notify methods keep the same order.
void da_computer::notify_disks_changed() {
    mark_disks_changed();
    Notification::Notify();
}
void da_computer::notify_structure_changed() {
    mark_structure_changed();
    Notification::Notify();
}
void da_computer::notify_disk(uint32_t key) {
    note_disk(key);
    Notification::Notify();
}
void da_computer::notify_disk_range(uint32_t key, uint64_t start, uint64_t count) {
    note_disk_range(key, start, count);
    Notification::Notify();
}
void da_computer::notify_volume(uint32_t key) {
    note_volume(key);
    Notification::Notify();
}

uint32_t da_computer::set_option_bits(uint32_t mask, bool on) {
    if (on)
        option_bits |= mask;
    else
        option_bits &= ~mask;
    return option_bits;
}

// Reads and clears under one hold of the lock, so a bit set by an event just after it is kept for
// the next update and not lost.
uint32_t da_computer::take_pending() {
    Processor::ScopedLock lock(DeviceLock());
    uint32_t p = pending;
    pending = 0;
    return p;
}

// A record matches by its disk key or, on a plain disk, by the key of a volume found in the saved
// tree. Matched records are deleted, so each counts for one disk only; the others stay for the
// next disk or a later update. The caller holds the device lock.
bool da_computer::match_changes(stddisk* d) {
    bool matched = false;
    plain_disk* p = as_plain(d);
    change_record* r = changes.first;
    while (r) {
        // Taken first, because a matched record is deleted before the loop moves on.
        change_record* next = r->next;
        bool hit = false;
        if (r->disk_key && r->disk_key == d->platform_number()) {
            r->disk = d;
            hit = true;
        } else if (r->volume_key && p) {
            for_each_in_tree(p->saved_root, [&](holder* h) {
                // The callback cannot stop the walk, so once a volume has matched, the remaining
                // holders are passed over here.
                if (hit || !h->handler()) return;
                if (h->handler()->platform_number() == r->volume_key) {
                    r->disk = d;
                    r->start = h->start;
                    r->count = h->size;
                    hit = true;
                }
            });
        }
        if (hit) {
            matched = true;
            changes.unlink(r);
            delete r;
        }
        r = next;
    }
    return matched;
}

// Takes the pending bits first, even when computer_error then ends the update. Change records are
// matched whether or not a bit was pending. Finding a new disk answers 3 (both bits), while a disk
// that was only removed answers 2.
uint32_t da_computer::update(uint32_t options) {
    const uint32_t p = take_pending();
    if (computer_error) return 0;
    bool disks_changed = false;
    bool structure_changed = (p & kStructureChanged) != 0;
    if (p & kDisksChanged) {
        // True means that new disks were added. Disks that went away are seen below by their state
        // bit.
        disks_changed = scan_disks(options);
        if (disks_changed) structure_changed = true;
        // The scan itself may have set the error; the disks are then left as they are, and only
        // the added ones are reported.
        if (computer_error) return disks_changed ? uint32_t(kDisksChanged) : 0u;
    }
    for (stddisk* d = disks.first; d; d = d->next) {
        plain_disk* pd = as_plain(d);
        if (!pd) continue;
        // The scan sets this bit on a disk that is gone. The disk object stays on the list with
        // present at 0, so pointers to it hold, but its structure is dropped.
        if (pd->state() & kDiskRemoved) {
            pd->drop_structure();
            structure_changed = true;
            d->present = 0;
            continue;
        }
        bool matched;
        {
            // The lock covers only the matching, as events may add records meanwhile; the device
            // is reread after it is let go.
            Processor::ScopedLock lock(DeviceLock());
            matched = match_changes(d);
        }
        // The records are already used up here, so a change on a disk that is not present is
        // consumed without a reread.
        if (matched && d->present && pd->reread_structure()) {
            disks_changed = true;
            structure_changed = true;
        }
    }
    if (disks_changed || structure_changed) {
        // The partitions are refreshed before refresh() rebuilds the partition manager's set and
        // reconciles the easy volumes.
        refresh_partitions(this, 0, nullptr);
        if (structure_changed) refresh();
    }
    // A structure change alone, such as a removed disk, does not come here, so the saved
    // structures of the other disks stay. The save comes before the folding walk, and the free
    // regions are worked out last, from its result.
    if (disks_changed) {
        for (stddisk* d = disks.first; d; d = d->next)
            if (plain_disk* pd = as_plain(d); pd && d->present) pd->save_structure();
        refresh_partitions(this, kWalkFold, nullptr);
        for (stddisk* d = disks.first; d; d = d->next)
            if (d->present && !(d->state() & kDiskStructureNotRead)) rebuild_free_regions(d);
    }
    return (disks_changed ? uint32_t(kDisksChanged) : 0u) |
           (structure_changed ? kStructureChanged : 0);
}

// Passes over listed disks that are not plain, not present or not of this computer; they do not
// appear in the answer either.
std::vector<stddisk*> da_computer::read_disks_afresh(const std::vector<stddisk*>& which) {
    std::vector<stddisk*> read, unread;
    for (stddisk* d = disks.first; d; d = d->next) {
        plain_disk* pd = as_plain(d);
        if (!pd || !d->present || std::find(which.begin(), which.end(), d) == which.end()) continue;
        // Added before the outcome is known, so that a disk whose read fails still goes through
        // the save and the free region steps below.
        read.push_back(d);
        if (!pd->read_structure_afresh()) unread.push_back(d);
    }
    if (read.empty()) return unread;
    // As an update after a re-read does it.
    refresh_partitions(this, 0, nullptr);
    refresh();
    for (stddisk* d : read) as_plain(d)->save_structure();
    refresh_partitions(this, kWalkFold, nullptr);
    // A disk whose tables were not read offers no room (its list empties).
    for (stddisk* d : read) rebuild_free_regions(d);
    return unread;
}

// ---------------------------------------------------------------------------

void plain_computer::release() {
    // The holders in the easy volume lists and in each disk's list and both trees are given a null
    // handler before the disk handles and then the devices are closed. The base release comes last
    // because it deletes the object.
    if (!is_shared()) {
        if (easy_volumes) {
            for (holder* h = easy_volumes->displayed().first; h; h = h->next)
                h->attach_handler_ref(nullptr);
            for (holder* h = easy_volumes->new_list().first; h; h = h->next)
                h->attach_handler_ref(nullptr);
        }
        for (stddisk* d = disks.first; d; d = d->next) {
            // This disk is on the disks list too, but its holders were dealt with through its two
            // lists above.
            if (d == easy_volumes) continue;
            for (holder* h = d->holders.first; h; h = h->next) h->attach_handler_ref(nullptr);
            if (plain_disk* p = as_plain(d)) {
                for_each_in_tree(p->root, [](holder* h) { h->attach_handler_ref(nullptr); });
                for_each_in_tree(p->saved_root, [](holder* h) { h->attach_handler_ref(nullptr); });
            }
            d->close_handles();
        }
    }
    close_devices();
    da_computer::release();
}

// Flags the disks that are gone and adds new ones, and answers true only when one was added. It
// never unlinks a plain disk; the update reacts to the removed state.
bool plain_computer::scan_disks_plain(uint32_t options) {
    if (open_level == 0 && !open(options)) return false;
    if (open_level < 3) return false;
    for (stddisk* d = disks.first; d; d = d->next) {
        if (d == easy_volumes || !d->is_gone()) continue;
        d->close_handles();
        Processor::ScopedLock lock(DeviceLock());
        d->set_state(d->state() | kDiskRemoved);
    }
    uint32_t count = 0;
    // Returns before the easy volume disk is unlinked, so a failed or zero count leaves the list
    // as it was.
    if (!disk_count(&count) || count == 0) return false;
    // Taken off during the scan and put back at the end, so that it stays last and the sorted
    // insertion never compares a disk with it.
    if (easy_volumes) disks.unlink(easy_volumes);
    bool added = false;
    // Platform numbers run from 1 to count. With disks 1 and 2 known and a count of 3, only disk 3
    // is made; a number for which make_disk gives null is left out.
    for (uint32_t n = 1; n <= count; ++n) {
        if (find_disk_by_platform(this, n)) continue;
        stddisk* d = make_disk(n);
        if (!d) continue;
        d->owner = this;
        if (option_bits & kOptionSortedDisks) {
            // Ends up null when the list is empty or the newcomer precedes every disk on it, which
            // stands for the front of the list.
            stddisk* at = disks.last;
            // Back only past disks the newcomer strictly precedes: a tie
            // keeps the order of the scan (the device order).
            while (at && comes_first_by_interface(d, at)) at = at->prev;
            disks.insert_after(d, at);
        } else {
            disks.push_back(d);
        }
        added = true;
    }
    // The option matters only until the disk exists; later scans keep it without the option.
    if ((options & kScanEasyVolumes) && !easy_volumes) easy_volumes = new disk_easy_vol(this);
    if (easy_volumes) disks.push_back(easy_volumes);
    return added;
}

// First gives a handler to each partition that has none, keeping a letter from C to Z, and then
// hands out free letters. Plain disks get new letters only for Linux native partitions; other
// partitions without a letter stay so.
void plain_computer::assign_letters() {
    set_option_bits(kOptionLettersToggle | kOptionLettersAssigned, true);
    for (stddisk* d = disks.first; d; d = d->next) {
        if (!d->present || d == easy_volumes) continue;
        for (holder* h = d->holders.first; h; h = h->next) {
            if (!h->is_partition() || h->handler()) continue;
            vol_handler* vh = make_volume_handler();
            if (!vh) continue;
            uint8_t l = h->letter(kLetterSlotFatOrNtfs);
            h->attach_handler_ref(vh);
            if (l >= 'C' && l <= 'Z') h->set_current_letter(l);
            vh->bind_to_holder(h);
            vh->unlock_volume(kLockExclusiveWrite);
        }
    }
    // Read after the first pass has put existing letters back. Bit 0 stands for C: a mask of
    // binary 1010 gives D first, which leaves 1000, and then F.
    uint32_t mask = free_letter_mask();
    auto give = [&](holder* h) {
        vol_handler* vh = h->handler();
        if (!vh) return;
        uint8_t l = vh->letter();
        if (l >= 'C' && l <= 'Z') return;
        // When the letters run out, the remaining volumes go without. The test must come before
        // __builtin_ctz, whose result is undefined for 0.
        if (mask == 0) return;
        int bit = __builtin_ctz(mask);
        mask &= ~(1u << bit);
        uint8_t letter = uint8_t('C' + bit);
        h->take_letter(letter);
        vh->set_letter(letter, true);
    };
    // Easy volumes come first, so they win when there are too few letters for all.
    if (easy_volumes)
        for (holder* h = easy_volumes->new_list().first; h; h = h->next) give(h);
    for (stddisk* d = disks.first; d; d = d->next) {
        if (!d->present || d == easy_volumes) continue;
        for (holder* h = d->holders.first; h; h = h->next)
            if (h->is_partition() && h->type() == PartTypes::kLinuxNative) give(h);
    }
    flush();
    // The mask is asked for again after the letters are given, and both fields start from the same
    // value.
    free_letters_seen = free_letters_reported = free_letter_mask();
}

// Rebuilds the partition manager's list and carries the differences over to the shown one. If the
// old list had identifiers 7 and 8 and the new one has 20 and 21, where 20 is the same volume as
// 7, it is renumbered 7; then 21 is added to the shown list and 8 is removed from it. The answer
// is always false.
bool plain_computer::refresh() {
    holder_list copies;
    if (easy_volumes) {
        // The old list is copied before it is emptied, because the copy is what the rebuilt list
        // is compared with.
        copy_easy_volume_list(copies, easy_volumes->new_list());
        easy_volumes->new_list().delete_all();
    }
    rebuild_partition_manager_set(this);
    assign_letters();
    if (easy_volumes) {
        holder_list& shown = easy_volumes->displayed();
        holder_list& fresh = easy_volumes->new_list();
        auto has_id = [](const holder_list& l, uint32_t id) -> holder* {
            for (holder* h = l.first; h; h = h->next)
                if (h->identifier() == id) return h;
            return nullptr;
        };
        // A volume still there (the same GUID and places) keeps the
        // identifier it had, so that the shown holder, and what names it (a
        // selection, a backup mark, a script's source), stays.
        for (holder* h = fresh.first; h; h = h->next) {
            const std::vector<vol_location>* l = h->locations();
            // The old identifier is taken over only if no fresh holder has it yet, so two volumes
            // never end up sharing one.
            if (holder_easy_vol* old = l ? find_easy_volume(copies, h->guid(), *l) : nullptr;
                old && !has_id(fresh, old->identifier())) {
                h->set_identifier(old->identifier());
                if (vol_handler* vh = h->handler()) vh->set_user_tag(h->identifier());
            }
        }
        for (holder* h = fresh.first; h; h = h->next)
            if (!has_id(copies, h->identifier()))
                shown.push_back(copy_easy_volume(static_cast<holder_easy_vol*>(h)));
        for (holder* h = shown.first; h;) {
            holder* next = h->next;
            // Only a volume that was in the old list and is missing from the new one is removed; a
            // shown volume that was in neither stays.
            if (has_id(copies, h->identifier()) && !has_id(fresh, h->identifier())) {
                shown.unlink(h);
                delete h;
            } else if (!h->handler()) {
                if (holder* n = has_id(fresh, h->identifier()); n && n->handler()) {
                    // The fresh and the shown holder now share one handler, so a reference is
                    // added for the second. A handler just made, as in assign_letters, is attached
                    // without this.
                    n->handler()->add_ref();
                    h->attach_handler_ref(n->handler());
                }
            }
            h = next;
        }
    }
    copies.delete_all();
    return false;
}

// ---------------------------------------------------------------------------

computer_list& Computers() {
    return TheList().list;
}

void PushBack(computer_list& list, da_computer* c) {
    list.push_back(c);
}

void Unlink(computer_list& list, da_computer* c) {
    list.unlink(c);
}

void ReleaseAll(computer_list& list) {
    // The last computer is looked up anew on each round and unlinked before its release, so no
    // pointer into the list is held while a computer is deleted.
    while (list.last) {
        da_computer* c = list.last;
        Unlink(list, c);
        c->release();
    }
}

// From here on the list owns the computer: it is released through the list or by its own release,
// not deleted by the caller.
void register_computer(da_computer* c) {
    c->tag = fdisk_object::kTagAdopted;
    PushBack(Computers(), c);
}

// A shared computer is only registered. For others both bits are set, so that the first update
// scans the disks. The answer is true even when that update fails; the failure shows in
// computer_error.
bool start_computer(da_computer* c, uint32_t options) {
    register_computer(c);
    if (c->is_shared()) return true;
    {
        Processor::ScopedLock lock(DeviceLock());
        c->pending |= kDisksChanged | kStructureChanged;
    }
    c->update(options);
    return true;
}

// Null starts at the first computer, so passing each answer back in walks the list to its end. An
// empty predicate accepts every computer.
da_computer* da_next_computer(da_computer* c, const ComputerPredicate& pred) {
    for (da_computer* x = c ? c->next_computer : Computers().first; x; x = x->next_computer)
        if (!pred || pred(x)) return x;
    return nullptr;
}

void release_computers_where(const ComputerPredicate& pred) {
    da_computer* c = Computers().first;
    while (c) {
        // Read before the release, which deletes c together with its links.
        da_computer* next = c->next_computer;
        if (!pred || pred(c)) c->release();
        c = next;
    }
}

da_computer* find_computer_by_number(int32_t number) {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        if (c->computer_number == number) return c;
    return nullptr;
}

da_computer* find_computer_refusing(const void* arg) {
    if (!arg) return nullptr;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        if (!c->accepts(arg)) return c;
    return nullptr;
}

// Works as a pair with restore_letters, which copies the value back: changes made to
// free_letters_seen in between are undone by the restore.
void snapshot_letters() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        c->free_letters_reported = c->free_letters_seen;
}

void restore_letters() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        c->free_letters_seen = c->free_letters_reported;
}

bool any_creatable() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        if (c->any_disk_creatable) return true;
    return false;
}

void sync_disks() {
    for (da_computer* c = Computers().first; c; c = c->next_computer) reread_partition_tables(c);
}

// Levels 0 to 2 are written as they are. A higher level only lowers: modes 0, 1 and 2 become 0, 1
// and 1. Holders without a handler are passed over.
void set_access_level_all(da_computer* c, uint32_t level) {
    if (!c) return;
    for (stddisk* d = c->disks.first; d; d = d->next)
        for (holder* h = d->holders.first; h; h = h->next) {
            vol_handler* vh = h->handler();
            if (!vh) continue;
            if (level <= 2)
                vh->write_mode = level;
            else if (vh->write_mode == 2)
                vh->write_mode = 1;
        }
}

da_computer* local_computer_instance() {
    return g_local;
}
void set_local_computer_instance(da_computer* c) {
    g_local = c;
}
da_computer* current_computer() {
    return g_current ? g_current : g_local;
}
void set_current_computer(da_computer* c) {
    g_current = c;
}

bool storage_model_changed() {
    return g_model_changed;
}
void clear_storage_model_changed() {
    g_model_changed = false;
}

// The mutex is made once and never deleted, so it can still be taken while static objects, the
// computer list among them, are torn down at exit.
Processor::Mutex& DeviceLock() {
    static Processor::Mutex* m = [] {
        auto* x = new Processor::Mutex;
        x->Init();
        return x;
    }();
    return *m;
}

namespace Notification {

// The busy counter and the pending flag are read and changed together under
// the device lock: a device event may notify from another thread while the
// administration state enters or leaves a busy section. The hook itself runs
// outside the lock.

namespace {
// Takes the pending flag (under the device lock) and tells the hook.
void Deliver() {
    bool was;
    {
        Processor::ScopedLock lock(DeviceLock());
        was = g_pending;
        // Cleared before the hook runs, so that a notification held during the hook is not wiped
        // out afterwards.
        g_pending = false;
    }
    if (was) DiskHooks::CallStorageChanged();
}
}  // namespace

void Notify() {
    {
        Processor::ScopedLock lock(DeviceLock());
        // True both for -1 and for open busy sections. However many notifications arrive then,
        // they leave one flag and so one hook call.
        if (g_busy != 0) {
            g_pending = true;
            return;
        }
    }
    DiskHooks::CallStorageChanged();
}

// Does nothing while switched off, as LeaveBusy does. Two enters raise 0 to 2; the first leave
// gives 1 and stays silent, and the second gives 0 and delivers what was held.
void EnterBusy() {
    Processor::ScopedLock lock(DeviceLock());
    if (g_busy >= 0) ++g_busy;
}

void LeaveBusy() {
    bool outermost;
    {
        Processor::ScopedLock lock(DeviceLock());
        if (g_busy <= 0) return;
        outermost = --g_busy == 0;
    }
    if (outermost) Deliver();
}

// Switching on from -1 starts at 0 and delivers what was held. After that the calls act as a busy
// section: off raises the counter and on lowers it, delivering when it reaches 0. Switching off
// never goes back to -1; only Reset does.
void Switch(bool on) {
    bool deliver = false;
    {
        Processor::ScopedLock lock(DeviceLock());
        if (on && g_busy < 0) {
            g_busy = 0;
            deliver = true;
        } else if (on) {
            deliver = g_busy > 0 && --g_busy == 0;
        } else if (g_busy >= 0) {
            ++g_busy;
        }
    }
    if (deliver) Deliver();
}

// Also forgets a held notification, without calling the hook.
void Reset() {
    Processor::ScopedLock lock(DeviceLock());
    g_busy = -1;
    g_pending = false;
}

int32_t Counter() {
    Processor::ScopedLock lock(DeviceLock());
    return g_busy;
}
bool Pending() {
    Processor::ScopedLock lock(DeviceLock());
    return g_pending;
}

}  // namespace Notification

// ---------------------------------------------------------------------------

namespace {

// A holder's backup mark and priority, by its identifier.
struct BackupMark {
    uint32_t id, value;
    uint8_t priority;
};

// Holders without a mark are not collected, so ApplyBackupMarks leaves theirs untouched.
void CollectBackupMarks(holder* first, std::vector<BackupMark>& marks) {
    for (holder* h = first; h; h = h->next)
        if (h->backup_value || h->backup_priority)
            marks.push_back({h->identifier(), h->backup_value, h->backup_priority});
}

void ApplyBackupMarks(holder* first, const std::vector<BackupMark>& marks) {
    for (holder* h = first; h; h = h->next)
        for (const BackupMark& m : marks)
            if (h->identifier() == m.id) {
                h->backup_value = m.value;
                h->backup_priority = m.priority;
            }
}

}  // namespace

// The shown easy volumes rebuilt from the partition manager's list (a
// discard) or that list from the shown ones (an accept). The backup marks
// are no planned change: the shown volumes keep the ones their identifiers
// had, as the holders of a plain disk keep theirs.
static void rebuild_shown_easy_volumes(disk_easy_vol* d, bool discard) {
    std::vector<BackupMark> marks;
    // Collected before the copy, because a discard replaces the displayed holders.
    CollectBackupMarks(d->displayed().first, marks);
    if (discard)
        copy_easy_volume_list(d->displayed(), d->new_list());
    else
        copy_easy_volume_list(d->new_list(), d->displayed());
    for (holder* h = d->displayed().first; h; h = h->next) h->apply_mode(discard);
    ApplyBackupMarks(d->displayed().first, marks);
}

void discard_planned_changes() {
    // A plain disk's shown tree is rebuilt from its saved one, which never
    // carries the backup marks: the marks of the holders that come back are
    // kept. (The journal is replayed after a discard, even by the commit
    // between a backup's preparation and its run: a mark lost here left the
    // run nothing to image.)
    std::vector<std::vector<BackupMark>> marks;
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        for (stddisk* d = c->disks.first; d; d = d->next) {
            // Each disk gets an entry, even one that is skipped below, because the second loop
            // pairs entries with disks by position alone.
            marks.emplace_back();
            plain_disk* p = as_plain(d);
            if (!p || !d->present) continue;
            p->restore_scheme_code();
            if (p->root && p->saved_root) {
                CollectBackupMarks(d->holders.first, marks.back());
                // The holder list is cleared while the tree still stands; the refresh below fills
                // it again from the new tree.
                p->clear_holder_list();
                delete_tree(p->root);
                p->root = CopyHolderTree(p, p, &p->saved_root);
            }
        }
    }
    size_t disk = 0;
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        // The marks can go back only after this refresh, since they are applied through the disk's
        // holder list.
        refresh_partitions(c, kWalkFold, nullptr);
        for (stddisk* d = c->disks.first; d && disk < marks.size(); d = d->next)
            ApplyBackupMarks(d->holders.first, marks[disk++]);
        if (c->easy_volumes) rebuild_shown_easy_volumes(c->easy_volumes, true);
    }
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            if (d->present) rebuild_free_regions(d);
}

void rebase_planned_changes() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            plain_disk* p = as_plain(d);
            if (!p || !d->present || !p->root || !p->saved_root) continue;
            delete_tree(p->saved_root);
            // Set to null at once, so that save_structure does not meet a pointer to the deleted
            // tree.
            p->saved_root = nullptr;
            p->save_structure();
        }
}

// Goes over all computers in three rounds, in the same order as a discard: the disk structures,
// then the partitions with the easy volumes, and the free regions last.
void accept_planned_changes() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            plain_disk* p = as_plain(d);
            if (p && d->present && p->root && p->saved_root) p->drop_structure();
        }
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        refresh_partitions(c, kWalkFold, nullptr);
        if (c->easy_volumes) rebuild_shown_easy_volumes(c->easy_volumes, false);
    }
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            if (d->present) rebuild_free_regions(d);
}
