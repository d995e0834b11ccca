/*
 * Letters are handed out in sweeps: assign_letter_slots orders the disks and calls letter_pass per
 * slot, which tries root entries, then the tables along each extended chain and, except in slots 1
 * and 4, the root entries again. GiveLetter skips a partition that already holds a letter from C
 * to Z in the slot, so repeated sweeps only fill gaps. The counter and the flags travel through a
 * pass in pass_state; the counter also runs on between passes that share it.
 */
#include "storage/letter_order.h"

#include <algorithm>

#include "storage/chs.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/part_types.h"
#include "storage/stddisk.h"

namespace {

bool InClass(uint32_t slot, uint8_t t) {
    switch (slot) {
        case 1:
        case 2:
            return PartTypes::IsFat1216ByCylinders(t);
        case 3:
            return PartTypes::IsFat(t);
        case 4:
        case 6:
            return PartTypes::IsLbaOrNtfs(t);
        case 7:
            return PartTypes::IsFatOrNtfs(t);
        default:
            return false;
    }
}

// In these slots a table gives at most one letter per sweep. With two FAT primaries in slot 3, the
// first sweep letters one, and the other waits until the chains of all disks are done.
bool StopsAfterOne(uint32_t slot) {
    return slot == 2 || slot == 3 || slot == 4;
}

// Slots 3 and 7 follow LBA extended partitions too.
bool FollowsExtended(uint32_t slot, uint8_t t) {
    if (t == PartTypes::kExtended) return true;
    return t == PartTypes::kExtendedLba && (slot == 3 || slot == 7);
}

bool TableUsesLba(const table_holder* t) {
    if (!t) return false;
    if (t->is_root()) return t->disk() && t->disk()->lba_mode() != 0;
    return PartTypes::IsLba(t->type());
}

// flags belongs to the whole pass: once kLetterBeyondBios is set here, each later letter carries
// it, on the following disks too, while GiveLetter's local copy marks a single partition.
struct pass_state {
    uint32_t slot;
    uint8_t& counter;
    uint32_t flags;
};

// Answers whether the pass stops at this entry.
bool GiveLetter(pass_state& p, table_holder* t, int i, bool active_only, bool lba_chain) {
    table_entry& e = t->entries[size_t(i)];
    holder* h = e.cell;
    if (e.hiding != kVisible || !InClass(p.slot, e.type()) || !h || !h->is_partition())
        return false;
    if (active_only && !(e.boot() & 0x80)) return false;
    const uint8_t had = h->letter(p.slot);
    if (had >= 'C' && had <= 'Z') return false;
    uint32_t flags = p.flags;
    if (flags & kLetterBiosChecked) {
        stddisk* d = h->disk();
        if (!PartTypes::IsLba(e.type())) {
            // The last sector is compared, and a size of 0 is left out because start + size - 1
            // would then lie before the start.
            if (!lba_chain && d && h->size && dos_addressable_size(d) < h->start + h->size - 1)
                flags |= kLetterBeyondBios;
        } else if (!TableUsesLba(t)) {
            flags |= kLetterBeyondBios;
            p.flags |= kLetterBeyondBios;
        }
    }
    h->assign_next_letter(p.slot, p.counter, flags);
    const uint8_t got = h->letter(p.slot);
    if (got < 'C' || got > 'Z') return false;
    return StopsAfterOne(p.slot);
}

bool TryEntries(pass_state& p, table_holder* t, bool active_only, bool lba_chain) {
    for (int i = 0; i < 4; ++i)
        if (GiveLetter(p, t, i, active_only, lba_chain)) return true;
    return false;
}

}  // namespace

