/*
 * Answers questions about a region of a disk by looking through its parent table: active flag,
 * hiding kind and, by default, type are read from the parent's entry at each call, so they follow
 * a changed entry at once. Destroying a table destroys the subtree below it, and a holder gives up
 * its reference to the volume handler when it goes. Letters lie in nine slots, and lookups by slot
 * go through one resolver before they index the arrays.
 */
#include "storage/holder.h"

#include <algorithm>
#include <cstring>

#include "processor/byte_order.h"
#include "storage/da_computer.h"
#include "storage/part_types.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

using namespace Processor::Bytes;

namespace {
// Both counters keep the value handed out last, so the first calls return 220 and 219; steps of
// two keep the parities apart.
uint32_t g_even_id = 218;
uint32_t g_odd_id = 217;
}  // namespace

uint32_t NextEvenIdentifier() {
    return g_even_id += 2;
}
uint32_t NextOddIdentifier() {
    return g_odd_id += 2;
}
uint32_t SaveEvenIdentifier() {
    return g_even_id;
}
// Identifiers handed out since the save come round again: saved at 224, then 226 and 228 given,
// the next after the restore is 226. Holders still carrying those would share their identifier
// with new ones.
void RestoreEvenIdentifier(uint32_t saved) {
    g_even_id = saved;
}

uint32_t table_entry::rel_start() const {
    return GetLe32(raw + 8);
}
uint32_t table_entry::sectors() const {
    return GetLe32(raw + 12);
}
void table_entry::set_rel_start(uint32_t v) {
    PutLe32(raw + 8, v);
}
void table_entry::set_sectors(uint32_t v) {
    PutLe32(raw + 12, v);
}
// Only forgets the cell and does not delete it; a holder still hanging here must be owned
// elsewhere first.
void table_entry::clear() {
    std::memset(raw, 0, sizeof raw);
    hiding = kVisible;
    extra = 0;
    logical_count = 0;
    cell = nullptr;
}

holder::holder(stddisk* disk, uint64_t s, uint64_t n) : start(s), size(n), disk_(disk) {}

// Needs the disk still alive, since both of its lists are touched.
holder::~holder() {
    if (disk_) {
        disk_->holders.unlink(this);
        disk_->free_regions.unlink(this);
    }
    attach_handler_ref(nullptr);
}

// Null for a root table, which no entry describes, and for an index past the four entries.
table_entry* holder::entry() const {
    if (!parent || index > 3) return nullptr;
    return &parent->entries[index];
}

uint8_t holder::type() const {
    if (is_table() && !parent) return disk_ ? disk_->lba_mode() : 0;
    const table_entry* e = entry();
    return e ? e->type() : 0;
}

bool holder::is_primary() const {
    return parent && parent->is_root();
}

bool holder::is_active() const {
    const table_entry* e = entry();
    return is_primary() && e && (e->boot() & 0x80);
}

uint32_t holder::hiding_kind() const {
    const table_entry* e = entry();
    return e ? e->hiding : 0;
}

void holder::reread() {
    flags &= ~kHolderUnreadable;
    mark_entries_valid();
    if (disk_ && disk_->computer()) disk_->computer()->mark_for_refresh(0, nullptr);
}

// The new handler is in place before the old one is released. Attaching the one already held
// releases nothing.
void holder::attach_handler_ref(vol_handler* h) {
    vol_handler* old = handler_;
    handler_ = h;
    if (h) h->set_user_tag(identifier());
    if (old && old != h) old->release();
}

// The reference passes to the caller, so the destructor has none left to release.
vol_handler* holder::take_handler() {
    vol_handler* h = handler_;
    handler_ = nullptr;
    return h;
}

