/*
 * Edits entries of the partition tables in memory: their type, hiding kind, position and boot
 * mark. The setters change entries and then ask for a partition refresh; with mark or apply set
 * they first flag the table dirty and let the refresh write, otherwise the change stays planned.
 * move_entry only rearranges the table and asks for no refresh. fix_entry_types works in two
 * passes, since the LBA types depend on DOS letters that a refresh hands out once the CHS types
 * are in place.
 */
#include "storage/partition_entries.h"

#include <vector>

#include "storage/da_computer.h"
#include "storage/holder_tree.h"
#include "storage/part_types.h"
#include "storage/partition_refresh.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"

// A FAT12 record decides before the size does; without one, 65535 sectors give 4 and 65536 give 6.
// A holder that is no partition gets 6.
uint8_t chs_fat_type(const holder* h) {
    if (!h || !h->is_partition()) return 6;
    if (h->get_fs_record() && h->get_fs_record()->is_fat12()) return 1;
    return h->size <= 0xFFFF ? 4 : 6;
}

// The entry itself is not changed. Going back to CHS from 14 has to ask chs_fat_type, because 14
// does not tell which of 1, 4 and 6 fits. h must not be null.
uint8_t entry_type_for(const holder* h, bool lba) {
    if (h->is_table()) return lba ? 15 : 5;
    uint8_t t = h->type();
    if (t == 1 || t == 4 || t == 6 || t == 14) return lba ? 14 : chs_fat_type(h);
    if (t == 11 || t == 12) return lba ? 12 : 11;
    return t;
}

namespace {
// Writing is limited to the holder's own disk, though the refresh walks the others too. The table
// has to be dirty before the refresh starts.
void RefreshAfterChange(holder* h, bool mark) {
    stddisk* d = h->disk();
    if (mark) {
        if (h->parent) h->parent->set_dirty(true);
        refresh_partitions(d->computer(), kWalkWrite, d);
    } else {
        refresh_partitions(d->computer(), 0, nullptr);
    }
}
}  // namespace

bool set_entry_type(holder* h, uint8_t type, bool mark) {
    table_entry* e = h ? h->entry() : nullptr;
    if (!e || !h->disk()) return false;
    e->set_type(type);
    RefreshAfterChange(h, mark);
    return true;
}

bool set_hiding_kind(holder* h, uint32_t kind, bool mark) {
    table_entry* e = h ? h->entry() : nullptr;
    if (!e || !h->disk()) return false;
    // An unchanged kind skips the refresh and leaves the table's dirty state alone.
    if (e->hiding == kind) return true;
    e->hiding = kind;
    RefreshAfterChange(h, mark);
    return true;
}

// Lower entries are tried before higher ones. Index 2 in [empty, A, B, C] gives [A, B, empty, C];
// index 1 in [A, B, C, empty] gives [A, empty, B, C]. The dirty flag and the refresh are left to
// the caller.
int make_room(table_holder* t, int index) {
    if (!t || index < 0 || index > 3) return -1;
    auto& en = t->entries;
    if (en[index].empty()) return index;
    auto moved = [&](int k) {
        if (en[k].cell) en[k].cell->index = uint8_t(k);
    };
    for (int j = index - 1; j >= 0; --j) {
        if (!en[j].empty()) continue;
        for (int k = j; k < index; ++k) {
            en[k] = en[k + 1];
            moved(k);
        }
        // The shift copied this entry to its neighbour; without the clearing, two entries would
        // point at the same holder.
        en[index].clear();
        return index;
    }
    for (int j = index + 1; j < 4; ++j) {
        if (!en[j].empty()) continue;
        for (int k = j; k > index; --k) {
            en[k] = en[k - 1];
            moved(k);
        }
        en[index].clear();
        return index;
    }
    return -1;
}

bool move_entry(holder* h, int index, bool mark) {
    if (!h || !h->parent || index < 0 || index > 3) return false;
    table_holder* t = h->parent;
    if (h->index == index) return true;
    // Emptying the old entry first gives make_room a hole to shift into even in a full table:
    // moving A to 2 in [A, B, C, D] gives [B, C, A, D].
    table_entry saved = t->entries[h->index];
    t->entries[h->index].clear();
    int freed = make_room(t, index);
    if (freed < 0) {
        t->entries[h->index] = saved;
        return false;
    }
    t->entries[freed] = saved;
    h->index = uint8_t(freed);
    if (mark) t->set_dirty(true);
    return true;
}

