/*
 * Adds one partition to the in-memory table tree of a plain disk and, when asked, has the refresh
 * write it. create_partition makes its checks first, so a null result leaves the tree as it was. A
 * primary then takes an entry of the root table, while a logical gets a table of its own, hooked
 * into the extended chain. Both paths end with a table and an entry index, which the common tail
 * fills in before it refreshes the disk and attaches what the record brings.
 */
#include "storage/partition_create.h"

#include <algorithm>
#include <vector>

#include "storage/chs.h"
#include "storage/holder.h"
#include "storage/holder_tree.h"
#include "storage/part_types.h"
#include "storage/partition_entries.h"
#include "storage/partition_refresh.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

namespace {

// The absolute start of the first extended partition of the chain that
// table t belongs to.
uint64_t ChainBase(const table_holder* t) {
    while (t && t->parent && !t->parent->is_root()) t = t->parent;
    // A table directly under the root is its own base. With the root linking to a table at 63 and
    // that one to a table at 20000, both give 63.
    return t ? t->start : 0;
}

// Partitions of the tree that are not marked for deletion.
void LivePartitions(holder* root, std::vector<holder*>* out) {
    // Space of a partition marked for deletion counts as free, so a new one can be planned over it
    // before the deletion is carried out.
    for_each_in_tree(root, [&](holder* h) {
        if (h->is_partition() && h->deletion_mark == 0) out->push_back(h);
    });
}

// Whether [begin, end) holds a partition table of the disk's chain: a
// partition written over one would have its file system overwrite the
// table (or the table the file system), and every partition after it in
// the chain would be lost. A table whose partitions are all marked for
// deletion goes with them.
bool CoversTable(holder* root, uint64_t begin, uint64_t end) {
    bool covers = false;
    for_each_in_tree(root, [&](holder* h) {
        if (h->is_table() && h->deletion_mark == 0 &&
            regions_overlap(begin, end, h->start, h->start + 1))
            covers = true;
    });
    return covers;
}

}  // namespace

partition_holder* create_partition(uint64_t start, uint64_t rel, uint64_t size, bool primary,
                                   stddisk* sd, uint8_t type, partition_record* record, bool apply,
                                   int wanted) {
    plain_disk* d = as_plain(sd);
    // Type 0 stands for an unused entry, and extended entries are made here only as links to a
    // logical partition's table, so neither can be asked for.
    if (!d || size == 0 || type == 0 || PartTypes::IsExtended(type)) return nullptr;
    table_holder* root = d->root_holder();
    if (!root || !root->entries_valid() || has_broken_tables(d)) return nullptr;
    const uint64_t end = start + size;
    // end is exclusive, so end - 1 is the last sector; end < start catches a sum that wrapped past
    // 64 bits.
    if (end < start || end - 1 > d->LastSector()) return nullptr;

    std::vector<holder*> live;
    LivePartitions(d->root, &live);
    for (holder* p : live)
        if (regions_overlap(start, end, p->start, p->end())) return nullptr;
    if (CoversTable(d->root, start, end)) return nullptr;

    table_holder* table = nullptr;
    int idx = -1;
    if (primary) {
        if (start > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return nullptr;
        // At least one sector is counted for the extended entry, so its first table stays
        // protected even when the entry gives a size of 0.
        for (table_entry& e : root->entries) {
            if (PartTypes::IsExtended(e.type()) && e.cell &&
                regions_overlap(start, end, e.cell->start,
                                e.cell->start + std::max<uint64_t>(e.sectors(), 1)))
                return nullptr;
        }
        for (int i = 0; i < 4 && idx < 0; ++i)
            if (root->entries[i].empty()) idx = i;
        // A full table is refused before make_room can shift anything.
        if (idx < 0) return nullptr;
        if (wanted < 4) idx = make_room(root, wanted);
        if (idx < 0) return nullptr;
        table = root;
    } else {
        // A distance of 0 would put the table on the partition's own first sector, and one above
        // start would wrap below sector 0.
        if (rel == 0 || rel > start || rel > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return nullptr;
        const uint64_t ebr = start - rel;
        for (holder* p : live)
            if (regions_overlap(ebr, ebr + 1, p->start, p->end())) return nullptr;
        if (CoversTable(d->root, ebr, ebr + 1)) return nullptr;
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
            for (int i = 0; i < 4 && li < 0; ++i)
                if (PartTypes::IsExtended(t->entries[i].type())) li = i;
            // A new link prefers entries 1 to 3, since entry 0 is where the partition itself goes
            // by default.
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
        table_holder* first = T->is_root() ? nullptr : T;
        while (first && first->parent && !first->parent->is_root()) first = first->parent;
        if (T->is_root() && PartTypes::IsExtended(T->entries[li].type()))
            first = static_cast<table_holder*>(T->entries[li].cell);
        if (first) {
            uint64_t hi = 0;
            for_each_in_tree(first, [&](holder* h) {
                if (h->is_partition()) hi = std::max(hi, h->end());
            });
            // Take a chain from 1000 whose last partition ends at 5000, and a new table at 7000
            // with its partition ending at 8000: the span becomes 1000 to 8000, and a live primary
            // at 6000 refuses it.
            span_start = std::min(span_start, first->start);
            span_end = std::max(span_end, hi);
        }
        if (span_end - span_start > 0xFFFFFFFFu || span_start > 0xFFFFFFFFu) return nullptr;
        for (table_entry& e : root->entries)
            if (e.cell && e.cell->is_partition() && e.cell->deletion_mark == 0 &&
                regions_overlap(span_start, span_end, e.cell->start, e.cell->end()))
                return nullptr;

        auto* nt = new table_holder(d, ebr, 1, T, uint8_t(li));
        nt->mark_entries_valid();
        table_entry& link = T->entries[li];
        if (PartTypes::IsExtended(link.type())) {
            // The new table goes between T and its old successor: the old link moves to entry 1 of
            // the new one, and the moved table must learn its new parent and index.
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
        // A link in the root holds an absolute sector, a deeper one counts from the chain's first
        // table: base 63 and a table at 20000 give 19937.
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
        if (wanted < 4) idx = make_room(nt, wanted);
        if (idx < 0) idx = 0;
    }

    uint32_t id = record && record->identifier ? record->identifier : NextEvenIdentifier();
    auto* ph = new partition_holder(d, start, size, table, uint8_t(idx), id);
    table_entry& e = table->entries[idx];
    e.clear();
    e.set_type(type);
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
            // The record gives up its pointer before the handler is attached, so the two do not
            // both carry it.
            record->handler = nullptr;
            ph->attach_handler(apply && !record->keep_volume, h, record->letter);
        }
    }
    return ph;
}