// The copy points to its parent, but the parent's entry is not pointed at the copy; that link, and
// with it the ownership, is left to the caller.
holder* clone_holder(stddisk* owner, const holder* src, table_holder* parent) {
    holder* copy;
    if (src->is_table()) {
        auto* s = static_cast<const table_holder*>(src);
        auto* t = new table_holder(owner, s->start, s->size, parent, s->index);
        for (int i = 0; i < 4; ++i) {
            t->entries[i] = s->entries[i];
            // A table deletes its cells, so a pointer kept here would have the source's holders
            // deleted twice.
            t->entries[i].cell = nullptr;
        }
        if (s->entries_valid()) t->mark_entries_valid();
        t->set_dirty(s->is_dirty());
        copy = t;
    } else if (src->is_partition()) {
        auto* s = static_cast<const partition_holder*>(src);
        auto* p = new partition_holder(owner, s->start, s->size, parent, s->index, s->identifier());
        // Stops before slot 8, which the resolver may turn into another slot; the current letter
        // is copied directly below.
        for (uint32_t slot = 0; slot < 8; ++slot)
            p->set_letter(slot, s->letter(slot), s->letter_flags(slot));
        p->set_current_letter(s->current_letter());
        for (uint32_t n = 0; n < 3; ++n) p->set_number(n, s->number(n));
        p->set_letter_override(s->letter_override());
        p->set_restored(s->restored());
        p->second_value = s->second_value;
        if (s->get_fs_record()) p->set_fs_record(s->get_fs_record()->clone());
        copy = p;
    } else {
        copy = new holder(owner, src->start, src->size);
        copy->parent = parent;
        copy->index = src->index;
    }
    copy->flags = src->flags;
    copy->backup_value = src->backup_value;
    copy->walk_order = src->walk_order;
    copy->deletion_mark = src->deletion_mark;
    copy->user_flag = src->user_flag;
    if (vol_handler* h = src->handler()) {
        // Attaching adds no reference, and source and copy will each release one.
        h->add_ref();
        copy->attach_handler_ref(h);
    }
    return copy;
}

partition_holder::partition_holder(stddisk* disk, uint64_t s, uint64_t n, table_holder* p,
                                   uint8_t idx, uint32_t id)
    : holder(disk, s, n), id_(id) {
    parent = p;
    index = idx;
    letters_.fill(kNoLetter);
    letter_flags_.fill(0);
    numbers_.fill(kNoNumber);
}

partition_holder::~partition_holder() = default;

// The result points into this holder, and for a plain partition the next call rewrites it.
const std::vector<vol_location>* partition_holder::locations() const {
    // A partition's one location is its own region, which the walk keeps
    // current; a volume keeps the partitions it was built from.
    if (!is_easy_volume())
        locations_.assign(1, vol_location{disk_ ? disk_->number() : 0, 0, start, size});
    return &locations_;
}

// The result is at most 8, the last index of the letter arrays. Before letters are assigned, slot
// 8 with a default of 3 gives 3, and a default of 12 is cut to 8.
uint32_t partition_holder::resolve_slot(uint32_t slot) const {
    if (slot < kLetterSlotCurrent) return slot;
    da_computer* c = disk_ ? disk_->computer() : nullptr;
    if (c && (c->option_bits & kOptionLettersAssigned)) return kLetterSlotCurrent;
    return c ? std::min<uint32_t>(c->default_letter_slot, kLetterSlotCurrent)
             : kLetterSlotFatOrNtfs;
}

uint8_t partition_holder::letter(uint32_t slot) const {
    uint32_t s = resolve_slot(slot);
    // The override hides only the current letter; a request for slot 8 that resolves to a
    // convention's slot does not see it.
    if (s == 8 && override_ != 0) return override_;
    return letters_[s];
}

uint32_t partition_holder::letter_flags(uint32_t slot) const {
    return letter_flags_[resolve_slot(slot)];
}

