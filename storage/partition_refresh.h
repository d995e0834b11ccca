// The partition refresh: walks the disks of a computer, then finds free
// regions, creatable flags, numbers and DOS letters; and what the refresh
// decides about a free region.
#pragma once

#include <cstdint>

#include "processor/error.h"

class da_computer;
class holder;
class plain_disk;
class stddisk;
class structure_walk;

// The partition numbers of one walk of a disk, in its three schemes:
// primaries by their entry, logicals from 5 (scheme 0); every shown
// partition in walk order (schemes 1 and 2, as the walk's counters allow).
struct walk_numbering {
    uint32_t n1 = 1, n2 = 1, logical = 5;
    // Numbers the partition the walk stands on.
    void number(holder* h, const structure_walk& w);
};

// Walks every present disk (options are walk flags; the write flag counts
// only for `disk`, or for every disk when it is null), then finds free
// regions, creatable flags, numbers and letters. False when the computer has
// no real disks (only the sorted list is rebuilt then). The first write
// failure, if any, is kept in *error.
bool refresh_partitions(da_computer* c, uint32_t options, stddisk* disk,
                        Common::Error* error = nullptr);

// A table of the disk could not be read: the disk offers no room.
bool has_broken_tables(const plain_disk* d);

bool is_creatable_primary(const holder* h);
bool is_creatable_logical(const holder* h);
inline bool is_creatable(const holder* h) {
    return is_creatable_primary(h) || is_creatable_logical(h);
}
