/*
 * Keeps the model of partitioned disks: it creates, deletes, marks and copies partitions, edits
 * table entries, locks volumes and finds holders. A structural change edits a disk's table tree
 * first and then calls refresh_partitions, which walks the tree again and rebuilds holder lists,
 * free regions, numbers, letters and the sorted list. Tables are flagged dirty and the write flag
 * is passed when the caller wants the change written; otherwise it stays planned. Locking goes
 * through the handlers: disks are opened before a volume is locked and closed once no lock needs
 * them.
 */
#include "storage/partitions.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "storage/chs.h"
#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/holder_tree.h"
#include "storage/part_types.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

namespace {

// The absolute start of the first extended partition of the chain that
// table t belongs to.
uint64_t ChainBase(const table_holder* t) {
    while (t && t->parent && !t->parent->is_root()) t = t->parent;
    // The root gives its own start and null gives 0. Links below the first extended table are
    // relative to this value, so a whole chain has to share it.
    return t ? t->start : 0;
}

// Partitions of the tree that are not marked for deletion.
void LivePartitions(holder* root, std::vector<holder*>* out) {
    // Marked partitions are left out, so that a new one may be planned in the room they will give
    // up.
    for_each_in_tree(root, [&](holder* h) {
        if (h->is_partition() && h->deletion_mark == 0) out->push_back(h);
    });
}

bool Overlaps(uint64_t s1, uint64_t e1, uint64_t s2, uint64_t e2) {
    // Both ranges are half open: 0 to 100 and 100 to 200 do not overlap, 0 to 101 and 100 to 200
    // do.
    return s1 < e2 && s2 < e1;
}

// The counter is copied during the walk because letters are assigned later, when the walk object
// no longer exists.
struct Visited {
    holder* h;
    uint32_t counter_c;
};

// Works from the holder list the walk has just filled and adds free holders to it between the used
// ones. The used ranges are copied out first, so inserting does not disturb the scan. Room past
// 0xFFFFFFFF is cut off, since a table entry holds 32-bit sector numbers.
void MakeFreeRegions(plain_disk* d) {
    const Fdisk::Geometry& g = d->GetGeometry();
    std::vector<std::pair<uint64_t, uint64_t>> used;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->size) used.push_back({h->start, h->end()});
    std::sort(used.begin(), used.end());
    const uint64_t last = std::min<uint64_t>(d->LastSector(), 0xFFFFFFFFu);
    uint64_t at = 0;
    auto gap = [&](uint64_t s, uint64_t e) {  // inclusive
        // A free region starts on a track and ends with a cylinder. With 16 heads and 63 sectors a
        // cylinder has 1008 sectors, so a gap of 1 to 3000 becomes 63 to 2015.
        auto a = Chs::Align(g, s, Chs::AlignUpToTrack);
        auto b = Chs::Align(g, e, Chs::AlignDownToCylinderEnd);
        if (!a || !b || *a > *b) return;
        d->holders.insert_by_start(new holder(d, *a, *b - *a + 1), *a);
    };
    for (auto& u : used) {
        if (u.first > at && at <= last) gap(at, std::min(u.first - 1, last));
        // The furthest end reached so far counts: with used ranges 0 to 1000 and 200 to 300, the
        // next gap starts at 1000, not at 300.
        at = std::max(at, u.second);
    }
    if (at <= last && d->SectorCount() != 0) gap(at, last);
}

bool HoldsSectorAfterCylinderStart(const plain_disk* d, const holder* h) {
    // Takes the first cylinder start at or after the region's start. With 1008 sectors per
    // cylinder, a region from 63 up to 1008 holds none, and one up to 1009 does.
    auto s = Chs::Align(d->GetGeometry(), h->start, Chs::AlignUpToCylinder);
    return s && *s < h->end();
}

// The flags speak for the whole disk: flag c for primaries and flag a for logicals, as the
// is_creatable functions read them. They are zeroed first, so the early return leaves a disk that
// offers nothing.
void SetCreatableFlags(plain_disk* d, da_computer* c) {
    d->set_flag_a(0);
    d->set_flag_b(0);
    d->set_flag_c(0);
    table_holder* root = d->root_holder();
    bool any_free = false, any_logical_room = false;
    for (holder* h = d->holders.first; h; h = h->next) {
        if (!h->is_free()) continue;
        any_free = true;
        if (HoldsSectorAfterCylinderStart(d, h)) any_logical_room = true;
    }
    if (!root || !root->entries_valid() || !any_free) return;
    uint8_t a = 0, b = 0, cc = 0;
    for (table_entry& e : root->entries) {
        bool ext = PartTypes::IsExtended(e.type());
        // A planned deletion already frees its entry. An extended entry whose logicals are all
        // marked has a logical_count of 0 and is free as well, because the refresh counts live
        // logicals only.
        if (e.empty() || (e.cell && e.cell->is_partition() && e.cell->deletion_mark) ||
            (ext && e.logical_count == 0))
            a = cc = 1;
        if (ext) a = 1;
        if (PartTypes::IsFatOrNtfs(e.type())) b = 1;
    }
    if (!cc) b = 1;
    // Without a free region that holds a cylinder start no logical is offered, even if the entries
    // would allow one. Flag c does not depend on this.
    if (!any_logical_room) a = b = 0;
    d->set_flag_a(a);
    d->set_flag_b(b);
    d->set_flag_c(cc);
    if (a || cc) c->any_disk_creatable = 1;
}

