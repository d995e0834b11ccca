/*
 * Inserts holders by start, a new one after existing equals.
 */
#include "storage/holder_list.h"

#include "storage/holder.h"

void holder_list::insert_by_start(holder* h, uint64_t start) {
    holder* at = first;
    while (at && at->start <= start) at = at->next;
    insert_before(h, at);
}
