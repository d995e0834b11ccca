// A doubly linked list threaded through its elements' own link fields: the
// holders of a disk, the disks of a computer, the change records and the
// computers. An element is on at most one list of a kind at a time; the list
// owns nothing unless delete_all is called.
//
// Links names the fields: static T*& next(T*) and static T*& prev(T*). The
// member functions are instantiated only where they are used, so a list of
// a type declared but not yet defined can be a member.
#pragma once

#include <cstddef>
#include <cstdint>

template <class T, class Links>
struct intrusive_list {
    T* first = nullptr;
    T* last = nullptr;

    bool empty() const { return first == nullptr; }

    size_t size() const {
        size_t n = 0;
        for (T* x = first; x; x = Links::next(x)) ++n;
        return n;
    }

    bool contains(const T* e) const {
        for (T* x = first; x; x = Links::next(x))
            if (x == e) return true;
        return false;
    }

    void push_back(T* e) { insert_before(e, nullptr); }

    void push_front(T* e) { insert_before(e, first); }

    // Inserts before `before`; null appends.
    void insert_before(T* e, T* before) {
        if (!before) {
            Links::prev(e) = last;
            Links::next(e) = nullptr;
            if (last)
                Links::next(last) = e;
            else
                first = e;
            last = e;
            return;
        }
        Links::next(e) = before;
        Links::prev(e) = Links::prev(before);
        if (Links::prev(before))
            Links::next(Links::prev(before)) = e;
        else
            first = e;
        Links::prev(before) = e;
    }

    // Inserts after `after`; null puts e first.
    void insert_after(T* e, T* after) { insert_before(e, after ? Links::next(after) : first); }

    // Unlinks e when it is on this list; anything else is left alone.
    void unlink(T* e) {
        if (!e || !contains(e)) return;
        if (Links::prev(e))
            Links::next(Links::prev(e)) = Links::next(e);
        else
            first = Links::next(e);
        if (Links::next(e))
            Links::prev(Links::next(e)) = Links::prev(e);
        else
            last = Links::prev(e);
        Links::next(e) = Links::prev(e) = nullptr;
    }

    // Unlinks every element (nobody is deleted).
    void unlink_all() {
        T* e = first;
        while (e) {
            T* n = Links::next(e);
            Links::next(e) = Links::prev(e) = nullptr;
            e = n;
        }
        first = last = nullptr;
    }

    // Unlinks and deletes every element, first to last.
    void delete_all() {
        while (first) {
            T* e = first;
            unlink(e);
            delete e;
        }
    }
};

// The links of elements whose fields are called next and prev.
template <class T>
struct next_prev_links {
    static T*& next(T* e) { return e->next; }
    static T*& prev(T* e) { return e->prev; }
};
