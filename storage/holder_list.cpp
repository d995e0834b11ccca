#include "storage/holder_list.h"

#include "storage/holder.h"

size_t holder_list::size() const {
    size_t n = 0;
    for (holder* h = first; h; h = h->next) ++n;
    return n;
}

bool holder_list::contains(const holder* h) const {
    for (holder* x = first; x; x = x->next)
        if (x == h) return true;
    return false;
}

void holder_list::push_back(holder* h) {
    insert_before(h, nullptr);
}

void holder_list::insert_before(holder* h, holder* before) {
    if (!before) {
        h->prev = last;
        h->next = nullptr;
        if (last)
            last->next = h;
        else
            first = h;
        last = h;
        return;
    }
    h->next = before;
    h->prev = before->prev;
    if (before->prev)
        before->prev->next = h;
    else
        first = h;
    before->prev = h;
}

void holder_list::insert_by_start(holder* h, uint64_t start) {
    holder* at = first;
    while (at && at->start <= start) at = at->next;
    insert_before(h, at);
}

void holder_list::unlink(holder* h) {
    if (!h || !contains(h)) return;
    if (h->prev)
        h->prev->next = h->next;
    else
        first = h->next;
    if (h->next)
        h->next->prev = h->prev;
    else
        last = h->prev;
    h->next = h->prev = nullptr;
}

void holder_list::unlink_all() {
    holder* h = first;
    while (h) {
        holder* n = h->next;
        h->next = h->prev = nullptr;
        h = n;
    }
    first = last = nullptr;
}

void holder_list::delete_all() {
    while (first) {
        holder* h = first;
        unlink(h);
        delete h;
    }
}
