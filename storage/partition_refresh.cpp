/*
 * Brings what the model derives from the partition tables back in line with them.
 * refresh_partitions walks the present plain disks, numbers their partitions and counts the
 * logicals under each link, then adds free regions and sets the flags that tell what can still be
 * created. Letters follow once the disks are walked, as they go by BIOS order, and the sorted list
 * is rebuilt last. The is_creatable functions read these flags and regions, so they answer for the
 * state the last refresh saw.
 */
#include "storage/partition_refresh.h"

#include <algorithm>
#include <map>
#include <vector>

#include "storage/chs.h"
#include "storage/da_computer.h"
#include "storage/holder_tree.h"
#include "storage/letter_order.h"
#include "storage/part_types.h"
#include "storage/sorted_holders.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"

namespace {

// Keeps the walk's counter as it stood at this partition, since letters are given after that walk
// is gone.
struct Visited {
    holder* h;
    uint32_t counter_c;
};

// Used ranges are collected before the first gap is inserted, as the gaps go into the same holder
// list. Sectors past 0xFFFFFFFF are not offered.
void MakeFreeRegions(plain_disk* d) {
    const Fdisk::Geometry& g = d->GetGeometry();
    std::vector<std::pair<uint64_t, uint64_t>> used;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->size) used.push_back({h->start, h->end()});
    std::sort(used.begin(), used.end());
    const uint64_t last = std::min<uint64_t>(d->LastSector(), 0xFFFFFFFFu);
    uint64_t at = 0;
    auto gap = [&](uint64_t s, uint64_t e) {  // inclusive
        // With 63 sectors per track and 255 heads, a gap of 1 to 20000 shrinks to 63 to 16064,
        // which is 16002 sectors. A gap too small to keep anything adds no region.
        auto a = Chs::Align(g, s, Chs::AlignUpToTrack);
        auto b = Chs::Align(g, e, Chs::AlignDownToCylinderEnd);
        if (!a || !b || *a > *b) return;
        d->holders.insert_by_start(new holder(d, *a, *b - *a + 1), *a);
    };
    for (auto& u : used) {
        if (u.first > at && at <= last) gap(at, std::min(u.first - 1, last));
        // Ranges may nest: after 100 to 500, a range 200 to 300 must not pull the position back
        // from 500.
        at = std::max(at, u.second);
    }
    if (at <= last && d->SectorCount() != 0) gap(at, last);
}

bool HoldsSectorAfterCylinderStart(const plain_disk* d, const holder* h) {
    auto s = Chs::Align(d->GetGeometry(), h->start, Chs::AlignUpToCylinder);
    return s && *s < h->end();
}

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
        // An entry can take a new primary when it is empty, when its partition is marked for
        // deletion, or when it is an extended one with no live logical left.
        if (e.empty() || (e.cell && e.cell->is_partition() && e.cell->deletion_mark) ||
            (ext && e.logical_count == 0))
            a = cc = 1;
        if (ext) a = 1;
        if (PartTypes::IsFatOrNtfs(e.type())) b = 1;
    }
    if (!cc) b = 1;
    if (!any_logical_room) a = b = 0;
    d->set_flag_a(a);
    d->set_flag_b(b);
    d->set_flag_c(cc);
    if (a || cc) c->any_disk_creatable = 1;
}

}  // namespace

bool has_broken_tables(const plain_disk* d) {
    bool broken = false;
    for_each_in_tree(d->root, [&](holder* h) {
        if (h->is_table() && (h->flags & kHolderUnreadable)) broken = true;
    });
    return broken;
}

// Take a primary in entry 2 and two logicals, the first hidden as empty. Scheme 0 gives 3, 5 and
// 6, while scheme 1 gives the primary 1 and the last logical 2, as long as counter_a is 0.
void walk_numbering::number(holder* h, const structure_walk& w) {
    const bool shown = h->hiding_kind() != kHiddenAsEmpty;
    if (h->is_primary()) {
        h->set_number(0, h->index + 1u);
        if (shown) {
            h->set_number(1, n1++);
            h->set_number(2, n2++);
        }
        return;
    }
    h->set_number(0, logical++);
    if (shown) {
        if (w.counter_a == 0) h->set_number(1, n1++);
        if (w.counter_b == 0) h->set_number(2, n2++);
    }
}

bool refresh_partitions(da_computer* c, uint32_t options, stddisk* only, Common::Error* error) {
    if (!c || !c->has_real_disks()) {
        // The sorted list holds plain pointers to holders, so it is rebuilt even when there is
        // nothing to walk.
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
        if ((options & kWalkWrite) && (!only || only == sd)) flags |= kWalkWrite;
        structure_walk w(d, flags);
        uint32_t order = 0;
        walk_numbering numbers;
        auto& list = visited[sd];
        for (bool ok = w.start(); ok; ok = w.advance()) {
            holder* h = w.current();
            if (!h) continue;
            h->walk_order = order++;
            if (h->is_table()) {
                // This visit zeroes the count that the partitions below then add to, so a table
                // has to come before its logicals in the walk.
                if (table_entry* e = h->entry()) e->logical_count = 0;
                continue;
            }
            h->reset_letters();
            numbers.number(h, w);
            if (!h->is_primary()) {
                if (h->deletion_mark == 0)
                    for (table_holder* t = h->parent; t && t->parent; t = t->parent)
                        if (table_entry* e = t->entry()) ++e->logical_count;
            }
            list.push_back({h, w.counter_c});
        }
        if (w.error && error && !*error) *error = w.error;
        // A disk whose tables are broken or that holds no MBR offers no room.
        table_holder* root = d->root_holder();
        if (root && root->entries_valid() && !has_broken_tables(d)) MakeFreeRegions(d);
        SetCreatableFlags(d, c);
    }

    // DOS letters: disks with BIOS numbers in BIOS order.
    std::vector<stddisk*> bios;
    for (stddisk* d = c->disks.first; d; d = d->next)
        if (d->present && d->has_effective_bios_number() && visited.count(d)) bios.push_back(d);
    std::stable_sort(bios.begin(), bios.end(), [](stddisk* a, stddisk* b) {
        return a->effective_bios_number() < b->effective_bios_number();
    });
    uint8_t slot0 = 'C', slot5 = 'C';
    for (stddisk* d : bios) {
        for (const Visited& v : visited[d]) {
            uint8_t t = v.h->type();
            if (PartTypes::IsFat(t))
                v.h->assign_next_letter(kLetterSlotBiosFat, slot0, kLetterBiosChecked);
            if (PartTypes::IsFat1216ByCylinders(t) && v.h->hiding_kind() == kVisible &&
                v.counter_c == 0)
                v.h->assign_next_letter(kLetterSlotBiosChsFat, slot5, kLetterBiosChecked);
        }
    }
    c->apply_platform_letters();
    rebuild_sorted_list();
    return true;
}

bool is_creatable_primary(const holder* h) {
    return h && h->is_free() && h->disk() && h->disk()->flag_c();
}

bool is_creatable_logical(const holder* h) {
    if (!h || !h->is_free() || !h->disk() || !h->disk()->flag_a()) return false;
    // The disk's flag is not enough, this region itself must hold a cylinder start. With 16065
    // sectors per cylinder, 63 up to 16065 fails and 63 up to 16066 passes.
    auto s = Chs::Align(h->disk()->GetGeometry(), h->start, Chs::AlignUpToCylinder);
    return s && *s < h->end();
}
