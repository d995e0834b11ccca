// The sorted holder list: the holders of the computers the sort settings
// select, in the order they name.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/holder.h"

// How the list is sorted; another value leaves every disk's holders in
// list order.
enum sort_method : uint32_t {
    kSortPartitionsByKey = 1,  // partitions by letter or number, then tables, then free
    kSortWalkOrder = 2,        // used holders in walk order, then free
    kSortByStart = 3,
    kSortBySize = 4,  // then by start
};

struct sort_settings {
    bool all_holders = false;
    bool skip_free = false;
    bool descending = false;
    bool use_numbers = false;
    int32_t computer = 0;  // 0: all
    uint32_t disk = 0;     // 0: all
    uint32_t letter_slot = kLetterSlotCurrent;
    uint32_t number_scheme = 0;
    uint32_t method = kSortByStart;
};
sort_settings& SortSettings();
// Rebuilds the list by the current sort settings; answers its length.
uint32_t rebuild_sorted_list();
const std::vector<holder*>& SortedHolders();
