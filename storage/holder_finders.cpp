/*
 * Searches the model from computers to disks to holders, and answers null when nothing fits.
 * Identifier and address lookups walk the structure trees of plain disks, while letter, volume and
 * region lookups read just the holder lists. Nothing is cached, so each call sees the model as it
 * stands.
 */
#include "storage/holder_finders.h"

#include "storage/da_computer.h"
#include "storage/holder_tree.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

holder* next_holder(holder* h, da_computer* within) {
    if (h && h->next) return h->next;
    stddisk* d = h ? h->disk() : nullptr;
    // A null h starts at the first disk. The last holder of a disk leads to the next disk, and
    // disks with empty holder lists are passed over.
    for (;;) {
        if (!d)
            d = within ? within->disks.first : da_next_disk(nullptr);
        else
            d = within ? d->next : da_next_disk(d);
        if (!d) return nullptr;
        if (d->holders.first) return d->holders.first;
    }
}

holder* find_holder_by_id(uint32_t id, bool saved) {
    if (id == 0) return nullptr;
    holder* found = nullptr;
    for (da_computer* c = Computers().first; c && !found; c = c->next_computer)
        for (stddisk* sd = c->disks.first; sd && !found; sd = sd->next) {
            if (plain_disk* d = as_plain(sd)) {
                // The visitor can't end the walk, so its test of found keeps the first match.
                for_each_in_tree(saved ? d->saved_root : d->root, [&](holder* h) {
                    if (!found && h->identifier() == id) found = h;
                });
            } else {
                // For disks that aren't plain, saved makes no difference.
                for (holder* h = sd->holders.first; h && !found; h = h->next)
                    if (h->identifier() == id) found = h;
            }
        }
    return found;
}

holder* find_holder_by_object(const void* object) {
    if (!object) return nullptr;
    holder* found = nullptr;
    auto look = [&](holder* h) {
        // Compares addresses without reading through object, so a stale pointer can be asked
        // about.
        if (!found && h == object) found = h;
    };
    for (da_computer* c = Computers().first; c && !found; c = c->next_computer)
        for (stddisk* sd = c->disks.first; sd && !found; sd = sd->next) {
            for (holder* h = sd->holders.first; h; h = h->next) look(h);
            for (holder* h = sd->free_regions.first; h; h = h->next) look(h);
            if (plain_disk* d = as_plain(sd)) {
                for_each_in_tree(d->root, look);
                for_each_in_tree(d->saved_root, look);
            }
        }
    return found;
}

holder* find_holder_by_letter(da_computer* c, uint8_t letter) {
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
    // A region that overflows or ends past 2^32 is taken as open-ended: start 0xFFFFFFF0 with
    // count 0x20 ends at 0x100000010, so any holder ending after start matches.
    bool wraps = end < start || end > 0xFFFFFFFFull + 1;
    for (holder* h = d->holders.first; h; h = h->next) {
        if (wraps ? h->end() > start : regions_overlap(start, end, h->start, h->end())) return h;
    }
    return nullptr;
}