bool HasBrokenTables(plain_disk* d) {
    bool broken = false;
    // One unreadable table is enough: the partitions behind it are unknown, so free regions worked
    // out without them could cover data.
    for_each_in_tree(d->root, [&](holder* h) {
        if (h->is_table() && (h->flags & kHolderUnreadable)) broken = true;
    });
    return broken;
}

}  // namespace

// Copies a single holder, not the tree below it. The copy records the given parent, but the
// parent's entry is not pointed at the copy here, and the children of a table have to be cloned
// and linked separately.
holder* clone_holder(stddisk* owner, const holder* src, table_holder* parent) {
    holder* copy;
    if (src->is_table()) {
        auto* s = static_cast<const table_holder*>(src);
        auto* t = new table_holder(owner, s->start, s->size, parent, s->index);
        for (int i = 0; i < 4; ++i) {
            t->entries[i] = s->entries[i];
            // The copied cell would point into the source tree, and a walk of the copy would
            // wander off into the source's holders.
            t->entries[i].cell = nullptr;
        }
        if (s->entries_valid()) t->mark_entries_valid();
        t->set_dirty(s->is_dirty());
        copy = t;
    } else if (src->is_partition()) {
        auto* s = static_cast<const partition_holder*>(src);
        auto* p = new partition_holder(owner, s->start, s->size, parent, s->index, s->identifier());
        for (uint32_t slot = 0; slot < 8; ++slot)
            p->set_letter(slot, s->letter(slot), s->letter_flags(slot));
        p->set_current_letter(s->current_letter());
        for (uint32_t n = 0; n < 3; ++n) p->set_number(n, s->number(n));
        p->set_letter_override(s->letter_override());
        p->set_restored(s->restored());
        p->second_value = s->second_value;
        // The file system record is duplicated, so each holder has its own. The handler further
        // down is shared instead, with one more reference counted for the copy.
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
        h->add_ref();
        copy->attach_handler_ref(h);
    }
    return copy;
}

// Each disk's list is cleared, filled by the walk and only then searched for gaps, because the
// gaps are what the walk left uncovered. False means that no walk ran; a failed write shows in
// error alone, and the result is still true.
bool refresh_partitions(da_computer* c, uint32_t options, stddisk* only, Common::Error* error) {
    if (!c || !c->has_real_disks()) {
        rebuild_sorted_list();
        return false;
    }
    c->any_disk_creatable = 0;
    std::map<stddisk*, std::vector<Visited>> visited;
    for (stddisk* sd = c->disks.first; sd; sd = sd->next) {
        plain_disk* d = as_plain(sd);
        if (!d || !sd->present) continue;
        d->clear_holder_list();
        uint32_t flags = options & ~uint32_t(kWalkWrite);
        // Disks other than the chosen one are walked with the remaining options but without the
        // write flag, so their planned changes stay unwritten.
        if ((options & kWalkWrite) && (!only || only == sd)) flags |= kWalkWrite;
        structure_walk w(d, flags);
        uint32_t order = 0, n1 = 1, n2 = 1, logical = 5;
        auto& list = visited[sd];
        for (bool ok = w.start(); ok; ok = w.advance()) {
            holder* h = w.current();
            if (!h) continue;
            h->walk_order = order++;
            if (h->is_table()) {
                if (table_entry* e = h->entry()) e->logical_count = 0;
                continue;
            }
            h->reset_letters();
            const uint32_t hidden = h->hiding_kind();
            if (h->is_primary()) {
                // A primary's number comes from its entry, so an empty entry leaves a gap:
                // partitions in entries 0 and 2 get 1 and 3.
                h->set_number(0, h->index + 1u);
                if (hidden != kHiddenAsEmpty) {
                    h->set_number(1, n1++);
                    h->set_number(2, n2++);
                }
            } else {
                // Logicals count from 5 however many primaries there are. One hidden as empty uses
                // up a number in scheme 0 but none in the other two.
                h->set_number(0, logical++);
                if (hidden != kHiddenAsEmpty) {
                    if (w.counter_a == 0) h->set_number(1, n1++);
                    if (w.counter_b == 0) h->set_number(2, n2++);
                }
                // Each live logical adds one to the link of every table above it. With two tables
                // in a chain and one logical in each, the first link ends at 2 and the second at
                // 1.
                if (h->deletion_mark == 0)
                    for (table_holder* t = h->parent; t && t->parent; t = t->parent)
                        if (table_entry* e = t->entry()) ++e->logical_count;
            }
            list.push_back({h, w.counter_c});
        }
        // The first failure is kept; an error on a later disk does not replace it.
        if (w.error && error && !*error) *error = w.error;
        // A disk whose tables are broken or that holds no MBR offers no room.
        table_holder* root = d->root_holder();
        if (root && root->entries_valid() && !HasBrokenTables(d)) MakeFreeRegions(d);
        SetCreatableFlags(d, c);
    }

    // DOS letters: disks with BIOS numbers in BIOS order.
    std::vector<stddisk*> bios;
    for (stddisk* d = c->disks.first; d; d = d->next)
        if (d->present && d->has_effective_bios_number() && visited.count(d)) bios.push_back(d);
    // The sort is stable, so disks with equal BIOS numbers keep their order in the computer's list
    // and letters do not change from one refresh to the next.
    std::stable_sort(bios.begin(), bios.end(), [](stddisk* a, stddisk* b) {
        return a->effective_bios_number() < b->effective_bios_number();
    });
    // Both running letters are declared outside the disk loop, so they carry on from one BIOS disk
    // to the next instead of starting at C again.
    uint8_t slot0 = 'C', slot5 = 'C';
    for (stddisk* d : bios) {
        for (const Visited& v : visited[d]) {
            uint8_t t = v.h->type();
            if (PartTypes::IsFat(t)) v.h->assign_next_letter(0, slot0, 1);
            if (PartTypes::IsFat1216ByCylinders(t) && v.h->hiding_kind() == kVisible &&
                v.counter_c == 0)
                v.h->assign_next_letter(5, slot5, 1);
        }
    }
    c->apply_platform_letters();
    rebuild_sorted_list();
    return true;
}