void letter_pass(const std::vector<stddisk*>& disks, uint32_t slot, uint8_t& counter,
                 bool bios_reach) {
    pass_state p{slot, counter, bios_reach ? kLetterBiosChecked : 0u};
    const bool primaries_first = slot != 1 && slot != 4;
    for (stddisk* d : disks) {
        table_holder* root = d->root_holder();
        if (!root || !root->entries_valid()) continue;
        // With entries 0 and 2 both FAT and entry 2 active, slot 7 gives C to entry 2 and D to
        // entry 0 at once. Slot 3 stops after entry 2 and leaves entry 0 to the last sweep.
        if (primaries_first && TryEntries(p, root, true, false)) continue;
        TryEntries(p, root, false, false);
    }
    bool last_gave_stop = true;
    bool ended_beyond = false;
    for (stddisk* d : disks) {
        table_holder* t = d->root_holder();
        if (!t || !t->entries_valid()) continue;
        bool lba_chain = false;
        const uint64_t limit = dos_addressable_size(d);
        // The depth limit ends a chain that links back to itself.
        for (int depth = 0; t && depth < 256; ++depth) {
            table_holder* next = nullptr;
            for (table_entry& e : t->entries) {
                if (e.hiding == kVisible && FollowsExtended(slot, e.type()) && e.cell &&
                    e.cell->is_table()) {
                    next = static_cast<table_holder*>(e.cell);
                    if (e.type() == PartTypes::kExtendedLba) {
                        if (TableUsesLba(t))
                            lba_chain = true;
                        else if (p.flags & kLetterBiosChecked)
                            p.flags |= kLetterBeyondBios;
                    }
                    break;
                }
            }
            if (!next) break;
            if (bios_reach && !lba_chain) {
                if (next->start > limit) {
                    ended_beyond = true;
                    break;
                }
                const Chs::Address a = Chs::FromSector(d->GetGeometry(), next->start);
                // With 255 heads and 63 sectors, a table at sector 16065 is at head 0, sector 1
                // and passes; one at 2048 is at head 32, sector 33 and marks the later letters of
                // the pass.
                if (a.head != 0 || a.sector != 1) p.flags |= kLetterBeyondBios;
            }
            last_gave_stop = TryEntries(p, next, false, lba_chain);
            t = next;
        }
    }
    if (!primaries_first) return;
    if ((!last_gave_stop || ended_beyond) && (p.flags & kLetterBiosChecked))
        p.flags |= kLetterBeyondBios;
    for (stddisk* d : disks) {
        table_holder* root = d->root_holder();
        if (root && root->entries_valid()) TryEntries(p, root, false, false);
    }
}

void assign_letter_slots(da_computer* c) {
    if (!c) return;
    std::vector<stddisk*> bios, unnumbered, all;
    for (stddisk* d = c->disks.first; d; d = d->next) {
        if (!d->present || d == c->easy_volumes || !d->root_holder()) continue;
        all.push_back(d);
        if (d->has_effective_bios_number())
            bios.push_back(d);
        else
            unnumbered.push_back(d);
    }
    std::stable_sort(bios.begin(), bios.end(), [](stddisk* a, stddisk* b) {
        return a->effective_bios_number() < b->effective_bios_number();
    });
    std::vector<stddisk*> wide = bios;
    wide.insert(wide.end(), unnumbered.begin(), unnumbered.end());

    for (uint32_t slot : {1u, 2u, 3u, 4u, 6u, 7u}) {
        uint8_t counter = 'C';
        const bool reach = slot <= 4;
        letter_pass(reach ? bios : wide, slot, counter, reach);
        // One pass gives a disk at most two root letters in these slots, one per root sweep, so a
        // second pass is needed to reach all four entries. It runs over wide and therefore also
        // letters disks without a BIOS number.
        if (slot == 2 || slot == 3)
            for (stddisk* d : wide) letter_pass({d}, slot, counter, false);
        for (stddisk* d : all) {
            if (!d->migrated()) continue;
            // The old letters must go first, since GiveLetter would keep them. The migrated disk
            // is then lettered as if it were alone: a partition that had E can become C.
            for_each_in_tree(d->root_holder(), [&](holder* h) {
                if (h->is_partition()) h->set_letter(slot, kNoLetter, 0);
            });
            uint8_t own = 'C';
            letter_pass({d}, slot, own, reach);
            if (slot == 2 || slot == 3) letter_pass({d}, slot, own, false);
        }
    }
}
