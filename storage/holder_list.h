// An intrusive list of holders linked through the holders' own next and
// previous fields (a holder is on at most one list at a time).
#pragma once

#include <cstddef>
#include <cstdint>

class holder;

struct holder_list {
    holder* first = nullptr;
    holder* last = nullptr;

    bool empty() const { return first == nullptr; }
    size_t size() const;
    bool contains(const holder* h) const;
    void push_back(holder* h);
    // Inserts before `before`; null appends.
    void insert_before(holder* h, holder* before);
    // Inserts before the first holder whose start is greater than `start`.
    void insert_by_start(holder* h, uint64_t start);
    // Unlinks h when it is on this list.
    void unlink(holder* h);
    // Unlinks every holder (nobody is deleted).
    void unlink_all();
    // Unlinks and deletes every holder.
    void delete_all();
};
