// Operations on the partitions of the disk model: the partition refresh
// (free regions, creatable flags, numbers, DOS letters), creating,
// deleting, activating, hiding and retyping partitions, deletion marks,
// locking the holders of a disk, finders and the sorted holder list.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/error.h"
#include "storage/holder.h"

class da_computer;
class stddisk;
class plain_disk;

// A copy of one holder of a tree for another tree (no subtree): a table
// keeps its entries without their holders; the volume handler is shared.
holder* clone_holder(stddisk* owner, const holder* src, table_holder* parent);

// Walks every present disk (options are walk flags; the write flag counts
// only for `disk`, or for every disk when it is null), then finds free
// regions, creatable flags, numbers and letters. False when the computer has
// no real disks (only the sorted list is rebuilt then). The first write
// failure, if any, is kept in *error.
bool refresh_partitions(da_computer* c, uint32_t options, stddisk* disk,
                        Common::Error* error = nullptr);

// The type to write for a holder: LBA or CHS forms of FAT and extended.
uint8_t entry_type_for(const holder* h, bool lba);
// The CHS FAT type of a holder: 1 (FAT12), 4 (up to 0xFFFF sectors) or 6.
uint8_t chs_fat_type(const holder* h);

bool set_entry_type(holder* h, uint8_t type, bool mark);
bool set_hiding_kind(holder* h, uint32_t kind, bool mark);
bool move_entry(holder* h, int index, bool mark);
// Frees entry `index` by shifting entries towards the nearest empty one;
// -1 when the table is full.
int make_room(table_holder* t, int index);
void fix_entry_types(da_computer* c, bool lba, stddisk* disk, bool mark);
void set_all_hiding_kinds(da_computer* c, uint32_t kind, stddisk* disk, bool mark);

// Creates a partition (primary, or logical with its extended boot record
// `relative_start` sectors before it). Null when nothing could be made:
// no free entry, an overlap, or a region the table cannot describe.
partition_holder* create_partition(uint64_t start, uint64_t relative_start, uint64_t size,
                                   bool primary, stddisk* disk, uint8_t type,
                                   partition_record* record, bool apply, int wanted_index = 4);

bool is_creatable_primary(const holder* h);
bool is_creatable_logical(const holder* h);
inline bool is_creatable(const holder* h) {
    return is_creatable_primary(h) || is_creatable_logical(h);
}

void clear_deletion_marks(da_computer* c);

// Locking.
bool lock_holder(holder* h, uint32_t modes, bool quiet);
void unlock_holder(holder* h, uint32_t modes);
void release_disk_locks(holder* h);
// Cancel asks to stop a pass of locks.
struct lock_cancel {
    virtual ~lock_cancel() = default;
    virtual bool stop() = 0;
};
bool lock_disk_holders(stddisk* d, uint32_t options, lock_cancel* cancel, bool continuing,
                       uint32_t excluded_id);
void unlock_all(da_computer* c, uint32_t options);
uint32_t holder_lock_state(const holder* h);
bool disk_locked(const stddisk* d);

// Finders.
holder* next_holder(holder* h, da_computer* within);
holder* find_holder_by_id(uint32_t id, bool saved = false);
holder* find_holder_by_letter(da_computer* c, uint8_t letter);
holder* find_holder_by_volume(uint32_t platform_number);
holder* first_overlapping(stddisk* d, uint64_t start, uint64_t count);

// The sorted holder list.
struct sort_settings {
    bool all_holders = false;
    bool skip_free = false;
    bool descending = false;
    bool use_numbers = false;
    int32_t computer = 0;  // 0: all
    uint32_t disk = 0;     // 0: all
    uint32_t letter_slot = 8;
    uint32_t number_scheme = 0;
    uint32_t method = 3;
};
sort_settings& SortSettings();
// Rebuilds the list by the current sort settings; answers its length.
uint32_t rebuild_sorted_list();
const std::vector<holder*>& SortedHolders();
