// Creating a partition in the disk model.
#pragma once

#include <cstdint>

class partition_holder;
class stddisk;
struct partition_record;

// Creates a partition (primary, or logical with its extended boot record
// `relative_start` sectors before it). Null when nothing could be made:
// no free entry, an overlap, or a region the table cannot describe.
partition_holder* create_partition(uint64_t start, uint64_t relative_start, uint64_t size,
                                   bool primary, stddisk* disk, uint8_t type,
                                   partition_record* record, bool apply, int wanted_index = 4);
