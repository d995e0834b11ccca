// The list of a disk's holders, linked through the holders' own next and
// previous fields (a holder is on at most one list at a time).
#pragma once

#include <cstdint>

#include "storage/intrusive_list.h"

class holder;

struct holder_list : intrusive_list<holder, next_prev_links<holder>> {
    // Inserts before the first holder whose start is greater than `start`.
    void insert_by_start(holder* h, uint64_t start);
};