// Only the CHS forms come back. 40000 sectors give 1 with a FAT12 record and 4 without one; null
// gives 6.
uint8_t chs_fat_type(const holder* h) {
    if (!h || !h->is_partition()) return 6;
    if (h->get_fs_record() && h->get_fs_record()->is_fat12()) return 1;
    return h->size <= 0xFFFF ? 4 : 6;
}

// Maps the holder's type to its LBA or CHS form without storing it. Types outside the FAT and
// extended groups come back unchanged, so 7 stays 7.
uint8_t entry_type_for(const holder* h, bool lba) {
    if (h->is_table()) return lba ? 15 : 5;
    uint8_t t = h->type();
    if (t == 1 || t == 4 || t == 6 || t == 14) return lba ? 14 : chs_fat_type(h);
    if (t == 11 || t == 12) return lba ? 12 : 11;
    return t;
}

namespace {
void RefreshAfterChange(holder* h, bool mark) {
    stddisk* d = h->disk();
    if (mark) {
        // Flagged before the refresh because that same walk does the writing.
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
    // Setting the kind an entry already has counts as success, but costs no refresh and no write.
    if (e->hiding == kind) return true;
    e->hiding = kind;
    RefreshAfterChange(h, mark);
    return true;
}

// Shifts the entries between index and an empty one by one place, so their order is kept. The
// lower side is searched first: index 3 in [A, empty, B, C] gives [A, B, C, empty]. A full table
// or an index outside 0 to 3 gives -1 with nothing changed.
int make_room(table_holder* t, int index) {
    if (!t || index < 0 || index > 3) return -1;
    auto& en = t->entries;
    if (en[index].empty()) return index;
    auto moved = [&](int k) {
        // A holder's index has to follow its entry, as move_entry finds the entry through it.
        if (en[k].cell) en[k].cell->index = uint8_t(k);
    };
    for (int j = index - 1; j >= 0; --j) {
        if (!en[j].empty()) continue;
        for (int k = j; k < index; ++k) {
            en[k] = en[k + 1];
            moved(k);
        }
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
    table_entry saved = t->entries[h->index];
    // The entry being moved serves as the hole for the shift, so a full table works too: moving D
    // to 1 in [A, B, C, D] gives [A, D, B, C].
    t->entries[h->index].clear();
    int freed = make_room(t, index);
    if (freed < 0) {
        t->entries[h->index] = saved;
        return false;
    }
    t->entries[freed] = saved;
    h->index = uint8_t(freed);
    // No refresh follows, so numbers and walk order stay as they were until the next one.
    if (mark) t->set_dirty(true);
    return true;
}

// The first pass brings visible FAT and extended entries to their CHS types. With lba set, the
// second pass gives LBA types to those root entries whose lettered partitions reach beyond what
// DOS can address. Hidden entries keep their type in the first pass. The write waits for the last
// refresh, so the types in between never reach the disk.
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
        // The letters read below depend on the types set above, so they are worked out again
        // first, without the write flag.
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
                    uint8_t l = h->letter(3);
                    // A partition without a letter from C to Z keeps its CHS type wherever it
                    // lies. For the others the last sector decides, so one that starts within the
                    // limit and ends beyond it is retyped.
                    if (PartTypes::IsFat(e.type()) && l >= 'C' && l <= 'Z' && h->end() - 1 > limit)
                        retype(e, PartTypes::IsFat32(e.type()) ? 12 : 14);
                    continue;
                }
                if (!h->is_table()) continue;
                // The chain in order, tables and their logical partitions.
                std::vector<table_holder*> chain;
                // Follows the link from table to table until one has none, which puts the chain in
                // a plain list that the two scans below can index.
                for (holder* t = h; t && t->is_table();) {
                    auto* tt = static_cast<table_holder*>(t);
                    chain.push_back(tt);
                    holder* nx = nullptr;
                    for (table_entry& te : tt->entries)
                        if (te.cell && te.cell->is_table()) nx = te.cell;
                    t = nx;
                }
                size_t top = 0;
                uint8_t best = 0;
                for (size_t i = 0; i < chain.size(); ++i)
                    for (table_entry& te : chain[i]->entries)
                        if (te.cell && te.cell->is_partition()) {
                            uint8_t l = te.cell->letter(3);
                            // With letters D and F on the first and third table, top becomes 2. An
                            // equal letter further on also moves top forward.
                            if (l >= 'C' && l <= 'Z' && l >= best) {
                                best = l;
                                top = i;
                            }
                        }
                if (!best) continue;
                bool beyond = false;
                // Reaching the partition with the highest letter means reading every table before
                // it, so one table or lettered partition beyond the limit is enough to give the
                // extended entry type 15. Tables after top have no say.
                for (size_t i = 0; i <= top; ++i) {
                    if (chain[i]->start > limit) beyond = true;
                    for (table_entry& te : chain[i]->entries)
                        if (te.cell && te.cell->is_partition()) {
                            uint8_t l = te.cell->letter(3);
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
            // The kind is meant for partitions; an entry that leads to a table goes back to
            // visible even if it was set otherwise before.
            uint32_t want = h->is_partition() ? kind : kVisible;
            if (e->hiding != want) {
                e->hiding = want;
                if (mark) h->parent->set_dirty(true);
            }
        });
    }
    refresh_partitions(c, mark ? kWalkWrite : 0, only);
}