// Past the limit the partition gets no letter and the counter stays put. In slot 0 a counter at
// 'X' gives X and moves to 'Y'; the next partition gets kNoLetter.
void partition_holder::assign_next_letter(uint32_t slot, uint8_t& counter, uint32_t f) {
    uint32_t s = resolve_slot(slot);
    uint8_t limit = s == 0 ? 'X' : 'Z';
    uint8_t l = kNoLetter;
    if (counter <= limit) l = counter++;
    set_letter(s, l, f);
}

void partition_holder::set_letter(uint32_t slot, uint8_t l, uint32_t f) {
    uint32_t s = resolve_slot(slot);
    letters_[s] = l;
    letter_flags_[s] = f;
}

void partition_holder::reset_letters() {
    // The current letter (slot 8) is the partition's own and survives the
    // refresh that every letter change runs.
    for (uint32_t s = 0; s < 8; ++s) {
        letters_[s] = kNoLetter;
        letter_flags_[s] = 0;
    }
    numbers_.fill(kNoNumber);
}

void partition_holder::attach_handler(bool sync, vol_handler* h, uint8_t l) {
    attach_handler_ref(h);
    set_current_letter(l);
    // Bound last, when the holder already has its handler and letter.
    if (sync && h) h->bind_to_holder(this);
}

bool partition_holder::set_drive_letter(uint8_t l, bool apply) {
    da_computer* c = disk_ ? disk_->computer() : nullptr;
    if (!c || !handler_) return false;
    // Anything outside C to Z means taking the letter away.
    if (l < 'C' || l > 'Z') l = kNoLetter;
    if (l == current_letter()) return true;
    set_current_letter(l);
    c->mark_for_refresh(0, nullptr);
    if (apply) {
        bool reboot = false;
        // A handler in use changes the letter itself; otherwise the disk does it, finding the
        // volume by its start and size.
        if (handler_->in_use_count() != 0)
            handler_->set_platform_letter(l, &reboot);
        else
            disk_->set_volume_letter(start, size, l, &reboot);
        if (reboot) c->need_reboot = 1;
    }
    return true;
}

table_holder::table_holder(stddisk* disk, uint64_t s, uint64_t n, table_holder* p, uint8_t idx)
    : holder(disk, s, n) {
    parent = p;
    index = idx;
}

table_holder::~table_holder() {
    for (table_entry& e : entries) {
        holder* h = e.cell;
        // Emptied before the delete, so that nothing reaches a half-destroyed holder through the
        // entry.
        e.cell = nullptr;
        delete h;
    }
}

// A table in one of the root's entries counts from 1; the root itself and deeper tables give 0.
uint32_t table_holder::number(uint32_t) const {
    return is_primary() ? index + 1u : 0u;
}

// The size is the handler's last sector plus one, so 99 gives 100 sectors; without a handler it is
// 0. There is no parent, hence no entry to ask.
holder_easy_vol::holder_easy_vol(disk_easy_vol* disk, std::vector<vol_location> l, vol_handler* h)
    : partition_holder(disk, 0, h ? h->LastSector() + 1 : 0, nullptr, 0, NextOddIdentifier()) {
    locations_ = std::move(l);
    if (h) {
        has_guid_ = h->take_guid(&guid_);
        set_current_letter(h->letter());
    }
    attach_handler_ref(h);
}

holder_easy_vol::~holder_easy_vol() = default;

// False saves the current letter and file system record, true puts them back. Records are cloned
// both ways, so the saved one outlives repeated restores.
void holder_easy_vol::apply_mode(bool flag) {
    if (flag) {
        set_current_letter(remembered_letter_);
        fs_ = kept_ ? kept_->clone() : nullptr;
    } else {
        remembered_letter_ = current_letter();
        kept_ = fs_ ? fs_->clone() : nullptr;
    }
}

void holder_easy_vol::set_fs_record(std::unique_ptr<fs_record> r) {
    fs_ = std::move(r);
    // The first record set also becomes the saved state, along with the letter of that moment;
    // later ones leave the saved state alone.
    if (!kept_) apply_mode(false);
}
