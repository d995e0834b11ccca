#include "storage/partition_delete.h"

#include <vector>

#include "storage/da_computer.h"
#include "storage/holder_tree.h"
#include "storage/partition_refresh.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

bool partition_holder::delete_partition(bool apply, bool tell, partition_record* record,
                                        bool references) {
    if (!parent || !disk_) return false;
    if (apply || references) ClearMbrExtReferences(this, references);
    table_entry* e = entry();
    if (!e || e->cell != this) return false;
    e->clear();
    stddisk* d = disk_;
    // A logical partition's extended boot record then holds a link at most:
    // it leaves the chain at once (its parent takes the link over), planned
    // and real alike, so that no empty record stays where a neighbour may
    // grow over it, and the extended partition starts at its first record.
    // The walk writes a record's children before the record, the MBR last.
    const uint32_t fold = parent->is_root() ? 0 : kWalkFold;
    const bool write = apply && !(record && record->defer_write);
    if (apply) parent->set_dirty(true);
    // The walk may fold the record away: nothing here points at it.
    parent = nullptr;
    mark_for_refresh(d->computer(), fold | (write ? kWalkWrite : 0), d);
    if ((apply || tell) && handler_ && (!record || !record->keep_volume)) {
        handler_->lock_volume(kLockExclusiveWrite, identifier(), false);
        handler_->delete_notice();
    }
    if (record) {
        record->identifier = identifier();
        record->restored = restored_;
        record->handler = take_handler();
    }
    delete this;
    return true;
}

void partition_holder::mark_for_deletion(uint32_t flag) {
    if (!parent || !disk_) return;
    da_computer* c = disk_->computer();
    const uint32_t old = deletion_mark;
    deletion_mark = flag ? 2 : 0;
    if (old != deletion_mark && (old | deletion_mark) == 2 && c &&
        (c->option_bits & kOptionLettersToggle)) {
        uint8_t l = current_letter();
        if (l >= 'C' && l <= 'Z') c->free_letters_seen ^= 1u << (l - 'C');
    }
    if (flag) {
        for (table_holder* t = parent; t && t->parent; t = t->parent) {
            int live_parts = 0, live_other = 0;
            for (table_entry& te : t->entries) {
                if (!te.used()) continue;
                bool part = te.cell && te.cell->is_partition();
                bool marked = te.cell && te.cell->deletion_mark != 0;
                if (part && !marked) ++live_parts;
                if (!part && !marked) ++live_other;
            }
            if (live_parts != 0 || live_other > 1) break;
            t->deletion_mark = 1;
        }
    } else {
        std::vector<partition_holder*> still;
        for_each_in_tree(as_plain(disk_)->root, [&](holder* h) {
            if (h->deletion_mark == 1) h->deletion_mark = 0;
            if (h->deletion_mark == 2 && h->is_partition())
                still.push_back(static_cast<partition_holder*>(h));
        });
        for (partition_holder* p : still) p->mark_for_deletion(1);
    }
    mark_for_refresh(c, 0, nullptr);
}

void clear_deletion_marks(da_computer* c) {
    if (!c) return;
    bool any = false;
    for (stddisk* sd = c->disks.first; sd; sd = sd->next) {
        plain_disk* d = as_plain(sd);
        if (!d || !sd->present) continue;
        for_each_in_tree(d->root, [&](holder* h) {
            if (!h->deletion_mark) return;
            if (h->deletion_mark == 2 && (c->option_bits & kOptionLettersToggle)) {
                uint8_t l = h->current_letter();
                if (l >= 'C' && l <= 'Z') c->free_letters_seen ^= 1u << (l - 'C');
            }
            h->deletion_mark = 0;
            any = true;
        });
    }
    if (any) refresh_partitions(c, 0, nullptr);
}
