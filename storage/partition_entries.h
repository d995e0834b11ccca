// Editing the entries of partition tables: retyping, hiding, moving an
// entry to another slot, and the types to write for LBA or CHS access.
// Activating a partition is partition_holder::set_active.
#pragma once

#include <cstdint>

class da_computer;
class holder;
class stddisk;
class table_holder;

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