// Values are in sectors. A logical with start 4096, rel 2048 and size 8192 gets its table at 2048
// and ends before 12288; a primary ignores rel. Refusals come before the first change to the tree,
// so null means that nothing happened.
partition_holder* create_partition(uint64_t start, uint64_t rel, uint64_t size, bool primary,
                                   stddisk* sd, uint8_t type, partition_record* record, bool apply,
                                   int wanted) {
    plain_disk* d = as_plain(sd);
    if (!d || size == 0 || type == 0 || PartTypes::IsExtended(type)) return nullptr;
    table_holder* root = d->root_holder();
    if (!root || !root->entries_valid() || HasBrokenTables(d)) return nullptr;
    const uint64_t end = start + size;
    // Refuses a sum that wrapped, and a partition whose last sector lies past the end of the disk.
    if (end < start || end - 1 > d->LastSector()) return nullptr;

    std::vector<holder*> live;
    LivePartitions(d->root, &live);
    for (holder* p : live)
        if (Overlaps(start, end, p->start, p->end())) return nullptr;

    table_holder* table = nullptr;
    int idx = -1;
    if (primary) {
        if (start > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return nullptr;
        for (table_entry& e : root->entries) {
            if (PartTypes::IsExtended(e.type()) && e.cell &&
                Overlaps(start, end, e.cell->start,
                         e.cell->start + std::max<uint64_t>(e.sectors(), 1)))
                return nullptr;
        }
        // Finds out whether an entry is free at all. A wanted index below 4 then replaces this
        // choice, with make_room shifting the neighbours.
        for (int i = 0; i < 4 && idx < 0; ++i)
            if (root->entries[i].empty()) idx = i;
        if (idx < 0) return nullptr;
        if (wanted < 4) idx = make_room(root, wanted);
        if (idx < 0) return nullptr;
        table = root;
    } else {
        // rel must leave room for the table before the partition, and both values must fit the
        // 32-bit fields they are stored in.
        if (rel == 0 || rel > start || rel > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return nullptr;
        const uint64_t ebr = start - rel;
        for (holder* p : live)
            if (Overlaps(ebr, ebr + 1, p->start, p->end())) return nullptr;
        // The tables that start before the new partition, nearest first.
        std::vector<table_holder*> tables;
        for_each_in_tree(d->root, [&](holder* h) {
            if (h->is_table() && h->start < start) tables.push_back(static_cast<table_holder*>(h));
        });
        std::stable_sort(tables.begin(), tables.end(),
                         [](table_holder* a, table_holder* b) { return a->start > b->start; });
        table_holder* T = nullptr;
        int li = -1;
        for (table_holder* t : tables) {
            // An existing link is preferred to an empty entry, so a table already in a chain does
            // not get a second link.
            for (int i = 0; i < 4 && li < 0; ++i)
                if (PartTypes::IsExtended(t->entries[i].type())) li = i;
            for (int i : {1, 2, 3, 0}) {
                if (li >= 0) break;
                if (t->entries[i].empty()) li = i;
            }
            if (li >= 0) {
                T = t;
                break;
            }
        }
        if (!T) return nullptr;
        // The extended partition must not come to span a primary one.
        uint64_t span_start = ebr, span_end = end;
        // Looks for the first table of the chain the partition joins. Null means that a new chain
        // begins, which spans just the new table and its partition.
        table_holder* first = T->is_root() ? nullptr : T;
        while (first && first->parent && !first->parent->is_root()) first = first->parent;
        if (T->is_root() && PartTypes::IsExtended(T->entries[li].type()))
            first = static_cast<table_holder*>(T->entries[li].cell);
        if (first) {
            uint64_t hi = 0;
            for_each_in_tree(first, [&](holder* h) {
                if (h->is_partition()) hi = std::max(hi, h->end());
            });
            span_start = std::min(span_start, first->start);
            span_end = std::max(span_end, hi);
        }
        if (span_end - span_start > 0xFFFFFFFFu || span_start > 0xFFFFFFFFu) return nullptr;
        for (table_entry& e : root->entries)
            if (e.cell && e.cell->is_partition() && e.cell->deletion_mark == 0 &&
                Overlaps(span_start, span_end, e.cell->start, e.cell->end()))
                return nullptr;

        // Nothing below refuses any more. The new table takes one sector, and its entries are
        // declared valid because they are filled in here instead of being read from the disk.
        auto* nt = new table_holder(d, ebr, 1, T, uint8_t(li));
        nt->mark_entries_valid();
        table_entry& link = T->entries[li];
        if (PartTypes::IsExtended(link.type())) {
            // The whole link is copied, so the rest of the chain hangs below the new table.
            // Without the new parent and index, the moved table would look for its entry in T.
            nt->entries[1] = link;
            nt->entries[1].set_type(PartTypes::kExtended);
            if (holder* moved = nt->entries[1].cell) {
                moved->parent = nt;
                moved->index = 1;
            }
        } else {
            link.clear();
            link.set_type(PartTypes::kExtended);
        }
        const uint64_t base = T->is_root() ? ebr : ChainBase(T);
        // Under the root, a table at 2048 is stored as 2048. Further down the same chain, a table
        // at 12288 is stored as 10240, its distance from the first one.
        link.set_rel_start(uint32_t(T->is_root() ? ebr : ebr - base));
        link.set_sectors(uint32_t(end - ebr));
        Chs::WriteEntryChs(d->GetGeometry(), ebr, link.chs_first());
        Chs::WriteEntryChs(d->GetGeometry(), end - 1, link.chs_last());
        link.cell = nt;
        if (apply) {
            T->set_dirty(true);
            nt->set_dirty(true);
        }
        table = nt;
        idx = 0;
        // A moved link sits in entry 1, so a wanted index of 1 shifts it to entry 0 and frees 1
        // for the partition.
        if (wanted < 4) idx = make_room(nt, wanted);
        if (idx < 0) idx = 0;
    }

    // A record filled by delete_partition carries the old identifier, so a partition made again
    // from it can still be found by that id.
    uint32_t id = record && record->identifier ? record->identifier : NextEvenIdentifier();
    auto* ph = new partition_holder(d, start, size, table, uint8_t(idx), id);
    table_entry& e = table->entries[idx];
    e.clear();
    e.set_type(type);
    // A primary counts from the start of the disk, a logical from its own table.
    e.set_rel_start(uint32_t(primary ? start : rel));
    e.set_sectors(uint32_t(size));
    Fdisk::Geometry g = d->GetGeometry();
    Chs::WriteEntryChs(g, start, e.chs_first());
    Chs::WriteEntryChs(g, end - 1, e.chs_last());
    e.cell = ph;
    if (apply) {
        table->set_dirty(true);
        refresh_partitions(d->computer(), kWalkWrite, d);
    } else {
        refresh_partitions(d->computer(), 0, nullptr);
    }
    if (record) {
        ph->set_restored(record->restored);
        if (record->handler) {
            vol_handler* h = record->handler;
            // The pointer changes hands: cleared here, it cannot be attached a second time through
            // the same record.
            record->handler = nullptr;
            ph->attach_handler(apply && !record->keep_volume, h, record->letter);
        }
    }
    return ph;
}

bool is_creatable_primary(const holder* h) {
    return h && h->is_free() && h->disk() && h->disk()->flag_c();
}

bool is_creatable_logical(const holder* h) {
    // Flag a only says that the disk has room for a logical somewhere, so the region is tested for
    // a cylinder start of its own.
    if (!h || !h->is_free() || !h->disk() || !h->disk()->flag_a()) return false;
    auto s = Chs::Align(h->disk()->GetGeometry(), h->start, Chs::AlignUpToCylinder);
    return s && *s < h->end();
}

// ---------------------------------------------------------------------------

bool partition_holder::delete_partition(bool apply, bool tell, partition_record* record,
                                        bool references) {
    // After true the object is gone and the caller's pointer must not be used; after false it
    // still exists. With a record, the identifier, the restored mark and the handler outlive it,
    // ready for create_partition.
    if (!parent || !disk_) return false;
    if (apply || references) ClearMbrExtReferences(this, references);
    table_entry* e = entry();
    // The entry has to point back at this holder, otherwise the clearing would hit another
    // partition's entry.
    if (!e || e->cell != this) return false;
    e->clear();
    stddisk* d = disk_;
    if (apply) {
        // The entry is already empty, so the walk passes the partition by and the rebuilt lists
        // leave it out before it is freed.
        parent->set_dirty(true);
        refresh_partitions(d->computer(), kWalkWrite, d);
    } else {
        refresh_partitions(d->computer(), 0, d);
    }
    if ((apply || tell) && handler_ && (!record || !record->keep_volume)) {
        handler_->lock_volume(kLockExclusiveWrite, identifier(), false);
        handler_->delete_notice();
    }
    if (record) {
        // Read before the object deletes itself. Taking the handler out lets it pass to a new
        // partition.
        record->identifier = identifier();
        record->restored = restored_;
        record->handler = take_handler();
    }
    delete this;
    return true;
}

bool partition_holder::set_active(bool apply) {
    if (!is_primary() || !disk_) return false;
    // Writes all four boot marks, so an entry that was active before loses its mark. is_primary
    // has made sure that these are the entries of the root table.
    for (int i = 0; i < 4; ++i) parent->entries[i].set_boot(i == index ? 0x80 : 0);
    if (apply) {
        parent->set_dirty(true);
        refresh_partitions(disk_->computer(), kWalkWrite, disk_);
    } else {
        refresh_partitions(disk_->computer(), 0, nullptr);
    }
    return true;
}

// Mark 2 is for a partition chosen for deletion, mark 1 for a table that would go with its
// partitions. Nothing leaves the tree; the marks change what a refresh counts as free.
void partition_holder::mark_for_deletion(uint32_t flag) {
    if (!parent || !disk_) return;
    da_computer* c = disk_->computer();
    const uint32_t old = deletion_mark;
    deletion_mark = flag ? 2 : 0;
    // The test lets just a change between 0 and 2 through. The bit is toggled, so marking and
    // unmarking must come in pairs: letter E flips bit 2 on the way in and again on the way out.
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
            // A table can go when it has no live partition and at most one live link, which its
            // parent could take over. The climb stops at the first table that must stay, and the
            // root is never marked.
            if (live_parts != 0 || live_other > 1) break;
            t->deletion_mark = 1;
        }
    } else {
        // A table's mark may rest on several partitions, so the table marks are dropped and
        // derived again from the partitions still marked. These are collected first, because
        // marking during the walk could set table marks that the same walk then wipes.
        std::vector<partition_holder*> still;
        for_each_in_tree(as_plain(disk_)->root, [&](holder* h) {
            if (h->deletion_mark == 1) h->deletion_mark = 0;
            if (h->deletion_mark == 2 && h->is_partition())
                still.push_back(static_cast<partition_holder*>(h));
        });
        for (partition_holder* p : still) p->mark_for_deletion(1);
    }
    refresh_partitions(c, 0, nullptr);
}