void fix_entry_types(da_computer* c, bool lba, stddisk* only, bool mark) {
    if (!c) return;
    for (stddisk* sd = c->disks.first; sd; sd = sd->next) {
        plain_disk* d = as_plain(sd);
        if (!d || !sd->present || (only && only != sd)) continue;
        for_each_in_tree(d->root, [&](holder* h) {
            table_entry* e = h->entry();
            if (!e || e->hiding != kVisible) return;
            uint8_t want = e->type();
            if (PartTypes::IsExtended(want))
                want = 5;
            else if (PartTypes::IsFat32(want))
                want = 11;
            else if (PartTypes::IsFat1216(want))
                want = chs_fat_type(h);
            if (want != e->type()) {
                e->set_type(want);
                if (mark) h->parent->set_dirty(true);
            }
        });
    }
    if (lba) {
        // Letters are handed out by type, so the second pass needs them worked out again from the
        // CHS types just set. Nothing is written yet.
        refresh_partitions(c, 0, nullptr);
        for (stddisk* sd = c->disks.first; sd; sd = sd->next) {
            plain_disk* d = as_plain(sd);
            if (!d || !sd->present || !sd->is_bios_ext() || (only && only != sd)) continue;
            const uint64_t limit = dos_addressable_size(d);
            table_holder* root = d->root_holder();
            if (!root) continue;
            for (table_entry& e : root->entries) {
                holder* h = e.cell;
                if (!h) continue;
                auto retype = [&](table_entry& te, uint8_t t) {
                    if (te.type() == t) return;
                    te.set_type(t);
                    if (mark) root->set_dirty(true);
                };
                if (h->is_partition()) {
                    uint8_t l = h->letter(kLetterSlotAnyFat);
                    if (PartTypes::IsFat(e.type()) && l >= 'C' && l <= 'Z' && h->end() - 1 > limit)
                        retype(e, PartTypes::IsFat32(e.type()) ? 12 : 14);
                    continue;
                }
                if (!h->is_table()) continue;
                // The chain in order, tables and their logical partitions.
                std::vector<table_holder*> chain;
                for (holder* t = h; t && t->is_table();) {
                    auto* tt = static_cast<table_holder*>(t);
                    chain.push_back(tt);
                    holder* nx = nullptr;
                    for (table_entry& te : tt->entries)
                        if (te.cell && te.cell->is_table()) nx = te.cell;
                    t = nx;
                }
                // The chain counts only up to the table with the highest letter. With letters D, E
                // and none on three tables, top is 1, and a third table beyond the limit does not
                // make the entry type 15.
                size_t top = 0;
                uint8_t best = 0;
                for (size_t i = 0; i < chain.size(); ++i)
                    for (table_entry& te : chain[i]->entries)
                        if (te.cell && te.cell->is_partition()) {
                            uint8_t l = te.cell->letter(kLetterSlotAnyFat);
                            if (l >= 'C' && l <= 'Z' && l >= best) {
                                best = l;
                                top = i;
                            }
                        }
                if (!best) continue;
                bool beyond = false;
                for (size_t i = 0; i <= top; ++i) {
                    if (chain[i]->start > limit) beyond = true;
                    for (table_entry& te : chain[i]->entries)
                        if (te.cell && te.cell->is_partition()) {
                            uint8_t l = te.cell->letter(kLetterSlotAnyFat);
                            if (l >= 'C' && l <= 'Z' && te.cell->end() - 1 > limit) beyond = true;
                        }
                }
                if (beyond) retype(e, 15);
            }
        }
    }
    refresh_partitions(c, mark ? kWalkWrite : 0, only);
}

void set_all_hiding_kinds(da_computer* c, uint32_t kind, stddisk* only, bool mark) {
    if (!c) return;
    for (stddisk* sd = c->disks.first; sd; sd = sd->next) {
        plain_disk* d = as_plain(sd);
        if (!d || !sd->present || (only && only != sd)) continue;
        for_each_in_tree(d->root, [&](holder* h) {
            table_entry* e = h->entry();
            if (!e) return;
            // An entry that leads to a table is set back to visible; the kind asked for applies to
            // partitions alone.
            uint32_t want = h->is_partition() ? kind : kVisible;
            if (e->hiding != want) {
                e->hiding = want;
                if (mark) h->parent->set_dirty(true);
            }
        });
    }
    refresh_partitions(c, mark ? kWalkWrite : 0, only);
}

bool partition_holder::set_active(bool apply) {
    if (!is_primary() || !disk_) return false;
    // Clearing the other three boot marks in the same pass leaves one active entry in the table.
    for (int i = 0; i < 4; ++i) parent->entries[i].set_boot(i == index ? 0x80 : 0);
    if (apply) {
        parent->set_dirty(true);
        mark_for_refresh(disk_->computer(), kWalkWrite, disk_);
    } else {
        mark_for_refresh(disk_->computer(), 0, nullptr);
    }
    return true;
}
