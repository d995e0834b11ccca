// The sorted holder list: the holders of the computers the sort settings
// select, in the order they name.
#pragma once

#include <cstdint>
#include <vector>

class holder;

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