void clear_deletion_marks(da_computer* c) {
    if (!c) return;
    bool any = false;
    for (stddisk* sd = c->disks.first; sd; sd = sd->next) {
        plain_disk* d = as_plain(sd);
        if (!d || !sd->present) continue;
        for_each_in_tree(d->root, [&](holder* h) {
            if (!h->deletion_mark) return;
            // Only partitions marked 2 had their letter bit toggled, so only they toggle it back.
            // Tables with mark 1 are just reset.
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

// ---------------------------------------------------------------------------

uint32_t holder_lock_state(const holder* h) {
    // Without a handler there is nothing to lock. The value 2 differs from 0, so disk_locked does
    // not see such a holder as unlocked.
    return h && h->handler() ? h->handler()->lock_modes : 2;
}

bool disk_locked(const stddisk* d) {
    // A single holder in state 0 makes the answer false. A disk with an empty holder list counts
    // as locked, a null disk does not.
    if (!d) return false;
    for (holder* h = d->holders.first; h; h = h->next)
        if (holder_lock_state(h) == 0) return false;
    return true;
}

// Closes the disks behind a holder once no I/O lock needs them. The first BIOS disk stays open as
// long as a partition on any disk with a BIOS number, or its own root, holds such a lock. The
// holder's own disk, if it is another one, depends on its saved structure alone.
void release_disk_locks(holder* h) {
    if (!h || !h->disk()) return;
    stddisk* d = h->disk();
    da_computer* c = d->computer();
    stddisk* b = first_bios_disk(d);
    auto io_locked = [](holder* x) {
        return x->handler() && locked_for_io(x->handler()->lock_modes);
    };
    if (b && c) {
        bool keep = false;
        for (stddisk* o = c->disks.first; o && !keep; o = o->next) {
            if (!o->has_effective_bios_number()) continue;
            plain_disk* po = as_plain(o);
            if (!po) continue;
            for_each_in_tree(po->root, [&](holder* x) {
                if (x->is_partition() && io_locked(x)) keep = true;
            });
        }
        if (plain_disk* pb = as_plain(b); pb && pb->root && io_locked(pb->root)) keep = true;
        if (!keep) b->close_by_model();
    }
    if (d != b) {
        bool keep = false;
        if (plain_disk* pd = as_plain(d))
            for_each_in_tree(pd->saved_root, [&](holder* x) {
                if (io_locked(x)) keep = true;
            });
        if (!keep) d->close_by_model();
    }
}

// A holder without a handler succeeds at once. For I/O modes the first BIOS disk is opened for
// writing, then the holder's own disk, then the volume is locked; the first failure skips the
// rest.
bool lock_holder(holder* h, uint32_t modes, bool quiet) {
    if (!h) return false;
    if (fs_record* r = h->get_fs_record()) r->release_hold();
    vol_handler* vh = h->handler();
    if (!vh) return true;
    bool ok = true;
    stddisk* d = h->disk();
    if (locked_for_io(modes) && d) {
        stddisk* b = first_bios_disk(d);
        if (b && b != d && !b->lock_for_writing(0)) ok = false;
        if (ok && !d->lock_for_writing(0)) ok = false;
    }
    if (ok) ok = vh->lock_volume(modes, h->identifier(), quiet);
    // Runs after success as well. The handler's lock then keeps the disks open, while after a
    // failure those opened above are closed unless another lock needs them.
    release_disk_locks(h);
    return ok;
}

void unlock_holder(holder* h, uint32_t modes) {
    if (!h || !h->handler()) return;
    h->handler()->unlock_volume(modes);
    release_disk_locks(h);
}

// Locks a disk's holders in walk order. excluded names one holder to leave out by its identifier,
// and 0 excludes none. With continuing set, the progress record is left to the run already under
// way.
bool lock_disk_holders(stddisk* sd, uint32_t options, lock_cancel* cancel, bool continuing,
                       uint32_t excluded) {
    plain_disk* d = as_plain(sd);
    if (!d) return false;
    std::vector<holder*> order;
    for_each_in_tree(d->root, [&](holder* h) { order.push_back(h); });
    std::stable_sort(order.begin(), order.end(),
                     [](holder* a, holder* b) { return a->walk_order < b->walk_order; });
    DiskHooks::LockProgressRecord& progress = DiskHooks::Progress();
    uint32_t unlocked = 0;
    for (holder* h : order)
        if (h->handler() && !locked_for_io(h->handler()->lock_modes)) ++unlocked;
    if (!continuing) {
        progress.current = 0;
        progress.total = unlocked;
    }
    size_t stopped_at = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        holder* h = order[i];
        if (excluded && h->identifier() == excluded) continue;
        bool ok = lock_holder(h, options & ~uint32_t(kLockIgnored), false);
        // A failed lock ends the run when bit 0 of options is set; otherwise it is passed over,
        // and the result can still be true. A cancel ends the run either way.
        if ((!ok && (options & 1)) || (cancel && cancel->stop())) {
            stopped_at = i;
            break;
        }
    }
    if (!continuing) {
        DiskHooks::CallLockProgress(0, unlocked, unlocked, 0);
        progress.current = progress.total = 0;
    }
    if (stopped_at == order.size()) return true;
    uint32_t undo = (options & 1) ? (options & ~uint32_t(kLockExclusiveWrite)) : options;
    for (size_t i = 0; i < stopped_at; ++i) {
        if (excluded && order[i]->identifier() == excluded) continue;
        unlock_holder(order[i], undo);
    }
    return false;
}

void unlock_all(da_computer* c, uint32_t options) {
    // A null computer means all of them.
    for (da_computer* k = Computers().first; k; k = k->next_computer) {
        if (c && k != c) continue;
        for (stddisk* sd = k->disks.first; sd; sd = sd->next) {
            plain_disk* d = as_plain(sd);
            if (!d) continue;
            // The saved structure and, for handlers attached since, the current one.
            auto unlock = [&](holder* h) {
                unlock_holder(h, options);
                if ((options & 4) && h->handler()) h->handler()->ignored = 0;
            };
            for_each_in_tree(d->saved_root, unlock);
            for_each_in_tree(d->root, unlock);
        }
    }
}

// ---------------------------------------------------------------------------

holder* next_holder(holder* h, da_computer* within) {
    // Null starts at the first disk. At the end of a disk's list the search goes on with the next
    // disk and skips disks without holders. With a computer given, h has to belong to it, since
    // the search follows that disk's own chain.
    if (h && h->next) return h->next;
    stddisk* d = h ? h->disk() : nullptr;
    for (;;) {
        if (!d)
            d = within ? within->disks.first : da_next_disk(nullptr);
        else
            d = within ? d->next : da_next_disk(d);
        if (!d) return nullptr;
        if (d->holders.first) return d->holders.first;
    }
}

// Id 0 matches nothing. The tree walk cannot be stopped early, so found is tested inside it to
// keep the first match. Disks that are not plain have no saved tree and are searched by their
// holder list in both cases.
holder* find_holder_by_id(uint32_t id, bool saved) {
    if (id == 0) return nullptr;
    holder* found = nullptr;
    for (da_computer* c = Computers().first; c && !found; c = c->next_computer)
        for (stddisk* sd = c->disks.first; sd && !found; sd = sd->next) {
            if (plain_disk* d = as_plain(sd)) {
                for_each_in_tree(saved ? d->saved_root : d->root, [&](holder* h) {
                    if (!found && h->identifier() == id) found = h;
                });
            } else {
                for (holder* h = sd->holders.first; h && !found; h = h->next)
                    if (h->identifier() == id) found = h;
            }
        }
    return found;
}

holder* find_holder_by_letter(da_computer* c, uint8_t letter) {
    // A null computer has no disks to search and gives null.
    for (stddisk* d = c ? c->disks.first : nullptr; d; d = d->next)
        for (holder* h = d->holders.first; h; h = h->next)
            if (h->is_partition() && h->current_letter() == letter) return h;
    return nullptr;
}

holder* find_holder_by_volume(uint32_t n) {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            for (holder* h = d->holders.first; h; h = h->next)
                if (h->handler() && h->handler()->platform_number() == n) return h;
    return nullptr;
}

holder* first_overlapping(stddisk* d, uint64_t start, uint64_t count) {
    if (!d) return nullptr;
    uint64_t end = start + count;
    // A range that runs past 32-bit sectors or wraps is taken to reach to the end: start
    // 0xFFFFFFF0 with count 0x20 ends at 0x100000010, so the first holder that ends after start
    // matches.
    bool wraps = end < start || end > 0xFFFFFFFFull + 1;
    for (holder* h = d->holders.first; h; h = h->next) {
        if (wraps ? h->end() > start : Overlaps(start, end, h->start, h->end())) return h;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

namespace {
std::vector<holder*>& Sorted() {
    // Allocated once and never destroyed, so code that runs while the program exits can still use
    // the list.
    static auto* v = new std::vector<holder*>;
    return *v;
}
}  // namespace

// One set of sort settings for the whole program. A change shows only after the next
// rebuild_sorted_list.
sort_spec& SortSpec() {
    static sort_spec s;
    return s;
}

// Returns the live list, not a copy. A refresh empties and refills it, so positions in it must not
// be kept across one.
const std::vector<holder*>& SortedHolders() {
    return Sorted();
}

// Sorts each disk's holders on their own and joins the disks in model order. The return value
// counts the holders that pass the filters. With a method outside 1 to 4 the list stays empty, but
// the count is still right.
uint32_t rebuild_sorted_list() {
    const sort_spec& sp = SortSpec();
    std::vector<holder*>& out = Sorted();
    out.clear();
    uint32_t counted = 0;
    std::vector<std::vector<holder*>> per_disk;
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        if (sp.computer && c->computer_number != sp.computer) continue;
        for (stddisk* d = c->disks.first; d; d = d->next) {
            if (sp.disk && d->number() != sp.disk) continue;
            std::vector<holder*> list;
            for (holder* h = d->holders.first; h; h = h->next) {
                if (sp.skip_free && h->is_free()) continue;
                // Hides plain tables below the root on computers with real disks. One with a flag
                // set, such as an unreadable table, stays visible.
                if (!sp.all_holders && c->has_real_disks() && h->is_table() && !h->flags &&
                    !h->is_primary())
                    continue;
                list.push_back(h);
            }
            counted += uint32_t(list.size());
            per_disk.push_back(std::move(list));
        }
    }
    if (sp.method < 1 || sp.method > 4) return counted;
    auto key = [&](holder* h) -> uint64_t {
        if (sp.use_numbers) {
            uint32_t n = h->number(sp.number_scheme);
            // A missing number or letter becomes the largest key, so such partitions come after
            // the others in ascending order.
            return n == 0 || n == kNoNumber ? ~0ull : n;
        }
        uint8_t l = h->letter(sp.letter_slot);
        return l == kNoLetter || l < 'A' ? ~0ull : l;
    };
    auto rank = [](holder* h) { return h->is_partition() ? 0 : h->is_table() ? 1 : 2; };
    auto less = [&](holder* a, holder* b) -> bool {
        // Method 1 puts partitions first by key, then tables, then the rest. Method 2 keeps the
        // walk order with free regions last, 3 goes by start, and 4 by size, then start.
        switch (sp.method) {
            case 1:
                if (rank(a) != rank(b)) return rank(a) < rank(b);
                if (rank(a) == 0 && key(a) != key(b)) return key(a) < key(b);
                return a->start < b->start;
            case 2:
                if (a->is_free() != b->is_free()) return b->is_free();
                return a->walk_order < b->walk_order;
            case 3:
                return a->start < b->start;
            default:
                if (a->size != b->size) return a->size < b->size;
                return a->start < b->start;
        }
    };
    for (auto& list : per_disk) {
        std::stable_sort(list.begin(), list.end(), [&](holder* a, holder* b) {
            // Descending swaps the arguments instead of reversing the result, so equal holders
            // keep their order both ways.
            return sp.descending ? less(b, a) : less(a, b);
        });
        for (holder* h : list) out.push_back(h);
    }
    // The chain runs across disks: the last holder of one disk points at the first of the next,
    // and the very last one at null.
    for (size_t i = 0; i < out.size(); ++i)
        out[i]->sort_next = i + 1 < out.size() ? out[i + 1] : nullptr;
    return counted;
}
